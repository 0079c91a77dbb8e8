/*
 * Runs a detached thread that reads the notification service's signals from the stream. It turns
 * each click or close of a remembered entry into an event and posts it to the main thread as a
 * task that calls dispatch. start_notification_listener moves the service's stream and shares its
 * entries through a heap ListenerArgs, which listener_main adopts on the new thread.
 */
#include "linux_notifications/listener.h"

#include <pthread.h>

#include <string_view>
#include <utility>

#include "shell/callback.h"
#include "shell/glib_error.h"

namespace sorvanta_notifications {

namespace {

// Linux keeps 15 bytes of a thread's name, and this GLib drops a longer one
// altogether instead of cutting it.
constexpr size_t kKernelNameBytes = 15;

// A null member or action counts as no match, so callers need not test for null first.
bool member_is(const char* member, std::string_view expected) { return member && std::string_view(member) == expected; }

// Bundled because a GLib thread function receives a single pointer; the thread owns it once it
// starts.
struct ListenerArgs {
  shell::App app;
  std::shared_ptr<NotificationStream> stream;
  std::shared_ptr<Entries> entries;
  NotificationDispatch dispatch;
};

gpointer listener_main(gpointer data) noexcept {
  // A thread function takes no closure: the guard is spelled out.
  shell::guard(kListenerThreadName, [data] {
    // Adopts the args that start_notification_listener released, and frees them when the body
    // returns.
    std::unique_ptr<ListenerArgs> args(static_cast<ListenerArgs*>(data));
    // "sorvanta-notifications" has 22 bytes and becomes "sorvanta-notifi".
    const std::string name = std::string(kListenerThreadName).substr(0, kKernelNameBytes);
    pthread_setname_np(pthread_self(), name.c_str());
    notification_listener(std::move(args->app), std::move(args->stream), std::move(args->entries),
                          std::move(args->dispatch));
  });
  return nullptr;
}

}  // namespace

std::optional<NotificationEvent> event_for_message(GDBusMessage* message, Entries& entries) {
  const char* member = g_dbus_message_get_member(message);
  GVariant* body = g_dbus_message_get_body(message);
  if (!member || !body) return std::nullopt;

  if (member_is(member, "ActionInvoked")) {
    // A body of another shape yields no event instead of reaching g_variant_get with the wrong
    // format.
    if (!g_variant_is_of_type(body, G_VARIANT_TYPE("(us)"))) return std::nullopt;
    guint32 id = 0;
    const char* action = nullptr;
    g_variant_get(body, "(u&s)", &id, &action);
    if (!member_is(action, "default")) return std::nullopt;
    std::optional<NotificationEntry> entry = entries.find(id);
    // Ids that were never recorded, or were already forgotten, give no event.
    if (!entry) return std::nullopt;
    return NotificationEvent{NotificationEventKind::Clicked, std::move(entry->page_id), std::move(entry->route),
                             std::move(entry->tag)};
  }
  if (member_is(member, "NotificationClosed")) {
    if (!g_variant_is_of_type(body, G_VARIANT_TYPE("(uu)"))) return std::nullopt;
    guint32 id = 0, reason = 0;
    g_variant_get(body, "(uu)", &id, &reason);
    std::optional<NotificationEntry> entry = entries.take(id);
    if (!entry) return std::nullopt;
    return NotificationEvent{NotificationEventKind::Closed, std::move(entry->page_id), std::move(entry->route),
                             std::move(entry->tag)};
  }
  return std::nullopt;
}

void notification_listener(shell::App app, std::shared_ptr<NotificationStream> stream, std::shared_ptr<Entries> entries,
                           NotificationDispatch dispatch) {
  // No limit is passed, so next returns null only once the stream has ended and its queue is
  // drained.
  while (MessagePtr message = stream->next()) {
    std::optional<NotificationEvent> event = event_for_message(message.get(), *entries);
    if (!event) continue;
    // A loop that is gone drops the task unrun; the stream is still read to its end.
    (void)app.run_on_main_thread([app, event = std::move(*event), dispatch] { dispatch(event, app); });
  }
}

shell::Status start_notification_listener(const shell::App& app, NotificationService& service,
                                          NotificationDispatch dispatch) {
  // The stream is null after an earlier start moved it out, so a second start fails instead of
  // reading the same stream.
  if (!service.stream) return shell::make_error("the notification stream is taken");
  auto args = std::make_unique<ListenerArgs>(
      ListenerArgs{app, std::move(service.stream), service.entries, std::move(dispatch)});
  g_autoptr(GError) error = nullptr;
  GThread* thread = g_thread_try_new(kListenerThreadName, listener_main, args.get(), &error);
  // args still owns the arguments here, so a failed start frees them.
  if (!thread) return shell::error_from(error, "", "could not start a thread");
  (void)args.release();
  // Drops this side's reference, so the thread is never joined.
  g_thread_unref(thread);
  return {};
}

}  // namespace sorvanta_notifications
