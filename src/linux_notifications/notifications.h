// Desktop notifications sent straight to the freedesktop notification service
// on the session bus, remembered so that a click can lead back to the page.
// Without the service, the shell's own notifier (libnotify) shows them.
// Sending never blocks the main thread: a call and its fallback together end
// within kNotifyTimeoutMs, and the answer arrives on the caller's main context.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "rules/notifications_rules.h"
#include "shell/app.h"
#include "shell/gobject.h"

namespace sorvanta_notifications {

inline constexpr size_t kStreamCapacity = 64;
inline constexpr int kNotifyTimeoutMs = 5000;

using MessagePtr = shell::GObjectPtr<GDBusMessage>;

// Takes over the caller's reference.
inline std::shared_ptr<GDBusConnection> adopt_connection(GDBusConnection* connection) {
  return std::shared_ptr<GDBusConnection>(connection, shell::GObjectUnref{});
}

// A notification's id is its service owner's own, and a new owner (the
// service restarted, or replaced) numbers afresh: the ids of the one before
// name nothing it showed. The stream counts the changes of owner, and forgets
// the remembered entries at each; a send records its id only when no change
// came between its call and its reply.
struct OwnerWatch {
  std::atomic<uint64_t> changes{0};
  std::shared_ptr<Entries> entries;
};

// Signals of the notification service (ActionInvoked, NotificationClosed, ...)
// as the connection receives them, for one reader thread. Only signals whose
// sender is the present owner of org.freedesktop.Notifications count: any
// client can emit one with the service's path and interface.
//
// A connection filter runs on GDBus's worker thread and must never wait, or
// replies on the same connection (Notify's included) would stall behind it: so
// when kStreamCapacity messages are waiting, a new one is dropped and counted.
class NotificationStream {
 public:
  // Installs the filter and sends the AddMatch; fails when the bus refuses it.
  // Without a watch, the stream keeps one of its own, with no entries.
  static shell::Result<std::shared_ptr<NotificationStream>> subscribe(std::shared_ptr<GDBusConnection> connection,
                                                                      std::shared_ptr<OwnerWatch> watch = nullptr);
  ~NotificationStream();
  NotificationStream(const NotificationStream&) = delete;
  NotificationStream& operator=(const NotificationStream&) = delete;

  // Blocks until a message is there (oldest first); null once the stream has
  // ended and nothing waits, or when the limit passes first.
  MessagePtr next(std::optional<std::chrono::milliseconds> limit = std::nullopt);
  // Ends the stream for its reader; waiting messages can still be read.
  void finish();
  // True once the connection closed or finish was called.
  bool ended() const;
  size_t pending() const;
  uint64_t dropped() const;
  // The unique name whose signals are read now; empty while nobody owns the service's name.
  std::string owner() const;

  struct Queue;

 private:
  NotificationStream() = default;
  std::shared_ptr<GDBusConnection> connection_;
  std::shared_ptr<Queue> queue_;
  guint filter_id_ = 0;
  gulong closed_handler_ = 0;
};

struct TagQueues;

// Managed state, present only when the private connection and the
// subscription both worked.
struct NotificationService {
  std::shared_ptr<GDBusConnection> connection;
  std::shared_ptr<Entries> entries;
  // For the listener thread, which takes it once during setup.
  std::shared_ptr<NotificationStream> stream;
  // Sends with a tag wait for the one before them with that tag, whose id they may replace.
  std::shared_ptr<TagQueues> tags;
  // Shared with the stream, which keeps it up to date.
  std::shared_ptr<OwnerWatch> owner;
};

// Work that must succeed before the service is registered (the listener
// thread); its error counts as a failure to connect.
using ServiceStarter = std::function<shell::Status(NotificationService& service)>;

// Opens a private session-bus connection, subscribes to the service's signals,
// runs start and registers NotificationService; on failure prints one line,
// closes the connection and registers nothing.
void connect_notification_service(shell::App& app, const ServiceStarter& start = {});

// What a send ended with: ok, or the error text for the page.
using SendDone = std::function<void(shell::Status)>;

// Returns at once; done runs once, on the main context that is the calling
// thread's thread-default, at most kNotifyTimeoutMs after the call (a send
// that waits behind one with its tag counts from its own call). A Notify that
// timed out is not tried again through the fallback, which calls the same service.
void send_notification_async(shell::App app, NotificationRequest notification, SendDone done);

// The same, waiting for the answer (for tools and tests; never on a thread that must paint).
shell::Status send_notification(shell::App app, NotificationRequest notification);

}  // namespace sorvanta_notifications
