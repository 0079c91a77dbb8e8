// send_notification and connect_notification_service against a real session
// bus (with-bus.sh): dbusmock's notification service, no service, a hung one,
// and no bus at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "linux_notifications/notifications.h"
#include "notifier_app.h"
#include "shell/notification/notification.h"
#include "test_bus.h"

namespace {

using namespace sorvanta_notifications;
using test_bus::print;
using test_bus::str;

// Added by the code at the end of a cut text; the cases below count it as one character, so 119
// kept characters plus this make the 120-character summary.
const std::string kEllipsis = "\xE2\x80\xA6";
// Each failed session-bus call writes one stderr line that starts with this; the tests check the
// start with rfind at position 0.
const std::string kFailedPrefix = "sorvanta: D-Bus notification failed: ";

std::string repeat(const std::string& unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// Used on args[1] of a Notify call, the id it asks the service to replace, where 0 means a new
// notification.
uint32_t u32(GVariant* value) { return g_variant_get_uint32(value); }

shell::App make_app() { return test_bus::notifier_app(); }

// Connects with stderr captured: a working bus must give no output at all.
void connect_quietly(shell::App& app) {
  // Anything written to stderr during the connect is collected here, so the empty-string check
  // catches any stray warning.
  test_bus::StderrCapture capture;
  connect_notification_service(app);
  EXPECT_EQ(capture.finish(), "");
  // A working bus must leave the service state on the app; the later tests read its entries and
  // stream.
  ASSERT_NE(app.try_state<NotificationService>(), nullptr);
}

// The status of one send together with whatever it wrote to stderr, so a test can check both the
// outcome and the failure lines.
struct Sent {
  shell::Status status;
  std::string stderr_text;
};

// The optional fields come in the order body, page id, route, tag, and stderr is captured only
// around this one call.
Sent send(shell::App& app, std::string title, std::optional<std::string> body = std::nullopt,
          std::optional<std::string> id = std::nullopt, std::optional<std::string> route = std::nullopt,
          std::optional<std::string> tag = std::nullopt) {
  test_bus::StderrCapture capture;
  shell::Status status =
      send_notification(app, {std::move(title), std::move(body), std::move(id), std::move(route), std::move(tag)});
  return {std::move(status), capture.finish()};
}

// The mock daemon is started before the app connects, so the connect finds the notifications name
// owned; app_ is declared after service_ and so is destroyed first.
class WithService : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = test_bus::Service::notification_daemon();
    connect_quietly(app_);
  }
  // A copy of the remembered entries, in list order.
  std::vector<NotificationEntry> entries() const { return app_.state<NotificationService>().entries->snapshot(); }
  // The Notify calls the mock service has received so far, in arrival order; the tests index into
  // them.
  std::vector<test_bus::Call> notifies() const { return service_->calls("Notify"); }

  std::unique_ptr<test_bus::Service> service_;
  shell::App app_ = make_app();
};

// Checks all eight Notify arguments: app name, replaces id 0 for a new notification, icon,
// summary, body, the default/Open action pair, two hints, and -1 for the expiry.
TEST_F(WithService, NotifyArgumentsAsTheServiceReceivesThem) {
  Sent sent = send(app_, "Hello", "World", "page-1", "/chat/1?x=y", "chat-1");
  ASSERT_TRUE(sent.status.ok()) << sent.status.error().text;
  EXPECT_EQ(sent.stderr_text, "");

  auto calls = notifies();
  ASSERT_EQ(calls.size(), 1u);
  const auto& a = calls[0].args;
  // Notify takes eight arguments, as the signature susssasa{sv}i used below shows.
  ASSERT_EQ(a.size(), 8u);
  EXPECT_EQ(print(a[0].get()), "'Sorvanta'");
  EXPECT_EQ(print(a[1].get()), "uint32 0");
  EXPECT_EQ(print(a[2].get()), "'sorvanta'");
  EXPECT_EQ(print(a[3].get()), "'Hello'");
  EXPECT_EQ(print(a[4].get()), "'World'");
  EXPECT_EQ(print(a[5].get()), "['default', 'Open']");
  ASSERT_TRUE(g_variant_is_of_type(a[6].get(), G_VARIANT_TYPE("a{sv}"))) << print(a[6].get());
  EXPECT_EQ(g_variant_n_children(a[6].get()), 2u);
  g_autoptr(GVariant) category = g_variant_lookup_value(a[6].get(), "category", G_VARIANT_TYPE_STRING);
  g_autoptr(GVariant) desktop = g_variant_lookup_value(a[6].get(), "desktop-entry", G_VARIANT_TYPE_STRING);
  EXPECT_EQ(str(category), "im.received");
  EXPECT_EQ(str(desktop), "Sorvanta");
  EXPECT_EQ(print(a[7].get()), "-1");

  // The entry pairs the id that the mock returned for its first call, 1, with the page id, route
  // and tag exactly as they were sent.
  auto list = entries();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].dbus_id, 1u);
  EXPECT_EQ(list[0].page_id, "page-1");
  EXPECT_EQ(list[0].route, "/chat/1?x=y");
  EXPECT_EQ(list[0].tag, "chat-1");
}

