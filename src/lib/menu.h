// The application menu: File, Edit, View and Help, what their items do, and
// close-to-hide for the main window.
#pragma once

#include <memory>

#include "rules/menu_rules.h"
#include "rules/state.h"
#include "shell/app.h"
#include "shell/menu.h"

namespace sorvanta_lib {

shell::Result<std::shared_ptr<shell::Menu>> build_app_menu(const shell::App& app);

void handle_menu_event(const shell::App& app, const shell::MenuEvent& event);

// A close request of the main window hides it instead.
void handle_window_event(shell::WebviewWindow& window, shell::WindowEvent& event);

}  // namespace sorvanta_lib
