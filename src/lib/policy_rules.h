// Where a navigation or a new window of the main webview goes, decided over
// plain values: the hooks in lib/policy.h gather them and carry the answer out.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/state.h"
#include "shell/url/url.h"
#include "shell/webview_events.h"
#include "sorvanta/build_config.h"

namespace sorvanta_lib {

// Domains whose pages may load in the main window as an embedded checkout.
inline constexpr std::array<std::string_view, 1> EMBEDDED_HOST_SUFFIXES = {sorvanta_build::CHECKOUT_DOMAIN};

// The host is the domain itself or one of its subdomains, not merely a name
// that ends in the same letters.
bool host_in_domain(std::string_view host, std::string_view domain);

bool is_embedded_host(std::string_view host, const std::vector<std::string>& suffixes);
bool is_embedded_host(std::string_view host);

// What the decisions read, as plain data so that they can be tried without a window.
struct PolicyInputs {
  std::string app_host;
  std::string api_host;
  std::string web_domain;
  std::vector<std::string> embedded_host_suffixes;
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

// What the webview does with a navigation, at its start (frames' included)
// and at the main document's response, and whether the policy's refusal is
// carried out (the browser, a desktop handler, the sign-in page).
struct GuardedNavigation {
  shell::NavigationVerdict verdict;
  bool carry_out = false;
  std::optional<bool> sso_active;
};

GuardedNavigation decide_guarded_navigation(const shell::url::Url& url, const PolicyInputs& in, bool sso_active,
                                            shell::NavigationRequest::Stage stage, bool user_gesture);

}  // namespace sorvanta_lib
