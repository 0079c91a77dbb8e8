// The page commands that need no window.
#include <gtest/gtest.h>

#include "invoke_answer.h"
#include "lib/commands.h"
#include "rules/state.h"

namespace {

using shell::Json;

using test_support::Answer;
using test_support::call;

TEST(Commands, NamesAreExact) {
  shell::App app = shell::App::headless();
  app.manage(std::make_shared<sorvanta_lib::ShellState>());
  for (const char* name : {"Notify", "notify ", "bridge-ready", "", "quit"}) {
    Answer a;
    auto inv = call(app, name, Json::object(), a);
    EXPECT_FALSE(sorvanta_lib::command_dispatcher(*inv)) << name;
    EXPECT_EQ(a.count, 0);
    inv->resolve();
  }
}

TEST(Commands, BridgeReadyHandsOverTheQueue) {
  shell::App app = shell::App::headless();
  auto state = std::make_shared<sorvanta_lib::ShellState>();
  app.manage(state);
  state->pending_links.set({"sorvanta://a", "sorvanta://b", "sorvanta://a"});
  for (Json expected : {Json::array({"sorvanta://a", "sorvanta://b", "sorvanta://a"}), Json::array()}) {
    Answer a;
    auto inv = call(app, "bridge_ready", Json::object(), a);
    EXPECT_TRUE(sorvanta_lib::command_dispatcher(*inv));
    EXPECT_EQ(a.count, 1);
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.value, expected);
    EXPECT_TRUE(state->ready.get());
    EXPECT_TRUE(state->pending_links.get().empty());
  }
}

TEST(Commands, UnreadCountIsStoredAndValidated) {
  shell::App app = shell::App::headless();
  auto state = std::make_shared<sorvanta_lib::ShellState>();
  app.manage(state);
  struct Step {
    const char* args;
    bool ok;
    uint32_t stored;
  } steps[] = {
      {R"({"count":0})", true, 0},
      {R"({"count":5})", true, 5},
      {R"({"count":5})", true, 5},
      {R"({"count":-1})", false, 5},
      {R"({"count":2.5})", false, 5},
      {R"({"count":4294967296})", false, 5},
      {R"({"count":"3"})", false, 5},
      {R"({"count":null})", false, 5},
      {R"({})", false, 5},
      {R"({"count":4294967295})", true, 4294967295u},
      {R"({"count":0})", true, 0},
  };
  for (const Step& s : steps) {
    Answer a;
    auto inv = call(app, "set_unread_count", Json::parse(s.args), a);
    EXPECT_TRUE(sorvanta_lib::command_dispatcher(*inv));
    EXPECT_EQ(a.count, 1);
    EXPECT_EQ(a.ok, s.ok) << s.args;
    if (s.ok) {
      EXPECT_TRUE(a.value.is_null());
    }
    EXPECT_EQ(state->unread_count.get(), s.stored) << s.args;
  }
}

TEST(Commands, TooltipTexts) {
  EXPECT_EQ(sorvanta_lib::unread_tooltip(0), "Sorvanta");
  EXPECT_EQ(sorvanta_lib::unread_tooltip(1), "Sorvanta: 1 unread conversation");
  EXPECT_EQ(sorvanta_lib::unread_tooltip(2), "Sorvanta: 2 unread conversations");
  EXPECT_EQ(sorvanta_lib::unread_tooltip(1000000), "Sorvanta: 1000000 unread conversations");
  EXPECT_EQ(sorvanta_lib::unread_tooltip(4294967295u), "Sorvanta: 4294967295 unread conversations");
}

TEST(Commands, ExternalLinks) {
  struct Case {
    const char* in;
    const char* out;  // the URL to open, or the error text
    bool ok;
  } cases[] = {
      {"https://example.com/a?b#c", "https://example.com/a?b#c", true},
      {"HTTPS://Example.COM", "https://example.com/", true},
      {"http://example.com", "http://example.com/", true},
      {"mailto:someone@example.org", "mailto:someone@example.org", true},
      {"file:///etc/passwd", "unsupported link", false},
      {"javascript:alert(1)", "unsupported link", false},
      {"data:text/html,x", "unsupported link", false},
      {"sorvanta://chat/1", "unsupported link", false},
      {"ftp://files.example/", "unsupported link", false},
  };
  for (const Case& c : cases) {
    auto r = sorvanta_lib::external_link(c.in);
    ASSERT_EQ(r.ok(), c.ok) << c.in;
    EXPECT_EQ(c.ok ? r.value() : r.error().text, c.out) << c.in;
  }
  for (const char* not_absolute : {"help", "/help", ""}) {
    auto r = sorvanta_lib::external_link(not_absolute);
    ASSERT_FALSE(r.ok()) << not_absolute;
    EXPECT_NE(r.error().text, "unsupported link");
    EXPECT_FALSE(r.error().text.empty());
  }
}

}  // namespace
