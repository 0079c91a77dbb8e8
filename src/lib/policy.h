// Webview hooks of the main window: what a page load, a navigation and a
// new-window request do.
#pragma once

#include <string>
#include <vector>

#include "rules/policy_rules.h"
#include "rules/state.h"
#include "shell/app.h"
#include "shell/content_filter.h"
#include "shell/window.h"

namespace sorvanta_lib {

// Every new document repeats the page handshake before it gets links again;
// a load that leaves the old document in place gives it back its readiness
// and the links that were queued meanwhile.
void reset_ready_on_page_load(const shell::App& app, const shell::PageLoadEvent& event);

// The navigation hook: what the policy refuses is acted on only when it is the main
// document's, so a frame keeps its own loads and never opens anything, and only the
// main document moves the sign-on flag (and with it the window's filter). A text that
// does not parse is refused.
shell::NavigationVerdict navigation_policy(const shell::App& app, const shell::NavigationRequest& request);

// The window's content filters, the first for the flag's value at start.
std::vector<shell::ContentFilter> navigation_filters(const Endpoints& endpoints);

// The window shell refuses the window itself; this decides where the target goes instead.
void new_window_policy(const shell::App& app, const std::string& url);

}  // namespace sorvanta_lib

namespace sorvanta_lib {

// Opens a URL with the desktop's default handler; a failure is one line on standard error.
void open_in_browser(const shell::App& app, const std::string& url);

}  // namespace sorvanta_lib