struct ShapeCase {
  const char* name;
  std::string title;
  std::optional<std::string> body;
  std::string summary_sent, body_sent;
};

// Summaries are cut to 120 characters and bodies to 400, counted in characters, not bytes: 401
// two-byte characters become 399 plus the ellipsis. A missing body is sent as the empty string,
// and each invalid byte and the NUL becomes one replacement sequence.
TEST_F(WithService, SummaryAndBodyAreCutAndMadeValid) {
  const std::vector<ShapeCase> cases = {
      {"empty title, no body", "", std::nullopt, "", ""},
      {"empty body", "t", "", "t", ""},
      {"121-char title", repeat("t", 121), "b", repeat("t", 119) + kEllipsis, "b"},
      {"401-char body", "t", repeat("\xC3\xA9", 401), "t", repeat("\xC3\xA9", 399) + kEllipsis},
      {"invalid UTF-8 and NUL", std::string("a\xFF\0", 3), std::string("\xC3", 1), "a\xEF\xBF\xBD\xEF\xBF\xBD",
       "\xEF\xBF\xBD"},
  };
  // The sends run in case order, and the calls are then matched to the cases by index.
  for (const auto& c : cases) ASSERT_TRUE(send(app_, c.title, c.body).status.ok()) << c.name;
  auto calls = notifies();
  ASSERT_EQ(calls.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(str(calls[i].args[3].get()), cases[i].summary_sent) << cases[i].name;
    EXPECT_EQ(str(calls[i].args[4].get()), cases[i].body_sent) << cases[i].name;
  }
}

// A 65-character page id and a route that starts with two slashes are dropped: the send still
// succeeds, writes nothing, and the entry is recorded with those fields empty.
TEST_F(WithService, BadIdsAndRoutesAreDroppedSilently) {
  Sent sent = send(app_, "t", std::nullopt, repeat("p", 65), "//evil.example", std::nullopt);
  ASSERT_TRUE(sent.status.ok());
  EXPECT_EQ(sent.stderr_text, "");
  auto list = entries();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].page_id, std::nullopt);
  EXPECT_EQ(list[0].route, std::nullopt);
  EXPECT_EQ(list[0].tag, std::nullopt);
}

struct ReplaceCase {
  const char* name;
  std::optional<std::string> first_tag, second_tag;
  bool replaces;
  std::optional<std::string> kept_tag;
};

