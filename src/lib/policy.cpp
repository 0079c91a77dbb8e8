#include "lib/policy.h"

#include "lib/labels.h"
#include "lib/links.h"

#include <utility>

namespace sorvanta_lib {

namespace {

constexpr std::string_view SSO_PREFIX = "/sso/";

bool allowed_at_once(std::string_view scheme) {
  return scheme == shell::LOADER_SCHEME || scheme == "asset" || scheme == "about" || scheme == "data" ||
         scheme == "blob";
}

}  // namespace

bool host_in_domain(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

bool is_embedded_host(std::string_view host, const std::vector<std::string>& suffixes) {
  for (const std::string& suffix : suffixes)
    if (host_in_domain(host, suffix)) return true;
  return false;
}

bool is_embedded_host(std::string_view host) {
  for (std::string_view suffix : EMBEDDED_HOST_SUFFIXES)
    if (host_in_domain(host, suffix)) return true;
  return false;
}

PolicyInputs policy_inputs(const Endpoints& endpoints) {
  PolicyInputs in;
  in.app_host = endpoints.app_host;
  in.api_host = endpoints.api_host;
  in.web_domain = sorvanta_build::WEB_DOMAIN;
  for (std::string_view suffix : EMBEDDED_HOST_SUFFIXES) in.embedded_host_suffixes.emplace_back(suffix);
  return in;
}

NavigationDecision decide_navigation(const shell::url::Url& url, const PolicyInputs& in, bool sso_active) {
  using Action = NavigationDecision::Action;
  const std::string host = shell::url::url_host(url);
  const std::string path = url.path();

  // Before the scheme test: the home page never shows, whatever the scheme.
  if ((host == in.web_domain || host == "www." + in.web_domain) && (path.empty() || path == "/"))
    return {Action::RedirectToLogin, std::nullopt};

  const std::string_view scheme = url.scheme();
  if (allowed_at_once(scheme)) return {Action::Allow, std::nullopt};
  if (scheme != "http" && scheme != "https") return {Action::OpenInBrowser, std::nullopt};

  if (host == shell::LOADER_HOST) return {Action::Allow, std::nullopt};
  if (host == in.app_host || host == in.api_host || host_in_domain(host, in.web_domain)) {
    if (host == in.api_host && path.starts_with(SSO_PREFIX)) return {Action::Allow, true};
    if (host == in.app_host) return {Action::Allow, false};
    return {Action::Allow, std::nullopt};
  }
  if (is_embedded_host(host, in.embedded_host_suffixes)) return {Action::Allow, std::nullopt};
  // The identity provider's pages of a sign-on stay in the window.
  if (sso_active) return {Action::Allow, std::nullopt};
  return {Action::OpenInBrowser, std::nullopt};
}

shell::Result<shell::url::Url> login_url(const shell::url::Url& app_url) {
  return shell::url::url_parse("/login", &app_url);
}

std::string new_window_link(const shell::url::Url& url) {
  std::string link = std::string(sorvanta_build::SCHEME) + ":/" + url.path();
  // An empty query is still a query: its "?" stays.
  if (std::optional<std::string> query = url.query()) link += "?" + *query;
  return link;
}

NewWindowDecision decide_new_window(const shell::url::Url& url, const PolicyInputs& in) {
  using Action = NewWindowDecision::Action;
  const std::string host = shell::url::url_host(url);
  if (host == in.app_host) return {Action::DeliverLink, new_window_link(url)};
  // In the main window an API link, such as a file, reaches the download hook.
  if (host == in.api_host) return {Action::LoadInMainWindow, std::string(url.href())};
  return {Action::OpenInBrowser, std::string(url.href())};
}

GuardedNavigation decide_guarded_navigation(const shell::url::Url& url, const PolicyInputs& in, bool sso_active,
                                            shell::NavigationRequest::Stage stage, bool user_gesture) {
  using Verdict = shell::NavigationVerdict;
  NavigationDecision d = decide_navigation(url, in, sso_active);
  if (stage == shell::NavigationRequest::Stage::MainDocumentResponse) {
    // The start already applied the sign-on flag of what it allowed.
    if (d.action == NavigationDecision::Action::Allow) return {Verdict::Allow, false, std::nullopt};
    return {Verdict::Refuse, true, std::nullopt};
  }
  if (d.action == NavigationDecision::Action::Allow) return {Verdict::Allow, false, d.sso_active};
  // A web page answers, and only its answer tells the main document from a frame.
  if (url.scheme() == "http" || url.scheme() == "https") return {Verdict::AwaitResponse, false, std::nullopt};
  // Nothing answers these: as browsers do with external protocols, only a
  // person's gesture hands them to the desktop, so no script loops handlers.
  return {Verdict::Refuse, user_gesture, std::nullopt};
}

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
    case Kind::Finished:
      state.ready_before_load.set(false);
      return;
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

}  // namespace

bool navigation_policy(const shell::App& app, const std::string& url_text) {
  auto url = shell::url::url_parse(url_text);
  if (!url) return false;
  const Endpoints& endpoints = app.state<Endpoints>();
  ShellState& state = app.state<ShellState>();
  NavigationDecision decision = decide_navigation(*url, policy_inputs(endpoints), state.sso_active.get());
  switch (decision.action) {
    case NavigationDecision::Action::Allow:
      if (decision.sso_active) state.sso_active.set(*decision.sso_active);
      return true;
    case NavigationDecision::Action::OpenInBrowser:
      open_in_browser(app, std::string(url->href()));
      return false;
    case NavigationDecision::Action::RedirectToLogin:
      if (auto login = login_url(endpoints.app_url)) {
        (void)app.main_thread_send([app, target = std::string(login->href())] { load_in_main_window(app, target); });
      }
      return false;
  }
  return false;
}

shell::NavigationVerdict guarded_navigation_policy(const shell::App& app, const shell::NavigationRequest& request) {
  auto url = shell::url::url_parse(request.url);
  if (!url) return shell::NavigationVerdict::Refuse;
  ShellState& state = app.state<ShellState>();
  GuardedNavigation g = decide_guarded_navigation(*url, policy_inputs(app.state<Endpoints>()), state.sso_active.get(),
                                                  request.stage, request.user_gesture);
  if (g.sso_active) state.sso_active.set(*g.sso_active);
  if (g.carry_out) (void)navigation_policy(app, request.url);
  return g.verdict;
}

void new_window_policy(const shell::App& app, const std::string& url_text) {
  auto url = shell::url::url_parse(url_text);
  if (!url) return;
  NewWindowDecision decision = decide_new_window(*url, policy_inputs(app.state<Endpoints>()));
  switch (decision.action) {
    case NewWindowDecision::Action::DeliverLink:
      deliver_link(app, decision.target);
      return;
    case NewWindowDecision::Action::LoadInMainWindow:
      load_in_main_window(app, decision.target);
      return;
    case NewWindowDecision::Action::OpenInBrowser:
      open_in_browser(app, decision.target);
      return;
  }
}

}  // namespace sorvanta_lib

#include "shell/opener.h"

namespace sorvanta_lib {

void open_in_browser(const shell::App& app, const std::string& url) {
  (void)app.state<shell::OpenerState>();
  shell::Status opened = shell::open_with_default_handler(url);
  if (!opened) shell::stderr_print("sorvanta: could not open " + url + ": " + opened.error().text);
}

}  // namespace sorvanta_lib
