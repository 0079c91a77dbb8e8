#include "linux_notifications/notifications.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <utility>

#include "shell/callback.h"
#include "shell/glib_error.h"
#include "shell/notification/notification.h"

namespace sorvanta_notifications {

struct Request;

// The sends on their way to the service. Per tag, those waiting for the one
// in flight with that tag (a tag is listed while one of its sends is in
// flight); and, since the bus refuses a client more than 128 unanswered calls
// (its default), at most kMaxInFlight calls out at once, the rest in order.
struct TagQueues {
  static constexpr size_t kMaxInFlight = 32;
  std::mutex mutex;
  std::map<std::string, std::deque<std::shared_ptr<Request>>, std::less<>> waiting;
  std::deque<std::shared_ptr<Request>> ready;
  size_t in_flight = 0;
};

namespace {

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kMatchRule =
    "type='signal',sender='org.freedesktop.Notifications',interface='org.freedesktop.Notifications',"
    "path='/org/freedesktop/Notifications'";
constexpr const char* kBus = "org.freedesktop.DBus";
constexpr const char* kOwnerMatchRule =
    "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',member='NameOwnerChanged',"
    "path='/org/freedesktop/DBus',arg0='org.freedesktop.Notifications'";
// The reader also looks at the connection itself now and then, because the
// "closed" signal only arrives when the connection's main context runs.
constexpr std::chrono::milliseconds kClosedPoll{250};

struct ContextUnref {
  void operator()(GMainContext* c) const noexcept { g_main_context_unref(c); }
};

GVariant* notify_parameters(uint32_t replaces_id, const std::string& summary, const std::string& body) {
  g_autoptr(GVariantBuilder) actions = g_variant_builder_new(G_VARIANT_TYPE("as"));
  g_variant_builder_add(actions, "s", "default");
  g_variant_builder_add(actions, "s", "Open");
  g_autoptr(GVariantBuilder) hints = g_variant_builder_new(G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(hints, "{sv}", "category", g_variant_new_string("im.received"));
  g_variant_builder_add(hints, "{sv}", "desktop-entry", g_variant_new_string("Sorvanta"));
  return g_variant_new("(susss@as@a{sv}i)", "Sorvanta", replaces_id, "sorvanta", summary.c_str(), body.c_str(),
                       g_variant_builder_end(actions), g_variant_builder_end(hints), -1);
}

shell::Result<NotificationService> open_service() {
  g_autoptr(GError) error = nullptr;
  g_autofree gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) return shell::error_from(error, "");
  // A connection of its own: the shared one belongs to the single-instance service.
  GDBusConnection* raw = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!raw) return shell::error_from(error, "");
  auto connection = adopt_connection(raw);

  auto entries = std::make_shared<Entries>();
  auto owner = std::make_shared<OwnerWatch>();
  owner->entries = entries;
  auto stream = NotificationStream::subscribe(connection, owner);
  if (!stream) {
    g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    return stream.error();
  }
  return NotificationService{std::move(connection), std::move(entries), std::move(stream.value()),
                             std::make_shared<TagQueues>(), std::move(owner)};
}

}  // namespace

// --- NotificationStream ---

struct NotificationStream::Queue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<MessagePtr> messages;
  bool ended = false;
  uint64_t dropped = 0;
  // The service's unique name, kept in the order of the messages: the filter
  // sees each change of owner before any signal of the new owner. Its count
  // of changes, in the watch, only moves under the mutex.
  std::string owner;
  std::shared_ptr<OwnerWatch> watch;

  void set_owner(std::string name) {
    {
      std::lock_guard lock(mutex);
      owner = std::move(name);
      watch->changes.fetch_add(1);
    }
    // After the queue's lock: the entries' lock is never held with another.
    // Some 200 entries at most, each a moment under that lock: the worker goes on at once.
    if (!watch->entries) return;
    for (const NotificationEntry& entry : watch->entries->snapshot()) (void)watch->entries->remove(entry.dbus_id);
  }

  // Filed only when it comes from the owner.
  void push_from(const char* sender, MessagePtr message) {
    {
      std::lock_guard lock(mutex);
      if (ended || !sender || owner.empty() || owner != sender) return;
      if (messages.size() >= kStreamCapacity) {
        ++dropped;
        return;
      }
      messages.push_back(std::move(message));
    }
    ready.notify_one();
  }

  void end() {
    {
      std::lock_guard lock(mutex);
      ended = true;
    }
    ready.notify_all();
  }
};

