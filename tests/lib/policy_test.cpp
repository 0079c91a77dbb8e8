// What the navigation and new-window hooks do to the shared state.
#include "lib/policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/state.h"

namespace {

// The hooks over a registry without a display: what they do to the shared state.
shell::App policy_app() {
  shell::App app = shell::App::headless();
  app.manage(std::make_shared<sorvanta_lib::ShellState>());
  app.manage(std::make_shared<sorvanta_lib::Endpoints>(
      sorvanta_lib::make_endpoints("https://app.sorvanta.example", "api.sorvanta.example")));
  return app;
}

TEST(Hooks, PageLoadStartClearsReady) {
  shell::App app = policy_app();
  auto& state = app.state<sorvanta_lib::ShellState>();
  state.ready.set(true);
  sorvanta_lib::reset_ready_on_page_load(app, {shell::PageLoadEvent::Kind::Finished, "https://app.sorvanta.example/"});
  EXPECT_TRUE(state.ready.get());
  sorvanta_lib::reset_ready_on_page_load(app, {shell::PageLoadEvent::Kind::Started, "https://app.sorvanta.example/"});
  EXPECT_FALSE(state.ready.get());
}

TEST(Hooks, ALoadThatLeavesTheOldDocumentGivesBackItsReadinessAndQueuedLinks) {
  using Kind = shell::PageLoadEvent::Kind;
  shell::App app = policy_app();
  auto& state = app.state<sorvanta_lib::ShellState>();
  const std::string url = "https://app.sorvanta.example/dashboard";

  // Refused at its response, or a download: the ready page gets its flag back.
  state.ready.set(true);
  sorvanta_lib::reset_ready_on_page_load(app, {Kind::Started, url});
  EXPECT_FALSE(state.ready.get());
  state.pending_links.set({"sorvanta://chat/1"});
  sorvanta_lib::reset_ready_on_page_load(app, {Kind::Abandoned, url});
  EXPECT_TRUE(state.ready.get());
  // Without a main window to hand them to, the links stay queued.
  EXPECT_EQ(state.pending_links.get(), std::vector<std::string>{"sorvanta://chat/1"});

  // A second start while the first is in flight keeps what the first one found.
  sorvanta_lib::reset_ready_on_page_load(app, {Kind::Started, url});
  sorvanta_lib::reset_ready_on_page_load(app, {Kind::Started, url});
  sorvanta_lib::reset_ready_on_page_load(app, {Kind::Abandoned, url});
  EXPECT_TRUE(state.ready.get());

  // A page that was not ready stays so: its own handshake is still to come.
  state.ready.set(false);
  sorvanta_lib::reset_ready_on_page_load(app, {Kind::Started, url});
  sorvanta_lib::reset_ready_on_page_load(app, {Kind::Abandoned, url});
  EXPECT_FALSE(state.ready.get());

  // A new document waits for its own handshake, even when the old one answered during the load.
  state.ready.set(true);
  sorvanta_lib::reset_ready_on_page_load(app, {Kind::Started, url});
  state.ready.set(true);
  sorvanta_lib::reset_ready_on_page_load(app, {Kind::Committed, url});
  EXPECT_FALSE(state.ready.get());
  sorvanta_lib::reset_ready_on_page_load(app, {Kind::Finished, url});
  EXPECT_FALSE(state.ready.get());
  sorvanta_lib::reset_ready_on_page_load(app, {Kind::Abandoned, url});
  EXPECT_FALSE(state.ready.get());
}

shell::NavigationVerdict navigate(const shell::App& app, const char* url, shell::NavigationRequest::Stage stage) {
  return sorvanta_lib::navigation_policy(app, {stage, url, false});
}

TEST(Hooks, OnlyTheMainDocumentMovesTheSignOnFlag) {
  using Stage = shell::NavigationRequest::Stage;
  shell::App app = policy_app();
  auto& state = app.state<sorvanta_lib::ShellState>();
  // A frame's start of a sign-on path changes nothing.
  EXPECT_EQ(navigate(app, "https://api.sorvanta.example/sso/start", Stage::Start), shell::NavigationVerdict::Allow);
  EXPECT_FALSE(state.sso_active.get());
  EXPECT_EQ(navigate(app, "https://api.sorvanta.example/sso/start", Stage::MainDocumentRequest),
            shell::NavigationVerdict::Allow);
  EXPECT_TRUE(state.sso_active.get());
  EXPECT_EQ(navigate(app, "https://idp.example/login", Stage::MainDocumentRedirect), shell::NavigationVerdict::Allow);
  EXPECT_EQ(navigate(app, "https://docs.sorvanta.example/x", Stage::MainDocumentResponse),
            shell::NavigationVerdict::Allow);
  EXPECT_EQ(navigate(app, "https://app.sorvanta.example/", Stage::Start), shell::NavigationVerdict::Allow);
  EXPECT_TRUE(state.sso_active.get());
  EXPECT_EQ(navigate(app, "https://app.sorvanta.example/", Stage::MainDocumentRedirect),
            shell::NavigationVerdict::Allow);
  EXPECT_FALSE(state.sso_active.get());
}

TEST(Hooks, TextThatDoesNotParseIsRefused) {
  shell::App app = policy_app();
  app.state<sorvanta_lib::ShellState>().sso_active.set(true);
  for (const char* text : {"", "https://exa mple.com/", "http://[::1/"})
    EXPECT_EQ(navigate(app, text, shell::NavigationRequest::Stage::MainDocumentResponse),
              shell::NavigationVerdict::Refuse);
  EXPECT_TRUE(app.state<sorvanta_lib::ShellState>().sso_active.get());
  // Nothing to open and no state needed: these return before any lookup.
  sorvanta_lib::new_window_policy(app, "not a url");
}

}  // namespace
