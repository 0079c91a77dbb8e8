// Command permissions as resolved at start-up, and argument reading. They read
// the program's compiled-in capabilities and the shell's invoke, so the
// program library is linked, but what they check is the core's resolution.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string_view>
#include <vector>

#include "core/acl.h"
#include "invoke_answer.h"
#include "lib/config.h"
#include "shell/ipc.h"
#include "sorvanta/build_config.h"

namespace {

using shell::Json;

// A URL of this build's deployment: {app} is the web app's host ({APP} in capitals), {api} the
// API host, {web} the maker's web domain.
std::string at(std::string text) {
  std::string app_upper = sorvanta_build::APP_HOST;
  for (char& ch : app_upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  const std::pair<const char*, std::string> names[] = {
      {"{app}", sorvanta_build::APP_HOST},
      {"{APP}", app_upper},
      {"{api}", sorvanta_build::API_HOST},
      {"{web}", sorvanta_build::WEB_DOMAIN},
  };
  for (const auto& [name, value] : names)
    for (std::size_t pos = text.find(name); pos != std::string::npos; pos = text.find(name, pos + value.size()))
      text.replace(pos, std::string_view(name).size(), value);
  return text;
}

using test_support::Answer;
using test_support::call;

const shell::acl::Resolved& table() {
  static shell::Context context = sorvanta_lib::build_context(sorvanta_lib::embedded_assets());
  return *context.acl;
}

TEST(Permissions, ResolvedTable) {
  const std::string app_pattern = at("https://{app}/*");
  std::map<std::string, std::vector<std::string>> expected = {
      {"bridge_ready", {"local", app_pattern, "local"}},  {"notify", {"local", app_pattern}},
      {"open_external", {"local", app_pattern, "local"}}, {"quit_app", {"local", app_pattern}},
      {"set_unread_count", {"local", app_pattern}},
  };
  std::map<std::string, std::vector<std::string>> actual;
  for (auto& [command, grants] : table().allowed) {
    for (const shell::acl::Grant& g : grants) {
      actual[command].push_back(g.remote ? g.remote->text() : "local");
      ASSERT_EQ(g.windows.size(), 1u);
      EXPECT_EQ(g.windows[0].text(), "main");
      EXPECT_TRUE(g.webviews.empty());
    }
  }
  EXPECT_EQ(actual, expected);
  EXPECT_TRUE(table().denied.empty());

  // Ten permissions of our own, an allow and a deny for each command.
  auto registry = sorvanta_lib::permission_registry();
  std::vector<std::string> ids;
  for (auto& p : registry.at(sorvanta_lib::APP_MANIFEST).permissions) ids.push_back(p.identifier);
  EXPECT_EQ(
      ids, (std::vector<std::string>{"allow-bridge-ready", "allow-notify", "allow-open-external", "allow-quit-app",
                                     "allow-set-unread-count", "deny-bridge-ready", "deny-notify", "deny-open-external",
                                     "deny-quit-app", "deny-set-unread-count"}));
}

TEST(Permissions, WhoMayCall) {
  struct Case {
    const char* url;  // null: a local page of the shell
    const char* window;
    const char* command;
    bool allowed;
  } cases[] = {
      {"https://{app}/dashboard", "main", "notify", true},
      {"https://{app}/", "main", "quit_app", true},
      {"https://{app}/a/b?c=d#e", "main", "set_unread_count", true},
      {"https://{app}/*draft", "main", "notify", true},
      {"https://{app}/a*", "main", "notify", true},
      {"https://{app}/*", "main", "notify", true},
      {"https://{app}:443/x", "main", "open_external", true},
      {"https://{APP}/x", "main", "bridge_ready", true},
      {nullptr, "main", "quit_app", true},
      {nullptr, "main", "notify", true},
      {nullptr, "main", "bridge_ready", true},
      {nullptr, "main", "open_external", true},
      {nullptr, "main", "set_unread_count", true},
      {nullptr, "main", "plugin:opener|open_url", false},
      {nullptr, "main", "Quit_app", false},
      {"http://{app}/dashboard", "main", "notify", false},
      {"https://{app}:8443/dashboard", "main", "notify", false},
      {"https://sub.{app}/", "main", "notify", false},
      {"https://{app}.evil.example/", "main", "notify", false},
      {"https://{web}/", "main", "notify", false},
      {"https://www.{web}/pricing", "main", "bridge_ready", false},
      {"https://docs.{web}/", "main", "open_external", false},
      {"https://{api}/sso/start", "main", "notify", false},
      {"https://idp.example/login", "main", "notify", false},
      {"wss://{app}/", "main", "notify", false},
      {"https://{app}/dashboard", "settings", "notify", false},
      {nullptr, "other", "quit_app", false},
      {"https://{app}/dashboard", "main", "Notify", false},
      {"https://{app}/dashboard", "main", "notify ", false},
      {"https://{app}/dashboard", "main", "plugin:opener|open_url", false},
  };
  for (const Case& c : cases) {
    shell::acl::Caller caller;
    caller.window = caller.webview = c.window;
    caller.local = c.url == nullptr;
    const std::string url = c.url ? at(c.url) : "local";
    if (c.url) {
      auto parsed = shell::url::url_parse(url);
      ASSERT_TRUE(parsed.ok()) << url;
      caller.url = parsed.value();
    }
    EXPECT_EQ(shell::acl::is_allowed(table(), c.command, caller), c.allowed)
        << url << " " << c.window << " " << c.command;
  }
}

TEST(Permissions, GlobsTakeStarsAndQuestionMarksInTheText) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  } cases[] = {
      {"/*", "/*draft", true}, {"/*", "/*", true},       {"/*", "/", true},        {"/*", "", false},
      {"*", "", true},         {"*", "***", true},       {"a*b", "a*b", true},     {"a*b", "a**b", true},
      {"a*b", "a*bc", false},  {"a*b*c", "a*b*c", true}, {"a*b*c", "abxbc", true}, {"a*b*c", "ab*c*", false},
      {"?", "*", true},        {"?", "?", true},         {"?", "", false},         {"*?", "*", true},
      {"m*n", "main", true},   {"main", "main*", false}, {"main", "mai*", false},
  };
  for (const Case& c : cases) {
    auto glob = shell::acl::Glob::compile(c.pattern);
    ASSERT_TRUE(glob.ok()) << c.pattern;
    EXPECT_EQ(glob.value().matches(c.text), c.matches) << c.pattern << " against " << c.text;
  }
}

