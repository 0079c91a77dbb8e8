#include "lib/policy_rules.h"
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

}  // namespace sorvanta_lib