namespace {

bool same(const char* value, const char* expected) { return value && std::string_view(value) == expected; }

// Runs on GDBus's worker thread for every message, in the order they came; must not block.
GDBusMessage* stream_filter(GDBusMessage* message, gboolean incoming, NotificationStream::Queue& queue) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_SIGNAL) return message;
  const char* sender = g_dbus_message_get_sender(message);
  const char* interface = g_dbus_message_get_interface(message);
  // Only the bus itself sends as org.freedesktop.DBus.
  if (same(sender, kBus) && same(interface, kBus) && same(g_dbus_message_get_member(message), "NameOwnerChanged")) {
    GVariant* body = g_dbus_message_get_body(message);
    if (body && g_variant_is_of_type(body, G_VARIANT_TYPE("(sss)"))) {
      const char *name = nullptr, *new_owner = nullptr;
      g_variant_get(body, "(&s&s&s)", &name, nullptr, &new_owner);
      if (same(name, kBusName)) queue.set_owner(new_owner);
    }
    return message;
  }
  if (same(interface, kInterface) && same(g_dbus_message_get_path(message), kObjectPath))
    queue.push_from(sender, MessagePtr(G_DBUS_MESSAGE(g_object_ref(message))));
  return message;
}

shell::Status add_match(GDBusConnection* c, const char* rule) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply =
      g_dbus_connection_call_sync(c, kBus, "/org/freedesktop/DBus", kBus, "AddMatch", g_variant_new("(s)", rule),
                                  nullptr, G_DBUS_CALL_FLAGS_NONE, kNotifyTimeoutMs, nullptr, &error);
  if (!reply) return shell::error_from(error, "");
  return {};
}

}  // namespace

shell::Result<std::shared_ptr<NotificationStream>> NotificationStream::subscribe(
    std::shared_ptr<GDBusConnection> connection, std::shared_ptr<OwnerWatch> watch) {
  std::shared_ptr<NotificationStream> stream(new NotificationStream());
  stream->connection_ = std::move(connection);
  stream->queue_ = std::make_shared<Queue>();
  stream->queue_->watch = watch ? std::move(watch) : std::make_shared<OwnerWatch>();
  GDBusConnection* c = stream->connection_.get();
  // The filter is in place before AddMatch, so no signal slips between the two.
  auto filter = shell::callback("the notification service's signals",
                                [queue = stream->queue_](GDBusConnection*, GDBusMessage* message, gboolean incoming) {
                                  return stream_filter(message, incoming, *queue);
                                });
  stream->filter_id_ = g_dbus_connection_add_filter(c, filter.function, filter.data, filter.destroy);
  stream->closed_handler_ =
      shell::connect(c, "closed", [queue = stream->queue_](GDBusConnection*, gboolean, GError*) { queue->end(); });

  if (shell::Status s = add_match(c, kOwnerMatchRule); !s) return s.error();
  if (shell::Status s = add_match(c, kMatchRule); !s) return s.error();

  // The owner as of now. A change that the filter has seen meanwhile is newer
  // than this answer (or the same), so it wins.
  uint64_t changes_before = 0;
  {
    std::lock_guard lock(stream->queue_->mutex);
    changes_before = stream->queue_->watch->changes.load();
  }
  g_autoptr(GVariant) owner = g_dbus_connection_call_sync(c, kBus, "/org/freedesktop/DBus", kBus, "GetNameOwner",
                                                          g_variant_new("(s)", kBusName), G_VARIANT_TYPE("(s)"),
                                                          G_DBUS_CALL_FLAGS_NONE, kNotifyTimeoutMs, nullptr, nullptr);
  if (owner) {
    const char* name = nullptr;
    g_variant_get(owner, "(&s)", &name);
    std::lock_guard lock(stream->queue_->mutex);
    if (stream->queue_->watch->changes.load() == changes_before) stream->queue_->owner = name;
  }
  return stream;
}

NotificationStream::~NotificationStream() {
  if (!connection_) return;
  if (filter_id_) g_dbus_connection_remove_filter(connection_.get(), filter_id_);
  if (closed_handler_) g_signal_handler_disconnect(connection_.get(), closed_handler_);
  if (queue_) queue_->end();
}

