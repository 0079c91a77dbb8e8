#include "rules/policy_rules.h"

#include "core/json.h"
#include "sorvanta/build_config.h"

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

PolicyInputs policy_inputs(const Endpoints& endpoints) {
  PolicyInputs in;
  in.app_host = endpoints.app_host;
  in.api_host = endpoints.api_host;
  in.web_domain = sorvanta_build::WEB_DOMAIN;
  for (std::string_view suffix : EMBEDDED_HOST_SUFFIXES) in.embedded_host_suffixes.emplace_back(suffix);
  if (auto login = login_url(endpoints.app_url)) in.login_url = login->href();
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
  using Stage = shell::NavigationRequest::Stage;
  using Verdict = shell::NavigationVerdict;
  using Then = GuardedNavigation::Then;
  NavigationDecision d = decide_navigation(url, in, sso_active);
  // Only the main document's own load moves the sign-on flag: a frame's never does.
  if (d.action == NavigationDecision::Action::Allow)
    return {Verdict::Allow, Then::Nothing, {}, stage == Stage::Start ? std::nullopt : d.sso_active};

  GuardedNavigation refused{Verdict::Refuse, Then::OpenInBrowser, std::string(url.href()), std::nullopt};
  if (d.action == NavigationDecision::Action::RedirectToLogin) {
    refused.then = in.login_url.empty() ? Then::Nothing : Then::LoadSignInPage;
    refused.target = in.login_url;
  }
  if (url.scheme() != "http" && url.scheme() != "https") {
    // Nothing answers these: as browsers do with external protocols, only a person's
    // gesture hands them to the desktop, so no script loops handlers.
    if (!user_gesture) refused.then = Then::Nothing;
    return refused;
  }
  switch (stage) {
    case Stage::Start:
      // The filter stops the main document's request before it goes out; a frame's goes on.
      return {Verdict::AwaitResponse, Then::Nothing, {}, std::nullopt};
    case Stage::MainDocumentRequest:
      // On its way already (no filter in force): its response is refused.
      return {Verdict::AwaitResponse, Then::Nothing, {}, std::nullopt};
    case Stage::MainDocumentRedirect:
    case Stage::MainDocumentBlocked:
    case Stage::MainDocumentResponse: return refused;
  }
  return refused;
}

namespace {

// A host as a literal in WebKit's content-blocker expressions.
std::string literal(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view("\\.^$*+?()[]{}|/").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// The start of a web-page URL whose host is the given expression: the URL's user-info part
// (its last '@' ends it, and nothing before the host has a '/') and a port cannot stand in for it.
std::string web_url_of(const std::string& host) { return "^https?://([^/?#@]*@)?" + host + "(:[0-9]+)?/"; }

std::string in_domain(std::string_view domain) { return "([^/?#@:]+\\.)?" + literal(domain); }

shell::Json main_document_rule(const std::string& url_filter, const char* action) {
  shell::Json trigger = {{"url-filter", url_filter},
                         {"resource-type", shell::Json::array({"document"})},
                         {"load-context", shell::Json::array({"top-frame"})}};
  return {{"trigger", std::move(trigger)}, {"action", {{"type", action}}}};
}

}  // namespace

std::string navigation_filter_rules(const PolicyInputs& in, bool sso_active) {
  shell::Json rules = shell::Json::array();
  // Only web pages go out to the network; other schemes are refused at their start.
  // The filter's expressions have no alternatives: everything is stopped first, and
  // each rule after that lets one kind of host through again.
  if (!sso_active) {
    rules.push_back(main_document_rule("^https?://", "block"));
    for (std::string_view host :
         {std::string_view(shell::LOADER_HOST), std::string_view(in.app_host), std::string_view(in.api_host)})
      rules.push_back(main_document_rule(web_url_of(literal(host)), "ignore-previous-rules"));
    rules.push_back(main_document_rule(web_url_of(in_domain(in.web_domain)), "ignore-previous-rules"));
    for (const std::string& suffix : in.embedded_host_suffixes)
      rules.push_back(main_document_rule(web_url_of(in_domain(suffix)), "ignore-previous-rules"));
  }
  // The maker's home page never loads, sign-on or not: the sign-in page takes its place.
  rules.push_back(main_document_rule(web_url_of("(www\\.)?" + literal(in.web_domain)) + "([?#].*)?$", "block"));
  return shell::json_compact(rules);
}

}  // namespace sorvanta_lib
