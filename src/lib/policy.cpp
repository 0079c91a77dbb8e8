#include "lib/policy.h"

#include "lib/links.h"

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
  std::string link = "sorvanta:/" + url.path();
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

void reset_ready_on_page_load(const shell::App& app, const shell::PageLoadEvent& event) {
  if (event.kind == shell::PageLoadEvent::Kind::Started) app.state<ShellState>().ready.set(false);
}

namespace {

void load_in_main_window(const shell::App& app, const std::string& url) {
  if (auto window = app.find_window("main")) (void)window->navigate(url);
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
