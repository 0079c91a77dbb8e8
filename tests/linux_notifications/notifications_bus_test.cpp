// send_notification and connect_notification_service against a real session
// bus (with-bus.sh): dbusmock's notification service, no service, a hung one,
// and no bus at all.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "linux_notifications/notifications.h"
#include "shell/notification/notification.h"
#include "notifier_app.h"
#include "test_bus.h"

namespace {

using namespace sorvanta_notifications;
using test_bus::print;
using test_bus::str;

const std::string kEllipsis = "\xE2\x80\xA6";
const std::string kFailedPrefix = "sorvanta: D-Bus notification failed: ";

std::string repeat(const std::string& unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

uint32_t u32(GVariant* value) { return g_variant_get_uint32(value); }

shell::App make_app() { return test_bus::notifier_app(); }

// Connects with stderr captured: a working bus must give no output at all.
void connect_quietly(shell::App& app) {
  test_bus::StderrCapture capture;
  connect_notification_service(app);
  EXPECT_EQ(capture.finish(), "");
  ASSERT_NE(app.try_state<NotificationService>(), nullptr);
}

struct Sent {
  shell::Status status;
  std::string stderr_text;
};

Sent send(shell::App& app, std::string title, std::optional<std::string> body = std::nullopt,
          std::optional<std::string> id = std::nullopt, std::optional<std::string> route = std::nullopt,
          std::optional<std::string> tag = std::nullopt) {
  test_bus::StderrCapture capture;
  shell::Status status =
      send_notification(app, std::move(title), std::move(body), std::move(id), std::move(route), std::move(tag));
  return {std::move(status), capture.finish()};
}

class WithService : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = test_bus::Service::notification_daemon();
    connect_quietly(app_);
  }
  std::vector<NotificationEntry> entries() const { return app_.state<NotificationService>().entries->snapshot(); }
  std::vector<test_bus::Call> notifies() const { return service_->calls("Notify"); }

  std::unique_ptr<test_bus::Service> service_;
  shell::App app_ = make_app();
};

