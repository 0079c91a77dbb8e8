// The core's command permissions: how patterns match and how capabilities resolve.
#include <gtest/gtest.h>

#include "core/acl.h"
#include "core/json.h"

namespace {

using shell::Json;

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

// One command, notify, has one permission allowing it and another denying it. A local caller in
// window main falls under both capabilities, and the denial wins.
TEST(Permissions, DenialWinsAndBadCapabilitiesFail) {
  // A manifest of one command, as a program gives the core.
  shell::acl::Registry registry;
  registry["app"].permissions = {{"allow-notify", {"notify"}, {}}, {"deny-notify", {}, {"notify"}}};
  auto cap = [](const char* text) { return shell::acl::capability_from_json(Json::parse(text)); };
  auto allow = cap(R"({"identifier":"a","local":true,"windows":["main"],"permissions":["allow-notify"]})");
  auto deny = cap(R"({"identifier":"d","local":true,"windows":["*"],"permissions":["deny-notify"]})");
  ASSERT_TRUE(allow.ok() && deny.ok());
  auto resolved = shell::acl::resolve(registry, "app", {allow.value(), deny.value()});
  ASSERT_TRUE(resolved.ok());
  shell::acl::Caller local;
  local.local = true;
  local.window = "main";
  EXPECT_FALSE(shell::acl::is_allowed(resolved.value(), "notify", local));

  // These are refused: no identifier, no scope, local together with a remote block, a non-boolean
  // local, and a non-string window.
  for (const char* bad : {R"({"local":true})", R"({"identifier":"x"})",
                          R"({"identifier":"x","local":true,"remote":{"urls":["https://a/*"]}})",
                          R"({"identifier":"x","local":"yes"})", R"({"identifier":"x","local":true,"windows":[1]})"})
    EXPECT_FALSE(cap(bad).ok()) << bad;
  // A capability that parses can still fail resolution when it names a permission the registry
  // does not have.
  auto unknown = cap(R"({"identifier":"u","local":true,"windows":["main"],"permissions":["allow-everything"]})");
  ASSERT_TRUE(unknown.ok());
  EXPECT_FALSE(shell::acl::resolve(registry, "app", {unknown.value()}).ok());
}

}  // namespace