MessagePtr NotificationStream::next(std::optional<std::chrono::milliseconds> limit) {
  const auto deadline =
      limit ? std::chrono::steady_clock::now() + *limit : std::chrono::steady_clock::time_point::max();
  std::unique_lock lock(queue_->mutex);
  for (;;) {
    if (!queue_->messages.empty()) {
      MessagePtr message = std::move(queue_->messages.front());
      queue_->messages.pop_front();
      return message;
    }
    // The worker files every message before it marks the connection closed,
    // so nothing can arrive after this.
    if (!queue_->ended && g_dbus_connection_is_closed(connection_.get())) queue_->ended = true;
    if (queue_->ended) return nullptr;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return nullptr;
    queue_->ready.wait_until(lock, std::min(deadline, now + kClosedPoll));
  }
}

void NotificationStream::finish() { queue_->end(); }

bool NotificationStream::ended() const {
  std::lock_guard lock(queue_->mutex);
  return queue_->ended || g_dbus_connection_is_closed(connection_.get());
}

size_t NotificationStream::pending() const {
  std::lock_guard lock(queue_->mutex);
  return queue_->messages.size();
}

std::string NotificationStream::owner() const {
  std::lock_guard lock(queue_->mutex);
  return queue_->owner;
}

uint64_t NotificationStream::dropped() const {
  std::lock_guard lock(queue_->mutex);
  return queue_->dropped;
}

// --- sending ---

void connect_notification_service(shell::App& app, const ServiceStarter& start) {
  auto service = open_service();
  if (!service) {
    shell::stderr_print("sorvanta: notifications without clicks: " + service.error().text);
    return;
  }
  if (start) {
    if (shell::Status started = start(service.value()); !started) {
      service->stream.reset();
      g_dbus_connection_close_sync(service->connection.get(), nullptr, nullptr);
      shell::stderr_print("sorvanta: notifications without clicks: " + started.error().text);
      return;
    }
  }
  app.try_manage(std::make_shared<NotificationService>(std::move(service.value())));
}

struct Request {
  Request(shell::App a, SendPlan p) : app(std::move(a)), plan(std::move(p)) {}
  shell::App app;
  // Decided once, at the call: whatever happens later only carries it out.
  SendPlan plan;
  std::chrono::steady_clock::time_point deadline;
  std::unique_ptr<GMainContext, ContextUnref> context{g_main_context_ref_thread_default()};
  SendDone done;
  std::shared_ptr<GDBusConnection> connection;
  std::shared_ptr<Entries> entries;
  std::shared_ptr<TagQueues> tags;
  std::shared_ptr<OwnerWatch> owner;
  // The owner's changes when the call went out.
  uint64_t owner_changes = 0;
};

