// Where a navigation or a new window of the main webview goes, decided over
// plain values: the hooks in lib/policy.h gather them and carry the answer out.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/url/url.h"
#include "core/webview_events.h"
#include "rules/state.h"
#include "sorvanta/build_config.h"

namespace sorvanta_lib {

// Domains whose pages may load in the main window as an embedded checkout.
inline constexpr std::array<std::string_view, 1> EMBEDDED_HOST_SUFFIXES = {sorvanta_build::CHECKOUT_DOMAIN};

// The host is the domain itself or one of its subdomains, not merely a name
// that ends in the same letters.
bool host_in_domain(std::string_view host, std::string_view domain);

// The host is an entry of the list (EMBEDDED_HOST_SUFFIXES, as policy_inputs gives it) or one of its subdomains.
bool is_embedded_host(std::string_view host, const std::vector<std::string>& suffixes);

// What the decisions read, as plain data so that they can be tried without a window.
struct PolicyInputs {
  std::string app_host;
  std::string api_host;
  std::string web_domain;
  std::vector<std::string> embedded_host_suffixes;
  // The web app's sign-in page, which replaces the maker's home page; empty when it cannot be made.
  std::string login_url;
};

PolicyInputs policy_inputs(const Endpoints& endpoints);

struct NavigationDecision {
  enum class Action { Allow, OpenInBrowser, RedirectToLogin };
  Action action;
  // The new value of the sign-on flag, when this navigation changes it.
  std::optional<bool> sso_active;
};

NavigationDecision decide_navigation(const shell::url::Url& url, const PolicyInputs& in, bool sso_active);

// The web app's sign-in page, which replaces the maker's bare home page.
shell::Result<shell::url::Url> login_url(const shell::url::Url& app_url);

struct NewWindowDecision {
  enum class Action { DeliverLink, LoadInMainWindow, OpenInBrowser };
  Action action;
  // The sorvanta: link for DeliverLink, else the URL's full text.
  std::string target;
};

// A page of the web app as an in-app link: path and query kept, fragment dropped.
std::string new_window_link(const shell::url::Url& url);

NewWindowDecision decide_new_window(const shell::url::Url& url, const PolicyInputs& in);

// What the webview does with a navigation at each step (frames' too at the start, the main
// document's alone after it), how a refusal is carried out, and how the sign-on flag moves.
struct GuardedNavigation {
  shell::NavigationVerdict verdict;
  enum class Then { Nothing, OpenInBrowser, LoadSignInPage } then = Then::Nothing;
  // The URL for the browser, or the sign-in page.
  std::string target;
  std::optional<bool> sso_active;
};

GuardedNavigation decide_guarded_navigation(const shell::url::Url& url, const PolicyInputs& in, bool sso_active,
                                            shell::NavigationRequest::Stage stage, bool user_gesture);

// The window's content filters, one for each value of the sign-on flag: the main document's
// web-page loads that the navigation policy refuses, stopped by WebKit before their request
// goes out, while frames load what they like.
inline constexpr const char* NAVIGATION_FILTER = "navigation";
inline constexpr const char* SIGN_ON_FILTER = "navigation-sign-on";
inline const char* navigation_filter(bool sso_active) { return sso_active ? SIGN_ON_FILTER : NAVIGATION_FILTER; }
// The filter's rules in WebKit's content-blocker form (a JSON list).
std::string navigation_filter_rules(const PolicyInputs& in, bool sso_active);

}  // namespace sorvanta_lib
