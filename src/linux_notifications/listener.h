// The thread that reads the notification service's signals and hands clicks
// and closes of remembered notifications to the main thread.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "linux_notifications/notifications.h"
#include "shell/app.h"

namespace sorvanta_notifications {

inline constexpr const char* kListenerThreadName = "sorvanta-notifications";

// What the program does with an event, on the main thread. A callback, since
// the window and the page belong to the program layer above this library.
using NotificationDispatch = std::function<void(const NotificationEvent& event, const shell::App& app)>;

// The event one signal makes, or none. ActionInvoked "default" copies the
// matching entry and leaves it listed; NotificationClosed takes it out.
std::optional<NotificationEvent> event_for_message(GDBusMessage* message, Entries& entries);

// The thread's body: returns once the stream has ended. Each event is posted
// to the main thread as one task that runs dispatch.
void notification_listener(shell::App app, std::shared_ptr<NotificationStream> stream, std::shared_ptr<Entries> entries,
                           NotificationDispatch dispatch);

// Starts the detached listener thread on the service's stream, which the
// thread takes over; the error is the thread facility's own text.
shell::Status start_notification_listener(const shell::App& app, NotificationService& service,
                                          NotificationDispatch dispatch);

}  // namespace sorvanta_notifications
