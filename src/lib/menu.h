// The application menu: File, Edit, View and Help, what their items do, and
// close-to-hide for the main window.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string_view>

#include "lib/state.h"
#include "shell/app.h"
#include "shell/menu.h"

namespace sorvanta_lib {

inline constexpr std::array<double, 10> ZOOM_LEVELS = {0.5, 0.67, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0};

// The next zoom factor for "zoom_in", "zoom_out" or "zoom_reset"; any other id keeps the factor.
double zoom_target(double current, std::string_view id);

// One zoom step under the factor's lock: the factor changes only when apply succeeds.
void zoom_step(Locked<double>& factor, std::string_view id, const std::function<shell::Status(double)>& apply);

shell::Result<std::shared_ptr<shell::Menu>> build_app_menu(const shell::App& app);

void handle_menu_event(const shell::App& app, const shell::MenuEvent& event);

// A close request of the main window hides it instead.
void handle_window_event(shell::WebviewWindow& window, shell::WindowEvent& event);

}  // namespace sorvanta_lib