// A later send with the same tag passes the earlier one's id as replaces id. An empty tag counts
// as no tag. Tags are cut to 200 characters before they are compared, so two 201-character tags
// that share their first 199 match, and the cut form is what gets kept.
TEST_F(WithService, ReplacementByTag) {
  const std::vector<ReplaceCase> cases = {
      {"same tag", "chat-1", "chat-1", true, "chat-1"},
      {"different tags", "chat-1", "chat-2", false, "chat-2"},
      {"empty tag is no tag", "", "", false, std::nullopt},
      {"no tag", std::nullopt, std::nullopt, false, std::nullopt},
      {"201-char tags equal in 199", repeat("\xC3\xA9", 199) + "xy", repeat("\xC3\xA9", 199) + "zw", true,
       repeat("\xC3\xA9", 199) + kEllipsis},
      {"tags differing in the 199th", repeat("g", 198) + "a" + "xy", repeat("g", 198) + "b" + "xy", false,
       repeat("g", 198) + "b" + kEllipsis},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh service for each case: ids start at 1 and nothing is recorded.
    service_.reset();
    service_ = test_bus::Service::notification_daemon();
    // Earlier cases left entries behind; without clearing them, a tag from an earlier case could
    // match, and the ids would not start again at 1.
    auto& list = *app_.state<NotificationService>().entries;
    while (list.size() > 0) list.remove(list.snapshot().front().dbus_id);

    ASSERT_TRUE(send(app_, "one", std::nullopt, "p1", std::nullopt, c.first_tag).status.ok());
    ASSERT_TRUE(send(app_, "two", std::nullopt, "p2", std::nullopt, c.second_tag).status.ok());
    auto calls = notifies();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(u32(calls[0].args[1].get()), 0u);
    // When the second send replaces, it names the first one's id, 1; otherwise it asks for a new
    // notification.
    EXPECT_EQ(u32(calls[1].args[1].get()), c.replaces ? 1u : 0u);

    auto now = entries();
    // A replacement leaves one entry that keeps id 1 but now holds p2; without one there are two
    // entries, ids 1 and 2.
    ASSERT_EQ(now.size(), c.replaces ? 1u : 2u);
    EXPECT_EQ(now.back().dbus_id, 1u + (c.replaces ? 0u : 1u));
    EXPECT_EQ(now.back().page_id, "p2");
    EXPECT_EQ(now.back().tag, c.kept_tag);
  }
}

// With tags interleaved, each send replaces the entry of its own tag: a2 names id 1 and b2 names
// id 2, and no new ids appear.
TEST_F(WithService, ReplacesTheNewestWithTheTag) {
  ASSERT_TRUE(send(app_, "a1", std::nullopt, std::nullopt, std::nullopt, "a").status.ok());  // id 1
  ASSERT_TRUE(send(app_, "b", std::nullopt, std::nullopt, std::nullopt, "b").status.ok());   // id 2
  ASSERT_TRUE(send(app_, "a2", std::nullopt, std::nullopt, std::nullopt, "a").status.ok());  // replaces 1
  ASSERT_TRUE(send(app_, "b2", std::nullopt, std::nullopt, std::nullopt, "b").status.ok());  // replaces 2
  auto calls = notifies();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(u32(calls[2].args[1].get()), 1u);
  EXPECT_EQ(u32(calls[3].args[1].get()), 2u);
  auto list = entries();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].dbus_id, 1u);
  EXPECT_EQ(list[1].dbus_id, 2u);
}

// The 200 sends give ids 1 to 200; the 201st evicts the oldest, so the list runs from 2 to 201
// with the newest at the back.
TEST_F(WithService, KeepsTheNewest200) {
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(send(app_, "n" + std::to_string(i)).status.ok());
  ASSERT_EQ(entries().size(), 200u);
  EXPECT_EQ(entries().front().dbus_id, 1u);

  ASSERT_TRUE(send(app_, "newest", std::nullopt, "last").status.ok());
  auto list = entries();
  ASSERT_EQ(list.size(), 200u);
  EXPECT_EQ(list.front().dbus_id, 2u);
  EXPECT_EQ(list.back().dbus_id, 201u);
  EXPECT_EQ(list.back().page_id, "last");
}

// A second connect leaves the first service state in place, at the same address.
TEST_F(WithService, ASecondServiceIsDropped) {
  NotificationService* first = app_.try_state<NotificationService>();
  connect_quietly(app_);
  EXPECT_EQ(app_.try_state<NotificationService>(), first);
}

// An app with no service state goes straight to the fallback. The fallback still cuts the texts to
// the same 120 and 400 characters, and its Notify calls reach the same mock.
TEST_F(WithService, WithoutAServiceStateTheFallbackShowsIt) {
  shell::App bare = make_app();
  Sent sent = send(bare, repeat("t", 121), repeat("b", 401), "page", "/chat", "tag");
  ASSERT_TRUE(sent.status.ok()) << sent.status.error().text;
  EXPECT_EQ(sent.stderr_text, "");
  Sent no_body = send(bare, "t", "");
  ASSERT_TRUE(no_body.status.ok());

  auto calls = notifies();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(str(calls[0].args[3].get()), repeat("t", 119) + kEllipsis);
  EXPECT_EQ(str(calls[0].args[4].get()), repeat("b", 399) + kEllipsis);
  EXPECT_EQ(str(calls[1].args[4].get()), "");
  // The fallback's own call, not the one with click-through.
  EXPECT_EQ(print(calls[0].args[5].get()), "@as []");
}

