// Bringing the main window forward and handing links to the page.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/url/url.h"
#include "rules/links_rules.h"
#include "rules/state.h"
#include "shell/app.h"

namespace sorvanta_lib {

// Unminimizes, shows and focuses the window "main"; failures are ignored.
void focus_main_window(const shell::App& app);
// The same for the main window as a caller already found it; none: nothing.
void focus_window(shell::WebviewWindow* window);

// A rule's answer for the page, on the main window as found: the script
// evaluated in its page (an error is dropped), or the link queued.
void carry_out(ShellState& state, shell::WebviewWindow* window, const PageScript& action);
void carry_out(ShellState& state, shell::WebviewWindow* window, const QueuedLink& action);

// Brings the main window forward, then gives the link to a ready page at once,
// else queues it for the handshake while the queue has room (link_delivery, queue_link).
// Main thread only: bridge_ready reads and empties the queue there, so doing
// the same here leaves no moment in which a link can slip past it.
void deliver_link(const shell::App& app, const std::string& link);

// Delivers the sorvanta: links in order and drops every other one.
void handle_deep_links(const shell::App& app, const std::vector<shell::url::Url>& links);

// Listens for the links of second launches and delivers them on the main thread.
void listen_for_links(const shell::App& app);

// A second launch of the program: its link, if any, then the window brought forward.
void on_second_instance(const shell::App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace sorvanta_lib
