/*
 * Checks that initializing the notification plugin on a headless app stores a Notifier whose app
 * name is the context's product name, or the main binary's name when that is empty. It also checks
 * that show() sends each record as one Notify call on a test bus, with invalid UTF-8 and NUL made
 * valid. Without a notification service, show() fails with text naming the service it looked for.
 */
#include <gtest/gtest.h>

#include "shell/notification/notification.h"
#include "test_bus.h"

namespace {

using shell::notification::Notification;
using shell::notification::NotificationPlugin;
using shell::notification::Notifier;
using test_bus::str;

// The three UTF-8 bytes of U+FFFD, the replacement character the cases expect in place of a bad
// byte, a cut-off sequence or a NUL.
const std::string kFffd = "\xEF\xBF\xBD";

// The plugin object is dropped once initialize returns, so the tests rely only on what it left in
// the app.
shell::App app_with_plugin(std::string product_name, std::string binary_name = "sorvanta") {
  shell::Context context;
  context.product_name = std::move(product_name);
  context.main_binary_name = std::move(binary_name);
  shell::App app = shell::App::headless(context);
  NotificationPlugin plugin;
  // EXPECT, not ASSERT: gtest's fatal assertions only compile in functions returning void.
  EXPECT_TRUE(plugin.initialize(app, nullptr).ok());
  return app;
}

TEST(NotificationPlugin, IsNamedAndManagesANotifier) {
  shell::App app = app_with_plugin("Sorvanta");
  EXPECT_EQ(NotificationPlugin().name(), "notification");
  // Checked first so that a missing Notifier stops the test before the next line reads it.
  ASSERT_NE(app.try_state<Notifier>(), nullptr);
  EXPECT_EQ(app.state<Notifier>().app_name(), "Sorvanta");
}

TEST(NotificationPlugin, FallsBackToTheProgramsName) {
  shell::App app = app_with_plugin("");
  // An empty product name gives the binary name, here the default argument.
  EXPECT_EQ(app.state<Notifier>().app_name(), "sorvanta");
}

class NotifierOnBus : public ::testing::Test {
 protected:
  // app_ is built with the fixture, before SetUp starts the service, so the plugin's initialize
  // runs with no daemon there.
  void SetUp() override { service_ = test_bus::Service::notification_daemon(); }
  std::unique_ptr<test_bus::Service> service_;
  shell::App app_ = app_with_plugin("Sorvanta");
};

struct ShowCase {
  const char* name;
  std::optional<std::string> title, body;
  std::string summary_sent, body_sent;
};

TEST_F(NotifierOnBus, SendsTheRecordAsLibnotifyDoes) {
  // The NUL case uses the length-taking constructor; a plain literal would end at the NUL.
  const std::vector<ShowCase> cases = {
      {"title and body", "Hello", "World", "Hello", "World"},
      {"title only", "Hello", std::nullopt, "Hello", ""},
      {"nothing", std::nullopt, std::nullopt, "", ""},
      {"invalid UTF-8 made valid", std::string("a\xFF") + "b", std::string("\xC3"), "a" + kFffd + "b", kFffd},
      {"NUL made valid", std::string("a\0b", 3), std::string("\0", 1), "a" + kFffd + "b", kFffd},
  };
  const Notifier& notifier = app_.state<Notifier>();
  for (const auto& c : cases) {
    Notification record = notifier.new_notification();
    record.title = c.title;
    record.body = c.body;
    ASSERT_TRUE(notifier.show(record).ok()) << c.name;
  }
  // Calls are read after all shows, in order, so call i belongs to case i.
  auto calls = service_->calls("Notify");
  ASSERT_EQ(calls.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Of the eight Notify arguments, 0 is the app name, 3 the summary and 4 the body.
    ASSERT_EQ(calls[i].args.size(), 8u);
    EXPECT_EQ(str(calls[i].args[0].get()), "Sorvanta");
    EXPECT_EQ(str(calls[i].args[3].get()), cases[i].summary_sent);
    EXPECT_EQ(str(calls[i].args[4].get()), cases[i].body_sent);
  }
}

// No fixture here, so nothing answers on the bus, and the record is built directly.
TEST(NotifierWithoutService, ReportsLibnotifysError) {
  shell::App app = app_with_plugin("Sorvanta");
  Notification record;
  record.title = "Hello";
  shell::Status shown = app.state<Notifier>().show(record);
  ASSERT_FALSE(shown.ok());
  EXPECT_NE(shown.error().text.find("org.freedesktop.Notifications"), std::string::npos) << shown.error().text;
}

}  // namespace