struct RefusedCase {
  const char* name;
  std::string title;
  std::optional<std::string> body;
  std::string summary_shown, body_shown;
};

// A call with click-through that the service refuses: one line, then the
// fallback shows the same cut texts, and nothing is remembered.
TEST_F(WithService, ARefusedCallFallsBackWithTheSameTexts) {
  // This Notify refuses any call that carries actions and answers 7 otherwise, so the
  // click-through call fails and the fallback's plain call succeeds.
  service_->add_method("Notify", "susssasa{sv}i", "u",
                       "if len(args[5]) > 0:\n"
                       "    raise dbus.exceptions.DBusException('refused', name='org.example.Refused')\n"
                       "ret = 7\n");
  const std::vector<RefusedCase> cases = {
      {"121-char title, 401-char body", repeat("t", 121), repeat("b", 401), repeat("t", 119) + kEllipsis,
       repeat("b", 399) + kEllipsis},
      {"no body", "t", std::nullopt, "t", ""},
      {"empty body", "t", "", "t", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Calls pile up across the cases, so each case counts only those after this point.
    const size_t before = notifies().size();
    Sent sent = send(app_, c.title, c.body, "page", "/chat", "tag");
    ASSERT_TRUE(sent.status.ok()) << sent.status.error().text;
    auto lines = test_bus::lines(sent.stderr_text);
    ASSERT_EQ(lines.size(), 1u) << sent.stderr_text;
    // The single line starts with the failure prefix and carries the service's error text.
    EXPECT_EQ(lines[0].rfind(kFailedPrefix, 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("refused"), std::string::npos) << lines[0];

    auto calls = notifies();
    ASSERT_EQ(calls.size(), before + 2);
    const auto& refused = calls[before].args;
    const auto& shown = calls[before + 1].args;
    EXPECT_EQ(print(refused[5].get()), "['default', 'Open']");
    EXPECT_EQ(print(shown[5].get()), "@as []");
    EXPECT_EQ(str(refused[3].get()), c.summary_shown);
    EXPECT_EQ(str(shown[3].get()), c.summary_shown);
    EXPECT_EQ(str(refused[4].get()), c.body_shown);
    EXPECT_EQ(str(shown[4].get()), c.body_shown);
    // The fallback's id 7 is not remembered, so no click can ever be matched to it.
    EXPECT_TRUE(entries().empty());
  }
}

// Signals come out of the stream in emission order with their bodies whole; once both are read, a
// short wait gives null without ending the stream.
TEST_F(WithService, StreamDeliversTheServiceSignals) {
  auto stream = app_.state<NotificationService>().stream;
  ASSERT_NE(stream, nullptr);
  service_->emit("ActionInvoked", "us", {g_variant_new_uint32(7), g_variant_new_string("default")});
  service_->emit("NotificationClosed", "uu", {g_variant_new_uint32(7), g_variant_new_uint32(2)});

  MessagePtr first = stream->next(std::chrono::seconds(5));
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(g_dbus_message_get_member(first.get()), "ActionInvoked");
  EXPECT_EQ(print(g_dbus_message_get_body(first.get())), "(uint32 7, 'default')");
  MessagePtr second = stream->next(std::chrono::seconds(5));
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(g_dbus_message_get_member(second.get()), "NotificationClosed");
  EXPECT_EQ(stream->next(std::chrono::milliseconds(100)), nullptr);
  EXPECT_FALSE(stream->ended());
}

// 70 signals against a capacity of kStreamCapacity: 64 are held and 70 - 64 = 6 are counted as
// dropped. The wait loop runs until all 70 are accounted for, because the signals arrive from the
// bus asynchronously.
TEST_F(WithService, StreamDropsBeyond64Waiting) {
  auto stream = app_.state<NotificationService>().stream;
  for (uint32_t i = 1; i <= 70; ++i)
    service_->emit("NotificationClosed", "uu", {g_variant_new_uint32(i), g_variant_new_uint32(1)});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (stream->pending() + stream->dropped() < 70 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(stream->pending(), kStreamCapacity);
  EXPECT_EQ(stream->dropped(), 6u);
  // The oldest are kept.
  MessagePtr first = stream->next(std::chrono::seconds(1));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(print(g_dbus_message_get_body(first.get())), "(uint32 1, uint32 1)");
}

TEST_F(WithService, StreamEndsWhenTheConnectionCloses) {
  auto& service = app_.state<NotificationService>();
  auto stream = service.stream;
  service_->emit("NotificationClosed", "uu", {g_variant_new_uint32(3), g_variant_new_uint32(1)});
  // Wait for it to be filed before closing.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Without this wait, the close could race the signal's delivery, and the first read below could
  // find nothing.
  while (stream->pending() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Closes the state's own connection directly.
  ASSERT_TRUE(g_dbus_connection_close_sync(service.connection.get(), nullptr, nullptr));

  const auto start = std::chrono::steady_clock::now();
  // A message filed before the close is still handed out; only then does next return null and
  // report the stream ended.
  EXPECT_NE(stream->next(std::chrono::seconds(5)), nullptr);  // what came before still reads
  EXPECT_EQ(stream->next(std::chrono::seconds(5)), nullptr);
  EXPECT_TRUE(stream->ended());
  // The end is signalled at once, well inside the 5-second wait, not found by timing out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

  // A closed connection is a failed call: the fallback shows it.
  Sent sent = send(app_, "after close");
  EXPECT_TRUE(sent.status.ok()) << sent.status.error().text;
  EXPECT_EQ(test_bus::lines(sent.stderr_text).size(), 1u) << sent.stderr_text;
}

// finish from another thread wakes a reader blocked in next() with no timeout, and that read
// returns null.
TEST_F(WithService, FinishWakesTheReader) {
  auto stream = app_.state<NotificationService>().stream;
  std::thread finisher([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stream->finish();
  });
  EXPECT_EQ(stream->next(), nullptr);
  finisher.join();
  EXPECT_TRUE(stream->ended());
}

// Four threads send 15 notifications each, rotating over three tags. Concurrent replacement must
// leave between 3 and 60 entries and never the same id twice.
TEST_F(WithService, ManyThreadsKeepTheListWhole) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < 15; ++i)
        EXPECT_TRUE(send_notification(app_, {.title = "x", .tag = "tag" + std::to_string((t + i) % 3)}).ok());
    });
  for (auto& t : threads) t.join();
  auto list = entries();
  EXPECT_GE(list.size(), 3u);
  EXPECT_LE(list.size(), 60u);
  std::set<uint32_t> seen;
  for (const auto& e : list) EXPECT_TRUE(seen.insert(e.dbus_id).second) << e.dbus_id;
}