TEST(Permissions, DenialWinsAndBadCapabilitiesFail) {
  shell::acl::Registry registry = sorvanta_lib::permission_registry();
  auto cap = [](const char* text) { return shell::acl::capability_from_json(Json::parse(text)); };
  auto allow = cap(R"({"identifier":"a","local":true,"windows":["main"],"permissions":["allow-notify"]})");
  auto deny = cap(R"({"identifier":"d","local":true,"windows":["*"],"permissions":["deny-notify"]})");
  ASSERT_TRUE(allow.ok() && deny.ok());
  auto resolved = shell::acl::resolve(registry, sorvanta_lib::APP_MANIFEST, {allow.value(), deny.value()});
  ASSERT_TRUE(resolved.ok());
  shell::acl::Caller local;
  local.local = true;
  local.window = "main";
  EXPECT_FALSE(shell::acl::is_allowed(resolved.value(), "notify", local));

  for (const char* bad : {R"({"local":true})", R"({"identifier":"x"})",
                          R"({"identifier":"x","local":true,"remote":{"urls":["https://a/*"]}})",
                          R"({"identifier":"x","local":"yes"})", R"({"identifier":"x","local":true,"windows":[1]})"})
    EXPECT_FALSE(cap(bad).ok()) << bad;
  auto unknown = cap(R"({"identifier":"u","local":true,"windows":["main"],"permissions":["allow-everything"]})");
  ASSERT_TRUE(unknown.ok());
  EXPECT_FALSE(shell::acl::resolve(registry, sorvanta_lib::APP_MANIFEST, {unknown.value()}).ok());
}

TEST(Arguments, EveryKind) {
  shell::App app = shell::App::headless();
  Answer a;
  auto inv = call(app, "c", Json::parse(R"({"t":"","n":null,"s":"x","i":7,"f":2.5,"neg":-1,"big":4294967296,
      "max":4294967295,"zero":0,"txt":"3","exp":1e3,"arr":[1],"obj":{}})"),
                  a);
  EXPECT_EQ(inv->arg_text("t").value(), "");
  EXPECT_FALSE(inv->arg_text("n").ok());
  EXPECT_FALSE(inv->arg_text("missing").ok());
  EXPECT_FALSE(inv->arg_text("i").ok());
  EXPECT_EQ(inv->arg_optional_text("missing").value(), std::nullopt);
  EXPECT_EQ(inv->arg_optional_text("n").value(), std::nullopt);
  EXPECT_EQ(inv->arg_optional_text("t").value(), std::optional<std::string>(""));
  EXPECT_FALSE(inv->arg_optional_text("arr").ok());
  EXPECT_EQ(inv->arg_u32("i").value(), 7u);
  EXPECT_EQ(inv->arg_u32("zero").value(), 0u);
  EXPECT_EQ(inv->arg_u32("max").value(), 4294967295u);
  for (const char* bad : {"f", "neg", "big", "txt", "exp", "arr", "obj", "n", "missing"}) {
    auto r = inv->arg_u32(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_NE(r.error().text.find(bad), std::string::npos) << r.error().text;
    EXPECT_NE(r.error().text.find("`c`"), std::string::npos) << r.error().text;
  }
  inv.reset();
  EXPECT_EQ(a.count, 1) << "an unanswered call is answered when dropped";
  EXPECT_FALSE(a.ok);
}

}  // namespace
