// The listener thread against a real session bus (with-bus.sh) and dbusmock's
// notification service: which signals become events on the main thread, what
// they do to the remembered entries, and the thread's end with its connection.
#include <dirent.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "lib/notification_dispatch.h"
#include "linux_notifications/listener.h"
#include "linux_notifications/notifications.h"
#include "notifier_app.h"
#include "rules/state.h"
#include "shell/notification/notification.h"
#include "test_bus.h"

namespace {

using namespace sorvanta_notifications;
using Clock = std::chrono::steady_clock;

// The notifier app from the bus helpers, plus the shell state that the program's own dispatch
// reads and writes.
shell::App listener_app() {
  shell::App app = test_bus::notifier_app();
  app.manage(std::make_shared<sorvanta_lib::ShellState>());
  return app;
}

// Runs the default main context without blocking until nothing more is dispatched. Events the
// listener posts to the main thread reach the recording callback only here.
void drain_main_thread() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Reads each thread's name from its comm file under /proc/self/task, skipping the dot entries. It
// returns an empty list if the directory cannot be opened.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return names;
  while (dirent* d = readdir(dir)) {
    if (d->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + d->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name)) names.push_back(name);
  }
  closedir(dir);
  return names;
}

// Linux keeps at most 15 characters of a thread's name, so the listener thread is counted under
// this truncated form.
size_t listener_threads() {
  size_t n = 0;
  for (const auto& name : thread_names()) n += name == "sorvanta-notifi";
  return n;
}

// One delivered event, and whether it ran on the main thread.
struct Seen {
  NotificationEvent event;
  bool on_main_thread;
};

// Each test gets a fresh mock daemon, whose ids count from 1, and the app's service connected with
// the recording dispatch. Events land in seen_ only when the main context is drained.
class Listener : public ::testing::Test {
 protected:
  // The daemon goes up first, so that connect's check that the service was registered can hold.
  void SetUp() override {
    daemon_ = test_bus::Service::notification_daemon();
    connect(recording());
  }

  // The stream expires once the listener thread has let go of it. The final drain runs any queued
  // events while the fixture's members still exist.
  void TearDown() override {
    // Ends the thread of this test, so none outlives the app it holds.
    if (NotificationService* service = app_.try_state<NotificationService>())
      g_dbus_connection_close_sync(service->connection.get(), nullptr, nullptr);
    wait_until([&] { return stream_.expired(); }, std::chrono::seconds(5));
    drain_main_thread();
  }

  // The callback records each event and the thread it ran on. The expect_events check uses that
  // thread to prove delivery happens on the main thread.
  NotificationDispatch recording() {
    return [this](const NotificationEvent& event, const shell::App&) {
      seen_.push_back({event, shell::App::on_main_thread()});
    };
  }

  // The start callback keeps a weak handle to the stream before the listener starts. After the
  // start the service's own pointer is null, so this handle is the only way to watch the stream's
  // life. A successful start must print nothing to stderr.
  void connect(NotificationDispatch dispatch) {
    test_bus::StderrCapture capture;
    connect_notification_service(app_, [&](NotificationService& service) {
      stream_ = service.stream;
      return start_notification_listener(app_, service, std::move(dispatch));
    });
    ASSERT_EQ(capture.finish(), "");
    ASSERT_NE(app_.try_state<NotificationService>(), nullptr);
  }

  // Checks the predicate first, then drains and sleeps 5 ms between checks. It returns false only
  // once the deadline has passed with the predicate still false.
  template <class Pred>
  bool wait_until(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() > deadline) return false;
      drain_main_thread();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // Waits for n events, then a moment more, so that an extra one would show.
  void expect_events(size_t n) {
    // The 200 ms pause after reaching n lets a surplus event arrive, so the exact count below
    // would catch it.
    ASSERT_TRUE(wait_until([&] { return seen_.size() >= n; })) << seen_.size() << " of " << n;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    drain_main_thread();
    ASSERT_EQ(seen_.size(), n);
    for (const auto& s : seen_) EXPECT_TRUE(s.on_main_thread);
  }