TEST(WithoutService, OneLineAndTheFallbacksError) {
  // Nothing owns the notifications name here, yet the connect below still succeeds quietly and
  // creates the service state.
  ASSERT_FALSE(test_bus::name_has_owner(test_bus::kNotifications));
  shell::App app = make_app();
  connect_quietly(app);

  Sent sent = send(app, "Hello", "World", "page", "/chat", "tag");
  ASSERT_FALSE(sent.status.ok());
  auto lines = test_bus::lines(sent.stderr_text);
  ASSERT_EQ(lines.size(), 1u) << sent.stderr_text;
  EXPECT_EQ(lines[0].rfind(kFailedPrefix, 0), 0u) << lines[0];
  // The bus reports the missing service as ServiceUnknown, and that name appears in the one
  // failure line.
  EXPECT_NE(lines[0].find("ServiceUnknown"), std::string::npos) << lines[0];

  shell::notification::Notification record;
  record.title = "Hello";
  shell::Status direct = app.state<shell::notification::Notifier>().show(record);
  ASSERT_FALSE(direct.ok());
  // The error returned is the fallback's own: a direct show through the notifier fails with the
  // same text.
  EXPECT_EQ(sent.status.error().text, direct.error().text);
  EXPECT_EQ(app.state<NotificationService>().entries->size(), 0u);
}

