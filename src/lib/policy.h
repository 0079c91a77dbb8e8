// Webview hooks of the main window: what a page load, a navigation and a
// new-window request do.
#pragma once

#include <string>

#include "shell/app.h"
#include "shell/window.h"

namespace sorvanta_lib {

// Every new document repeats the page handshake before it gets links again.
void reset_ready_on_page_load(const shell::App& app, const shell::PageLoadEvent& event);

bool navigation_policy(const shell::App& app, const std::string& url);

void new_window_policy(const shell::App& app, const std::string& url);

}  // namespace sorvanta_lib

namespace sorvanta_lib {

// Opens a URL with the desktop's default handler; a failure is one line on standard error.
void open_in_browser(const shell::App& app, const std::string& url);

}  // namespace sorvanta_lib