  // Sends with title "t" and body "b", and returns the D-Bus id of the newest remembered entry,
  // taken as the snapshot's last. It returns 0 when nothing is remembered, which the fallback path
  // causes.
  uint32_t notify(std::optional<std::string> id, std::optional<std::string> route,
                  std::optional<std::string> tag = {}) {
    shell::Status sent = send_notification(app_, {"t", "b", std::move(id), std::move(route), std::move(tag)});
    EXPECT_TRUE(sent.ok());
    auto list = entries();
    return list.empty() ? 0 : list.back().dbus_id;
  }

  // The daemon emits ActionInvoked as (id, action key); the key defaults to "default".
  void click(uint32_t id, const char* action = "default") const {
    daemon_->emit("ActionInvoked", "us", {g_variant_new_uint32(id), g_variant_new_string(action)});
  }
  // The daemon emits NotificationClosed as (id, reason).
  void close(uint32_t id, uint32_t reason = 2) const {
    daemon_->emit("NotificationClosed", "uu", {g_variant_new_uint32(id), g_variant_new_uint32(reason)});
  }

  std::vector<NotificationEntry> entries() const { return app_.state<NotificationService>().entries->snapshot(); }

  // The unique name that owns the service now, as the bus says.
  static std::string service_owner() {
    // Asks the bus daemon for the service name's current owner. It returns the empty string if the
    // call fails.
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        test_bus::connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
        g_variant_new("(s)", test_bus::kNotifications), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        nullptr);
    const char* name = "";
    if (reply) g_variant_get(reply, "(&s)", &name);
    return name;
  }

  // Whether the program's stream reads the present owner and has forgotten what the one before showed.
  bool stream_follows_the_owner() const {
    // True only while the listener still holds the stream, the stream names the present owner, and
    // no entry from the earlier owner remains.
    auto stream = stream_.lock();
    return stream && stream->owner() == service_owner() && entries().empty();
  }

  // Another program's notification, from the helpers' own connection: its id.
  static uint32_t notify_as_other_program() {
    // A Notify from the helpers' connection with replaces_id 0 and default timeout. The daemon's
    // reply id is returned, or 0 on failure.
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        test_bus::connection(), test_bus::kNotifications, test_bus::kNotificationsPath, test_bus::kNotifications,
        "Notify", g_variant_new("(susssasa{sv}i)", "other", 0u, "", "other", "", nullptr, nullptr, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    guint32 id = 0;
    if (reply) g_variant_get(reply, "(u)", &id);
    return id;
  }

  std::unique_ptr<test_bus::Service> daemon_;
  shell::App app_ = listener_app();
  // Weak, so the tests can tell when the listener thread has dropped the stream.
  std::weak_ptr<NotificationStream> stream_;
  std::vector<Seen> seen_;
};

// A fresh daemon numbers from 1. A default click carries the entry's page id, route and tag, and
// leaves the entry remembered.
TEST_F(Listener, ADefaultClickGivesTheEntrysTextsAndKeepsIt) {
  const uint32_t id = notify("n1", "/chat/42", "chat-42");
  ASSERT_EQ(id, 1u);
  click(id);
  expect_events(1);
  EXPECT_EQ(seen_[0].event.kind, NotificationEventKind::Clicked);
  EXPECT_EQ(seen_[0].event.page_id, "n1");
  EXPECT_EQ(seen_[0].event.route, "/chat/42");
  EXPECT_EQ(seen_[0].event.tag, "chat-42");
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_EQ(entries()[0].page_id, "n1");
}

// Each click is its own event. The entry is neither duplicated nor removed.
TEST_F(Listener, TwoClicksGiveTwoEvents) {
  const uint32_t id = notify("n1", "/chat/42");
  click(id);
  click(id);
  expect_events(2);
  for (const auto& s : seen_) {
    EXPECT_EQ(s.event.kind, NotificationEventKind::Clicked);
    EXPECT_EQ(s.event.page_id, "n1");
    EXPECT_EQ(s.event.route, "/chat/42");
  }
  EXPECT_EQ(entries().size(), 1u);
}

// Only the exact key "default" on a remembered id counts. "reply", "Default", an empty key, an
// unknown id and id 0 make nothing.
TEST_F(Listener, OtherKeysAndUnlistedIdsDoNothing) {
  const uint32_t id = notify("n1", "/chat/42");
  click(id, "reply");
  click(id, "Default");
  click(id, "");
  click(id + 100);
  click(0);
  // Signals are read in order, so this last one shows that the others made nothing.
  close(id);
  expect_events(1);
  EXPECT_EQ(seen_[0].event.kind, NotificationEventKind::Closed);
}