namespace {

using RequestPtr = std::shared_ptr<Request>;

void finish(const RequestPtr& request, shell::Status status) {
  if (request->done) request->done(std::move(status));
}

void start(const RequestPtr& request);

// Starts the request on a later turn of its own caller's context, where its
// reply must arrive. Never at once: a start can end the call over again (its
// time ran out) and start the next, and a queue of such sends would otherwise
// go down the stack one frame set each.
void start_later(RequestPtr request) {
  GMainContext* context = request->context.get();
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  shell::set_source_callback(source, "a notification's call", [request = std::move(request)]() -> gboolean {
    start(request);
    return G_SOURCE_REMOVE;
  });
  g_source_attach(source, context);
  g_source_unref(source);
}

// At most once per request, so its texts can go.
void fallback(const RequestPtr& request) {
  auto& notifier = request->app.state<shell::notification::Notifier>();
  shell::notification::Notification record = notifier.new_notification();
  record.title = std::move(request->plan.fallback.title);
  record.body = std::move(request->plan.fallback.body);
  notifier.show_async(std::move(record), request->deadline,
                      [request](shell::Status status) { finish(request, std::move(status)); });
}

// Starts the request once a place among the calls in flight is free.
void queue_call(RequestPtr request) {
  {
    std::lock_guard lock(request->tags->mutex);
    if (request->tags->in_flight >= TagQueues::kMaxInFlight) {
      request->tags->ready.push_back(std::move(request));
      return;
    }
    ++request->tags->in_flight;
  }
  start_later(std::move(request));
}

// The call of this request is over: its place goes to the next, and the next
// send with its tag may go, now that this one's id is recorded (or known to be none).
void call_over(const Request& request) {
  const std::optional<std::string>& tag = request.plan.bus->tag;
  RequestPtr next_call, next_of_tag;
  {
    std::lock_guard lock(request.tags->mutex);
    if (!request.tags->ready.empty()) {
      next_call = std::move(request.tags->ready.front());
      request.tags->ready.pop_front();
    } else {
      --request.tags->in_flight;
    }
    if (tag) {
      auto it = request.tags->waiting.find(*tag);
      if (it != request.tags->waiting.end()) {
        if (it->second.empty()) {
          request.tags->waiting.erase(it);
        } else {
          next_of_tag = std::move(it->second.front());
          it->second.pop_front();
        }
      }
    }
  }
  if (next_call) start_later(std::move(next_call));
  if (next_of_tag) queue_call(std::move(next_of_tag));
}

void failed(const RequestPtr& request, const std::string& text, bool timed_out) {
  shell::stderr_print("sorvanta: D-Bus notification failed: " + text);
  call_over(*request);
  // The fallback would ask the same service that just used up the time.
  if (timed_out) return finish(request, shell::make_error(text));
  fallback(request);
}

void on_notify_reply(GObject* source, GAsyncResult* result, const RequestPtr& request) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply)
    return failed(request, shell::error_from(error, "").text, g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT));
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  BusSend& bus = *request->plan.bus;
  // An owner that has gone since the call may have given the id: it is not
  // kept. A change that comes while the id goes in either forgets it or is seen here.
  auto owner_stayed = [&] { return request->owner->changes.load() == request->owner_changes; };
  if (owner_stayed()) {
    // The tag stays: call_over still needs it.
    request->entries->record({id, std::move(bus.page_id), std::move(bus.route), bus.tag});
    if (!owner_stayed()) (void)request->entries->remove(id);
  }
  call_over(*request);
  finish(request, {});
}

// Called on the request's own context, with a place in flight: the reply is
// delivered to the thread-default context.
void start(const RequestPtr& request) {
  const BusSend& bus = *request->plan.bus;
  request->owner_changes = request->owner->changes.load();
  // Read now: the send before with this tag is over, its id recorded if it got one.
  const uint32_t replaces_id = bus.tag ? request->entries->id_for_tag(*bus.tag).value_or(0) : 0;
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(request->deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return failed(request, shell::notification::kTimedOut, true);
  auto replied = shell::callback_once(
      "Notify", [request](GObject* source, GAsyncResult* result) { on_notify_reply(source, result, request); });
  g_dbus_connection_call(request->connection.get(), kBusName, kObjectPath, kInterface, "Notify",
                         notify_parameters(replaces_id, bus.summary, bus.body), G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, static_cast<int>(left.count()), nullptr, replied.function,
                         replied.data);
}

}  // namespace

void send_notification_async(shell::App app, NotificationRequest notification, SendDone done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kNotifyTimeoutMs);
  const NotificationService* service = app.try_state<NotificationService>();
  auto request = std::make_shared<Request>(app, send_plan(notification, service != nullptr));
  request->deadline = deadline;
  request->done = std::move(done);
  if (!service) return fallback(request);

  request->connection = service->connection;
  request->entries = service->entries;
  request->tags = service->tags;
  request->owner = service->owner;
  if (const std::optional<std::string>& tag = request->plan.bus->tag) {
    std::lock_guard lock(request->tags->mutex);
    auto it = request->tags->waiting.find(*tag);
    if (it != request->tags->waiting.end()) {
      it->second.push_back(request);
      return;
    }
    request->tags->waiting.emplace(*tag, std::deque<RequestPtr>{});
  }
  queue_call(std::move(request));
}

shell::Status send_notification(shell::App app, NotificationRequest notification) {
  std::unique_ptr<GMainContext, ContextUnref> context(g_main_context_new());
  g_main_context_push_thread_default(context.get());
  std::optional<shell::Status> result;
  send_notification_async(std::move(app), std::move(notification),
                          [&result](shell::Status status) { result = std::move(status); });
  while (!result) g_main_context_iteration(context.get(), TRUE);
  g_main_context_pop_thread_default(context.get());
  return std::move(*result);
}

}  // namespace sorvanta_notifications