TEST_F(WithService, NotifyArgumentsAsTheServiceReceivesThem) {
  Sent sent = send(app_, "Hello", "World", "page-1", "/chat/1?x=y", "chat-1");
  ASSERT_TRUE(sent.status.ok()) << sent.status.error().text;
  EXPECT_EQ(sent.stderr_text, "");

  auto calls = notifies();
  ASSERT_EQ(calls.size(), 1u);
  const auto& a = calls[0].args;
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

TEST_F(WithService, SummaryAndBodyAreCutAndMadeValid) {
  const std::vector<ShapeCase> cases = {
      {"empty title, no body", "", std::nullopt, "", ""},
      {"empty body", "t", "", "t", ""},
      {"121-char title", repeat("t", 121), "b", repeat("t", 119) + kEllipsis, "b"},
      {"401-char body", "t", repeat("\xC3\xA9", 401), "t", repeat("\xC3\xA9", 399) + kEllipsis},
      {"invalid UTF-8 and NUL", std::string("a\xFF\0", 3), std::string("\xC3", 1), "a\xEF\xBF\xBD\xEF\xBF\xBD",
       "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) ASSERT_TRUE(send(app_, c.title, c.body).status.ok()) << c.name;
  auto calls = notifies();
  ASSERT_EQ(calls.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(str(calls[i].args[3].get()), cases[i].summary_sent) << cases[i].name;
    EXPECT_EQ(str(calls[i].args[4].get()), cases[i].body_sent) << cases[i].name;
  }
}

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
    auto& list = *app_.state<NotificationService>().entries;
    while (list.size() > 0) list.remove(list.snapshot().front().dbus_id);

    ASSERT_TRUE(send(app_, "one", std::nullopt, "p1", std::nullopt, c.first_tag).status.ok());
    ASSERT_TRUE(send(app_, "two", std::nullopt, "p2", std::nullopt, c.second_tag).status.ok());
    auto calls = notifies();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(u32(calls[0].args[1].get()), 0u);
    EXPECT_EQ(u32(calls[1].args[1].get()), c.replaces ? 1u : 0u);

    auto now = entries();
    ASSERT_EQ(now.size(), c.replaces ? 1u : 2u);
    EXPECT_EQ(now.back().dbus_id, 1u + (c.replaces ? 0u : 1u));
    EXPECT_EQ(now.back().page_id, "p2");
    EXPECT_EQ(now.back().tag, c.kept_tag);
  }
}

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

TEST_F(WithService, ASecondServiceIsDropped) {
  NotificationService* first = app_.try_state<NotificationService>();
  connect_quietly(app_);
  EXPECT_EQ(app_.try_state<NotificationService>(), first);
}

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
  while (stream->pending() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(g_dbus_connection_close_sync(service.connection.get(), nullptr, nullptr));

  const auto start = std::chrono::steady_clock::now();
  EXPECT_NE(stream->next(std::chrono::seconds(5)), nullptr);  // what came before still reads
  EXPECT_EQ(stream->next(std::chrono::seconds(5)), nullptr);
  EXPECT_TRUE(stream->ended());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

  // A closed connection is a failed call: the fallback shows it.
  Sent sent = send(app_, "after close");
  EXPECT_TRUE(sent.status.ok());
  EXPECT_EQ(test_bus::lines(sent.stderr_text).size(), 1u) << sent.stderr_text;
}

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

TEST_F(WithService, ManyThreadsKeepTheListWhole) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < 15; ++i)
        EXPECT_TRUE(
            send_notification(app_, "x", std::nullopt, std::nullopt, std::nullopt, "tag" + std::to_string((t + i) % 3))
                .ok());
    });
  for (auto& t : threads) t.join();
  auto list = entries();
  EXPECT_GE(list.size(), 3u);
  EXPECT_LE(list.size(), 60u);
  std::set<uint32_t> seen;
  for (const auto& e : list) EXPECT_TRUE(seen.insert(e.dbus_id).second) << e.dbus_id;
}

TEST(WithoutService, OneLineAndTheFallbacksError) {
  ASSERT_FALSE(test_bus::name_has_owner(test_bus::kNotifications));
  shell::App app = make_app();
  connect_quietly(app);

  Sent sent = send(app, "Hello", "World", "page", "/chat", "tag");
  ASSERT_FALSE(sent.status.ok());
  auto lines = test_bus::lines(sent.stderr_text);
  ASSERT_EQ(lines.size(), 1u) << sent.stderr_text;
  EXPECT_EQ(lines[0].rfind(kFailedPrefix, 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("ServiceUnknown"), std::string::npos) << lines[0];

  shell::notification::Notification record;
  record.title = "Hello";
  shell::Status direct = app.state<shell::notification::Notifier>().show(record);
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(sent.status.error().text, direct.error().text);
  EXPECT_EQ(app.state<NotificationService>().entries->size(), 0u);
}

TEST(HungService, GivesUpAfterFiveSecondsAndFallsBack) {
  auto service = test_bus::Service::hung();
  shell::App app = make_app();
  connect_quietly(app);

  const auto start = std::chrono::steady_clock::now();
  Sent sent = send(app, "Hello", "World", "page", "/chat", "tag");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(4500));
  EXPECT_LT(took, std::chrono::milliseconds(7000));
  // The service answers the fallback's call.
  EXPECT_TRUE(sent.status.ok()) << sent.status.error().text;
  auto lines = test_bus::lines(sent.stderr_text);
  ASSERT_EQ(lines.size(), 1u) << sent.stderr_text;
  EXPECT_EQ(lines[0], kFailedPrefix + "Timeout was reached");
  EXPECT_EQ(app.state<NotificationService>().entries->size(), 0u);
}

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
