// The shell's own desktop notifications, shown through libnotify.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "shell/app.h"
#include "shell/result.h"

namespace shell::notification {

struct Notification {
  std::optional<std::string> title;
  std::optional<std::string> body;
};

// Managed state. Safe to use from any thread: libnotify keeps one process-wide
// proxy, so shows are serialised. Needs a session bus, never a display.
class Notifier {
 public:
  explicit Notifier(std::string app_name);

  // An empty record to fill in and pass to show.
  Notification new_notification() const { return {}; }

  // The error carries libnotify's GError message.
  Status show(const Notification& notification) const;

  const std::string& app_name() const { return app_name_; }

 private:
  std::string app_name_;
  mutable std::mutex mutex_;
};

class NotificationPlugin : public Plugin {
 public:
  std::string name() const override { return "notification"; }
  Status initialize(App& app, const Json* settings) override;
};

}  // namespace shell::notification