// The first close removes the entry and reports its texts. The second close and a click on the
// removed id find nothing. A notification sent without a route reports nullopt.
TEST_F(Listener, ACloseRemovesTheEntryAndASecondDoesNothing) {
  const uint32_t first = notify("n1", "/chat/1");
  const uint32_t second = notify("n2", std::nullopt);
  ASSERT_NE(first, second);
  close(first, 1);
  close(first, 2);
  click(first);
  click(second);
  expect_events(2);
  EXPECT_EQ(seen_[0].event.kind, NotificationEventKind::Closed);
  EXPECT_EQ(seen_[0].event.page_id, "n1");
  EXPECT_EQ(seen_[0].event.route, "/chat/1");
  EXPECT_EQ(seen_[1].event.kind, NotificationEventKind::Clicked);
  EXPECT_EQ(seen_[1].event.page_id, "n2");
  EXPECT_EQ(seen_[1].event.route, std::nullopt);
  auto list = entries();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].dbus_id, second);
}

// Click and close keep their bus order. After the close, nothing is remembered.
TEST_F(Listener, AClickThenACloseArriveInThatOrder) {
  const uint32_t id = notify("n1", "/chat/42");
  click(id);
  close(id);
  expect_events(2);
  EXPECT_EQ(seen_[0].event.kind, NotificationEventKind::Clicked);
  EXPECT_EQ(seen_[1].event.kind, NotificationEventKind::Closed);
  EXPECT_TRUE(entries().empty());
}

// Wrong argument types, too few or too many arguments, and another signal name are all dropped.
// Only the well-formed click makes an event, and the entry survives.
TEST_F(Listener, BodiesOfTheWrongShapeAreSkipped) {
  const uint32_t id = notify("n1", "/chat/42");
  daemon_->emit("ActionInvoked", "uu", {g_variant_new_uint32(id), g_variant_new_uint32(0)});
  daemon_->emit("ActionInvoked", "s", {g_variant_new_string("default")});
  daemon_->emit("ActionInvoked", "uss",
                {g_variant_new_uint32(id), g_variant_new_string("default"), g_variant_new_string("x")});
  daemon_->emit("NotificationClosed", "us", {g_variant_new_uint32(id), g_variant_new_string("x")});
  daemon_->emit("NotificationClosed", "u", {g_variant_new_uint32(id)});
  daemon_->emit("NotificationClosed", "", {});
  daemon_->emit("ActivationToken", "us", {g_variant_new_uint32(id), g_variant_new_string("token")});
  click(id);
  expect_events(1);
  EXPECT_EQ(seen_[0].event.kind, NotificationEventKind::Clicked);
  EXPECT_EQ(entries().size(), 1u);
}

// The bare app has no service of its own, yet its send still reaches the daemon and takes id 1.
// That is why ours gets 2, and why signals for 1 find no entry.
TEST_F(Listener, ClicksOnOtherNotificationsDoNothing) {
  // Shown by the fallback path: never remembered.
  shell::App bare = listener_app();
  ASSERT_TRUE(send_notification(bare, {.title = "other", .page_id = "x", .route = "/x"}).ok());
  click(1);
  const uint32_t id = notify("n1", std::nullopt);
  ASSERT_EQ(id, 2u);
  close(1);
  click(id);
  expect_events(1);
  EXPECT_EQ(seen_[0].event.page_id, "n1");
}

// The stranger's signals are ignored both when broadcast and when sent straight to the program's
// unique name. Matching path and interface are not enough.
TEST_F(Listener, SignalsOfAStrangerDoNothing) {
  const uint32_t id = notify("n1", "/chat/42");
  GDBusConnection* program = app_.state<NotificationService>().connection.get();
  const char* program_name = g_dbus_connection_get_unique_name(program);
  // Another client, with the service's path and interface: to everyone, and
  // straight to the program's connection, past any match rule.
  for (const char* destination : {static_cast<const char*>(nullptr), program_name}) {
    test_bus::emit_as_stranger("ActionInvoked", g_variant_new("(us)", id, "default"), destination);
    test_bus::emit_as_stranger("NotificationClosed", g_variant_new("(uu)", id, 2u), destination);
  }
  // The service's own comes after them (the stranger's connection asks for it).
  click(id);
  expect_events(1);
  EXPECT_EQ(seen_[0].event.kind, NotificationEventKind::Clicked);
  EXPECT_EQ(seen_[0].event.page_id, "n1");
  EXPECT_EQ(entries().size(), 1u);
}

