// The shell's own desktop notifications, shown through libnotify.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "shell/app.h"

namespace shell::notification {

struct Notification {
  std::optional<std::string> title;
  std::optional<std::string> body;
};

// What a show ended with; called once.
using ShowDone = std::function<void(Status)>;

// The text of a show that did not finish in time: GLib's own for a time-out.
inline constexpr const char* kTimedOut = "Timeout was reached";

// Managed state. Safe to use from any thread: libnotify keeps one process-wide
// proxy, so shows are serialised. Needs a session bus, never a display.
class Notifier {
 public:
  explicit Notifier(std::string app_name);

  // An empty record to fill in and pass to show.
  Notification new_notification() const { return {}; }

  // Blocks for as long as libnotify waits (its calls have GDBus's 25 s time-out).
  // The error carries libnotify's GError message.
  Status show(const Notification& notification) const;

  // Shows on libnotify's own thread, so that a hung service never holds
  // the caller. done runs on the main context that was the caller's
  // thread-default, with show's result or, once the deadline passes first,
  // kTimedOut; a show still waiting for its turn then is never made.
  void show_async(Notification notification, std::chrono::steady_clock::time_point deadline, ShowDone done) const;

  const std::string& app_name() const { return app_name_; }

 private:
  std::string app_name_;
};

class NotificationPlugin : public Plugin {
 public:
  std::string name() const override { return "notification"; }
  Status initialize(App& app, const Json* settings) override;
};

}  // namespace shell::notification