// Generous: the limit itself is 5 s, and a loaded machine answers late.
constexpr auto kWithinTheLimit = std::chrono::milliseconds(kNotifyTimeoutMs + 2500);

// A hung service: the send gives up near kNotifyTimeoutMs, at least the limit minus 500 ms, and
// fails with the timeout text. It prints exactly one line and remembers nothing.
TEST(HungService, GivesUpAfterTheLimitAndDoesNotAskItAgain) {
  auto service = test_bus::Service::hung();
  shell::App app = make_app();
  connect_quietly(app);

  const auto start = std::chrono::steady_clock::now();
  Sent sent = send(app, "Hello", "World", "page", "/chat", "tag");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(kNotifyTimeoutMs - 500));
  EXPECT_LT(took, kWithinTheLimit);
  ASSERT_FALSE(sent.status.ok());
  EXPECT_EQ(sent.status.error().text, "Timeout was reached");
  auto lines = test_bus::lines(sent.stderr_text);
  ASSERT_EQ(lines.size(), 1u) << sent.stderr_text;
  EXPECT_EQ(lines[0], kFailedPrefix + "Timeout was reached");
  EXPECT_EQ(app.state<NotificationService>().entries->size(), 0u);

  // The service numbers the calls it answers from 1: had the fallback asked
  // it too, this one would not be the first.
  Sent next = send(app, "Again");
  ASSERT_TRUE(next.status.ok()) << next.status.error().text;
  auto list = app.state<NotificationService>().entries->snapshot();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].dbus_id, 1u);
}

// A service that answers nothing at all; each case in a process of its own
// (SilentService.*), since libnotify's own call stays stuck for 25 s after
// the program has stopped waiting for it.
struct SilentCase {
  const char* name;
  // true connects the session-bus path first; false leaves the app with no service state.
  bool with_service_state;  // the session-bus path, or the fallback alone
  // The session-bus path prints its one failure line; the fallback alone prints nothing.
  size_t failure_lines;
};

// Neither path may wait past the limit, and both end with the timeout error.
TEST(SilentService, EachSendEndsWithinTheLimit) {
  const std::vector<SilentCase> cases = {
      {"session-bus path", true, 1},
      {"fallback alone", false, 0},
  };
  auto service = test_bus::Service::silent();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell::App app = make_app();
    if (c.with_service_state) connect_quietly(app);
    const auto start = std::chrono::steady_clock::now();
    Sent sent = send(app, "Hello", "World", "page", "/chat", "tag");
    EXPECT_LT(std::chrono::steady_clock::now() - start, kWithinTheLimit);
    ASSERT_FALSE(sent.status.ok());
    EXPECT_EQ(sent.status.error().text, "Timeout was reached");
    EXPECT_EQ(test_bus::lines(sent.stderr_text).size(), c.failure_lines) << sent.stderr_text;
  }
}

// Twenty asynchronous sends to a silent service, half of them sharing the tag "same"; every one
// must end with its own timeout and its own failure line.
TEST(SilentService, AsynchronousSendsLeaveTheCallerFree) {
  auto service = test_bus::Service::silent();
  shell::App app = make_app();
  connect_quietly(app);
  test_bus::StderrCapture capture;
  // Each slot stays empty until that send's callback has run.
  std::vector<std::optional<shell::Status>> outcomes(20);
  for (size_t i = 0; i < outcomes.size(); ++i)
    send_notification_async(
        app, {.title = "t" + std::to_string(i), .tag = i % 2 ? std::optional<std::string>("same") : std::nullopt},
        [&outcomes, i](shell::Status s) { outcomes[i] = std::move(s); });
  // Nothing has come back yet: the calls returned without waiting.
  for (const auto& o : outcomes) EXPECT_FALSE(o.has_value());
  const auto deadline = std::chrono::steady_clock::now() + kWithinTheLimit;
  // The callbacks are awaited only while this loop iterates the default main context.
  while (std::chrono::steady_clock::now() < deadline &&
         !std::all_of(outcomes.begin(), outcomes.end(), [](const auto& o) { return o.has_value(); }))
    g_main_context_iteration(nullptr, TRUE);
  const std::string text = capture.finish();
  for (size_t i = 0; i < outcomes.size(); ++i) {
    ASSERT_TRUE(outcomes[i].has_value()) << i;
    ASSERT_FALSE(outcomes[i]->ok()) << i;
    EXPECT_EQ(outcomes[i]->error().text, "Timeout was reached") << i;
  }
  // One failure line per send: twenty in all.
  EXPECT_EQ(test_bus::lines(text).size(), outcomes.size()) << text;
}