// After the daemon is replaced, the new owner's click and close are heard, while a stranger's
// click is still ignored.
TEST_F(Listener, ANewOwnerOfTheServiceIsHeard) {
  daemon_.reset();
  daemon_ = test_bus::Service::notification_daemon();
  const uint32_t id = notify("n2", "/chat/2");
  test_bus::emit_as_stranger("ActionInvoked", g_variant_new("(us)", id, "default"));
  click(id);
  close(id);
  expect_events(2);
  EXPECT_EQ(seen_[0].event.kind, NotificationEventKind::Clicked);
  EXPECT_EQ(seen_[0].event.page_id, "n2");
  EXPECT_EQ(seen_[1].event.kind, NotificationEventKind::Closed);
}

// A restarted service numbers from 1 again: a click on its notification 1,
// another program's, is no click on ours, and a send with our old tag
// replaces nothing of it.
TEST_F(Listener, WhatTheOwnerBeforeShowedIsForgotten) {
  // When the owner changes, entry 1 and its tag are dropped. The other program's id 1 is not ours,
  // and the next send of tag "t1" goes out with replaces_id 0 (the second Notify's second
  // argument) rather than the old id.
  ASSERT_EQ(notify("n1", "/chat/1", "t1"), 1u);
  daemon_.reset();
  daemon_ = test_bus::Service::notification_daemon();
  EXPECT_TRUE(wait_until([&] { return stream_follows_the_owner(); }));
  ASSERT_EQ(notify_as_other_program(), 1u);
  click(1);
  close(1);
  const uint32_t id = notify("n2", "/chat/2", "t1");
  ASSERT_EQ(id, 2u);
  const auto calls = daemon_->calls("Notify");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(g_variant_get_uint32(calls[1].args[1].get()), 0u);
  click(id);
  expect_events(1);
  EXPECT_EQ(seen_[0].event.kind, NotificationEventKind::Clicked);
  EXPECT_EQ(seen_[0].event.page_id, "n2");
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_EQ(entries()[0].page_id, "n2");
}

// An owner that answers and leaves at once: its answer comes after the change,
// and the id it gave is not kept for the owner after it.
TEST_F(Listener, AnIdFromAnOwnerThatHasGoneIsNotKept) {
  // The mock answers Notify with id 1 and releases the name in the same call, so the reply comes
  // after the owner has changed. The send still succeeds but remembers nothing.
  daemon_->add_method("Notify", "susssasa{sv}i", "u",
                      "ret = dbus.UInt32(1)\n"
                      "self.connection.release_name('org.freedesktop.Notifications')\n");
  EXPECT_TRUE(send_notification(app_, {"t", "b", "n1", "/chat/1"}).ok());
  EXPECT_TRUE(entries().empty());
  daemon_.reset();
  daemon_ = test_bus::Service::notification_daemon();
  EXPECT_TRUE(wait_until([&] { return stream_follows_the_owner(); }));
  ASSERT_EQ(notify_as_other_program(), 1u);
  click(1);
  const uint32_t id = notify("n2", "/chat/2");
  ASSERT_EQ(id, 2u);
  click(id);
  expect_events(1);
  EXPECT_EQ(seen_[0].event.page_id, "n2");
}

// The listener takes the stream out of the service, while the weak handle shows it is still alive
// on the thread. Exactly one named listener thread must remain.
TEST_F(Listener, TheThreadTakesTheStreamAndIsNamed) {
  EXPECT_EQ(app_.state<NotificationService>().stream, nullptr);
  EXPECT_FALSE(stream_.expired());
  // A listener of an earlier test may still be on its way out.
  EXPECT_TRUE(wait_until([&] { return listener_threads() == 1u; }, std::chrono::seconds(3)));
}

