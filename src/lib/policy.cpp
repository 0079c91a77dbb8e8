#include "lib/policy.h"

#include "lib/links.h"
#include "rules/labels.h"

#include <utility>

namespace sorvanta_lib {

void reset_ready_on_page_load(const shell::App& app, const shell::PageLoadEvent& event) {
  using Kind = shell::PageLoadEvent::Kind;
  ShellState& state = app.state<ShellState>();
  switch (event.kind) {
    case Kind::Started: {
      bool was_ready = state.ready.with([](bool& ready) { return std::exchange(ready, false); });
      // A load that replaces one still in flight keeps what the first one found.
      if (was_ready) state.ready_before_load.set(true);
      return;
    }
    case Kind::Committed:
      // A handshake of the outgoing document during the load does not count for the new one.
      state.ready.set(false);
      state.ready_before_load.set(false);
      return;
    case Kind::Finished: state.ready_before_load.set(false); return;
    case Kind::Abandoned: {
      bool was_ready = state.ready_before_load.with([](bool& r) { return std::exchange(r, false); });
      if (!was_ready) return;
      state.ready.set(true);
      // Without the window the links stay queued, as deliver_link would keep them.
      auto window = app.find_window(MAIN_WINDOW);
      if (!window) return;
      std::vector<std::string> links =
          state.pending_links.with([](std::vector<std::string>& queued) { return std::exchange(queued, {}); });
      for (const std::string& link : links) (void)window->eval(deliver_script(link));
      return;
    }
  }
}

namespace {

void load_in_main_window(const shell::App& app, const std::string& url) {
  if (auto window = app.find_window(MAIN_WINDOW)) (void)window->navigate(url);
}

// The flag and the filter that follows it, together.
void set_sign_on(const shell::App& app, ShellState& state, bool active) {
  state.sso_active.set(active);
  if (auto window = app.find_window(MAIN_WINDOW)) (void)window->set_content_filter(navigation_filter(active));
}

}  // namespace

shell::NavigationVerdict navigation_policy(const shell::App& app, const shell::NavigationRequest& request) {
  auto url = shell::url::url_parse(request.url);
  if (!url) return shell::NavigationVerdict::Refuse;
  ShellState& state = app.state<ShellState>();
  GuardedNavigation g = decide_guarded_navigation(*url, policy_inputs(app.state<Endpoints>()), state.sso_active.get(),
                                                  request.stage, request.user_gesture);
  if (g.sso_active) set_sign_on(app, state, *g.sso_active);
  switch (g.then) {
    case GuardedNavigation::Then::Nothing: break;
    case GuardedNavigation::Then::OpenInBrowser: open_in_browser(app, g.target); break;
    case GuardedNavigation::Then::LoadSignInPage: load_in_main_window(app, g.target); break;
  }
  return g.verdict;
}

std::vector<shell::ContentFilter> navigation_filters(const Endpoints& endpoints) {
  PolicyInputs in = policy_inputs(endpoints);
  return {{NAVIGATION_FILTER, navigation_filter_rules(in, false)}, {SIGN_ON_FILTER, navigation_filter_rules(in, true)}};
}

void new_window_policy(const shell::App& app, const std::string& url_text) {
  auto url = shell::url::url_parse(url_text);
  if (!url) return;
  NewWindowDecision decision = decide_new_window(*url, policy_inputs(app.state<Endpoints>()));
  switch (decision.action) {
    case NewWindowDecision::Action::DeliverLink: deliver_link(app, decision.target); return;
    case NewWindowDecision::Action::LoadInMainWindow: load_in_main_window(app, decision.target); return;
    case NewWindowDecision::Action::OpenInBrowser: open_in_browser(app, decision.target); return;
  }
}

}  // namespace sorvanta_lib

#include "shell/opener.h"

namespace sorvanta_lib {

void open_in_browser(const shell::App& app, const std::string& url) {
  // The line comes when the open has failed or its time is up; nothing waits for it.
  app.state<shell::OpenerState>().open(url, [url](shell::Status opened) {
    if (!opened) shell::stderr_print("sorvanta: could not open " + url + ": " + opened.error().text);
  });
}

}  // namespace sorvanta_lib