// A burst as the page sends it: every send answered once with its own
// outcome, the sends of one tag in their order, each replacing the one before.
TEST_F(WithService, ABurstSettlesEachSendWithItsOwnOutcome) {
  // This Notify refuses any summary that starts with "fail", echoes a non-zero replaces id, and
  // otherwise hands out the next id from its own counter.
  service_->add_method("Notify", "susssasa{sv}i", "u",
                       "if args[3].startswith('fail'):\n"
                       "    raise dbus.exceptions.DBusException('refused', name='org.example.Refused')\n"
                       "if args[1]:\n"
                       "    ret = args[1]\n"
                       "else:\n"
                       "    ret = self.next_id\n"
                       "    self.next_id += 1\n");
  constexpr int kBurst = 200;
  struct Ask {
    std::string title;
    std::optional<std::string> tag;
    bool fails;
  };
  std::vector<Ask> asks;
  // By i % 4: tag "a", tag "b", untagged, or failing; failing sends with i % 8 == 3 carry tag "a".
  // That makes 50 + 25 = 75 sends with tag "a" and 50 with "b".
  for (int i = 0; i < kBurst; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 4) {
      case 0: asks.push_back({"a" + n, "a", false}); break;
      case 1: asks.push_back({"b" + n, "b", false}); break;
      case 2: asks.push_back({"n" + n, std::nullopt, false}); break;
      default: asks.push_back({"fail" + n, i % 8 == 3 ? std::optional<std::string>("a") : std::nullopt, true});
    }
  }
  std::vector<std::vector<shell::Status>> outcomes(kBurst);
  size_t answered = 0;
  test_bus::StderrCapture capture;
  for (int i = 0; i < kBurst; ++i)
    send_notification_async(app_, {.title = asks[i].title, .page_id = "p" + std::to_string(i), .tag = asks[i].tag},
                            [&outcomes, &answered, i](shell::Status s) {
                              outcomes[i].push_back(std::move(s));
                              ++answered;
                            });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (answered < kBurst && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  // A moment for a second answer to show, were there one.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  const std::string text = capture.finish();

  for (int i = 0; i < kBurst; ++i) {
    SCOPED_TRACE(asks[i].title);
    // Each send is answered exactly once, and a failure carries the service's refusal text.
    ASSERT_EQ(outcomes[i].size(), 1u);
    EXPECT_EQ(outcomes[i][0].ok(), !asks[i].fails);
    if (asks[i].fails) {
      EXPECT_NE(outcomes[i][0].error().text.find("refused"), std::string::npos) << outcomes[i][0].error().text;
    }
  }
  const auto failure_lines = test_bus::lines(text);
  // One failure line for each of the 200 / 4 = 50 failing sends.
  EXPECT_EQ(failure_lines.size(), size_t(kBurst / 4)) << text;
  for (const auto& line : failure_lines) EXPECT_EQ(line.rfind(kFailedPrefix, 0), 0u) << line;

  // The service's view: per tag, the calls in the page's order, the first
  // new and each later one replacing the first one's id.
  std::map<std::string, std::vector<int>> order;
  std::map<std::string, std::set<uint32_t>> replaced;
  std::map<std::string, std::string> tag_of;
  // Maps each tagged summary to its tag; untagged summaries are left out and skipped below.
  for (const auto& a : asks)
    if (a.tag) tag_of[a.title] = *a.tag;
  for (const auto& call : notifies()) {
    const std::string summary = str(call.args[3].get());
    // Calls with an empty actions list come from the fallback, not the click-through path.
    if (call.args[5].get() && g_variant_n_children(call.args[5].get()) == 0) continue;  // the fallback's
    auto tag = tag_of.find(summary);
    if (tag == tag_of.end()) continue;
    // The number after the letter prefix is the send's index, so a sorted list means the tag's
    // calls reached the service in send order.
    order[tag->second].push_back(std::stoi(summary.substr(summary.find_first_of("0123456789"))));
    replaced[tag->second].insert(u32(call.args[1].get()));
  }
  for (const char* tag : {"a", "b"}) {
    SCOPED_TRACE(tag);
    ASSERT_FALSE(order[tag].empty());
    EXPECT_TRUE(std::is_sorted(order[tag].begin(), order[tag].end()));
    EXPECT_EQ(order[tag].size(), tag == std::string("a") ? size_t(kBurst / 4 + kBurst / 8) : size_t(kBurst / 4));
    // 0 for the first, then the first's id for all the others.
    EXPECT_EQ(replaced[tag].size(), 2u);
    // The smallest replaces id is 0, the first send; the set's size of 2 means every later one
    // named the same id.
    EXPECT_EQ(*replaced[tag].begin(), 0u);
  }

  // The list: one entry per tag, the newest of it, and each untagged one shown.
  std::map<std::string, NotificationEntry> by_page;
  // Every send had a page id, so keying on it is sound.
  for (auto& e : entries()) by_page[*e.page_id] = e;
  // One entry each for tags "a" and "b", plus the 50 untagged successful sends (i % 4 == 2);
  // failed sends are never recorded.
  EXPECT_EQ(entries().size(), size_t(2 + kBurst / 4));
  // Send 196 is the last "a"; send 195 also had tag "a" but failed, so it was never recorded.
  EXPECT_TRUE(by_page.count("p196"));  // the last "a" that was shown
  EXPECT_TRUE(by_page.count("p197"));  // the last "b"
  for (int i = 2; i < kBurst; i += 4) EXPECT_TRUE(by_page.count("p" + std::to_string(i))) << i;
  std::set<uint32_t> ids;
  for (const auto& e : entries()) EXPECT_TRUE(ids.insert(e.dbus_id).second) << e.dbus_id;
}