// Closing the connection ends the thread within 2 s and releases the stream. A click after that
// produces no event.
TEST_F(Listener, TheThreadEndsWhenTheConnectionCloses) {
  const uint32_t id = notify("n1", "/chat/42");
  ASSERT_TRUE(g_dbus_connection_close_sync(app_.state<NotificationService>().connection.get(), nullptr, nullptr));
  const auto start = Clock::now();
  ASSERT_TRUE(wait_until([&] { return stream_.expired(); }, std::chrono::seconds(3)));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  ASSERT_TRUE(wait_until([&] { return listener_threads() == 0; }, std::chrono::seconds(3)));
  click(id);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  drain_main_thread();
  EXPECT_TRUE(seen_.empty());
}

TEST_F(Listener, NotReadyTheClickedRouteIsQueuedAsALink) {
  // The program's own dispatch on a second service: the first keeps recording.
  shell::App app = listener_app();
  std::weak_ptr<NotificationStream> stream;
  connect_notification_service(app, [&](NotificationService& service) {
    stream = service.stream;
    return start_notification_listener(app, service, sorvanta_lib::dispatch_notification_event);
  });
  ASSERT_NE(app.try_state<NotificationService>(), nullptr);
  ASSERT_TRUE(send_notification(app, {"t", "b", "n1", "/chat/42?x=1"}).ok());
  const uint32_t id = app.state<NotificationService>().entries->snapshot().back().dbus_id;
  ASSERT_TRUE(send_notification(app, {"t", "b", "n2"}).ok());
  const uint32_t bare = app.state<NotificationService>().entries->snapshot().back().dbus_id;

  auto& state = app.state<sorvanta_lib::ShellState>();
  click(bare);
  click(id);
  close(id);
  ASSERT_TRUE(wait_until([&] { return !state.pending_links.get().empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  drain_main_thread();
  EXPECT_EQ(state.pending_links.get(), (std::vector<std::string>{"sorvanta://chat/42?x=1"}));
  EXPECT_FALSE(state.ready.get());

  // Ends this second listener before its local app goes out of scope.
  g_dbus_connection_close_sync(app.state<NotificationService>().connection.get(), nullptr, nullptr);
  EXPECT_TRUE(wait_until([&] { return stream.expired(); }));
}

// A failing start prints one line naming the error and registers no service. The stream is
// released and no thread is left. Later sends still succeed through the fallback, silently.
TEST(ListenerStart, AFailedStartPrintsTheLineAndRegistersNothing) {
  auto daemon = test_bus::Service::notification_daemon();
  shell::App app = listener_app();
  std::weak_ptr<NotificationStream> stream;
  test_bus::StderrCapture capture;
  connect_notification_service(app, [&](NotificationService& service) -> shell::Status {
    stream = service.stream;
    return shell::make_error("Resource temporarily unavailable");
  });
  EXPECT_EQ(capture.finish(), "sorvanta: notifications without clicks: Resource temporarily unavailable\n");
  EXPECT_EQ(app.try_state<NotificationService>(), nullptr);
  EXPECT_TRUE(stream.expired());
  EXPECT_EQ(listener_threads(), 0u);

  // Without the service, notifications take the fallback and are not remembered.
  test_bus::StderrCapture quiet;
  EXPECT_TRUE(send_notification(app, {"t", "b", "n1", "/chat/1"}).ok());
  EXPECT_EQ(quiet.finish(), "");
}

// A second start on a service whose listener already runs fails. The first listener still ends
// when the connection closes. Without the fixture's helper, this test polls with plain sleeps.
TEST(ListenerStart, ASecondStartOnOneServiceIsRefused) {
  auto daemon = test_bus::Service::notification_daemon();
  shell::App app = listener_app();
  connect_notification_service(app);
  auto& service = app.state<NotificationService>();
  std::weak_ptr<NotificationStream> stream = service.stream;
  ASSERT_TRUE(start_notification_listener(app, service, [](const NotificationEvent&, const shell::App&) {}).ok());
  shell::Status again = start_notification_listener(app, service, [](const NotificationEvent&, const shell::App&) {});
  EXPECT_FALSE(again.ok());
  g_dbus_connection_close_sync(service.connection.get(), nullptr, nullptr);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (!stream.expired() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(stream.expired());
}

}  // namespace
