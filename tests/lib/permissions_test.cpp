// The program's command permissions as resolved at start-up from its compiled-in capabilities.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string_view>
#include <vector>

#include "core/acl.h"
#include "lib/config.h"
#include "sorvanta/build_config.h"

namespace {

using shell::Json;

// A URL of this build's deployment: {app} is the web app's host ({APP} in capitals), {api} the
// API host, {web} the maker's web domain.
std::string at(std::string text) {
  // An upper-case copy of the app host is built for the case that expects a host written in
  // capitals to still match.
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

const shell::acl::Resolved& table() {
  // The context is built once, on the first call, and held static so the returned reference to its
  // resolved table stays valid for the whole process.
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
  // Each grant is recorded as its remote URL pattern or as local. bridge_ready and open_external
  // are expected with three grants and the other commands with two; each grant is bound to window
  // main and to no webview.
  for (auto& [command, grants] : table().allowed) {
    for (const shell::acl::Grant& g : grants) {
      actual[command].push_back(g.remote ? g.remote->text() : "local");
      ASSERT_EQ(g.windows.size(), 1u);
      EXPECT_EQ(g.windows[0].text(), "main");
      EXPECT_TRUE(g.webviews.empty());
    }
  }
  EXPECT_EQ(actual, expected);
  // The resolved table has no deny entries for any command.
  EXPECT_TRUE(table().denied.empty());

  // Ten permissions of our own, an allow and a deny for each command.
  auto registry = sorvanta_lib::permission_registry();
  std::vector<std::string> ids;
  // The identifiers are expected in sorted order, with every allow entry before every deny entry.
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
    // The window and webview labels are the same, and a null URL makes the caller a local page
    // with no URL set.
    caller.window = caller.webview = c.window;
    caller.local = c.url == nullptr;
    const std::string url = c.url ? at(c.url) : "local";
    if (c.url) {
      auto parsed = shell::url::url_parse(url);
      ASSERT_TRUE(parsed.ok()) << url;
      caller.url = parsed.value();
    }
    // Port 443, the default for https, matches the app pattern, while port 8443, http, wss, a
    // subdomain, a longer host that merely starts with the app host, the maker's domains and the
    // API host are refused. Command names must match exactly, so Notify and "notify " fail, and a
    // window labelled settings is refused even on the app's own origin.
    EXPECT_EQ(shell::acl::is_allowed(table(), c.command, caller), c.allowed)
        << url << " " << c.window << " " << c.command;
  }
}

}  // namespace