// 230 untagged asynchronous sends get ids 1 to 230. Only the newest 200 may remain, in order:
// entry k must be 230 - 200 + 1 + k, that is 31 + k, with the matching page id.
TEST_F(WithService, AQuickBurstKeepsExactlyTheNewest200) {
  constexpr uint32_t kBurst = 230;
  size_t answered = 0;
  for (uint32_t i = 1; i <= kBurst; ++i)
    send_notification_async(app_, {.title = "n" + std::to_string(i), .page_id = "p" + std::to_string(i)},
                            [&answered](shell::Status s) {
                              EXPECT_TRUE(s.ok());
                              ++answered;
                            });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (answered < kBurst && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  ASSERT_EQ(answered, kBurst);
  auto list = entries();
  ASSERT_EQ(list.size(), kMaxEntries);
  for (size_t k = 0; k < list.size(); ++k) {
    const uint32_t expected = kBurst - kMaxEntries + 1 + static_cast<uint32_t>(k);
    EXPECT_EQ(list[k].dbus_id, expected);
    EXPECT_EQ(list[k].page_id, "p" + std::to_string(expected));
  }
}

// Without a session bus, the connect prints one line with a reason after the prefix and leaves no
// service state; a send then goes to the fallback, fails, and prints nothing.
TEST(NoSessionBus, ConnectPrintsOnceAndSendFallsBackSilently) {
  shell::App app = make_app();
  test_bus::StderrCapture capture;
  connect_notification_service(app);
  auto lines = test_bus::lines(capture.finish());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("sorvanta: notifications without clicks: ", 0), 0u) << lines[0];
  EXPECT_GT(lines[0].size(), std::string("sorvanta: notifications without clicks: ").size());
  EXPECT_EQ(app.try_state<NotificationService>(), nullptr);

  Sent sent = send(app, "Hello", "World", "page", "/chat", "tag");
  EXPECT_FALSE(sent.status.ok());
  EXPECT_EQ(sent.stderr_text.find("D-Bus notification failed"), std::string::npos) << sent.stderr_text;
  EXPECT_EQ(sent.stderr_text, "");
}

}  // namespace
