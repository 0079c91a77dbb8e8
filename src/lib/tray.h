// The tray icon: "Open Sorvanta" and "Quit Sorvanta", the unread tooltip's home.
#pragma once

#include "shell/app.h"
#include "shell/tray.h"

namespace sorvanta_lib {

void handle_tray_menu_event(const shell::App& app, const shell::MenuEvent& event);

// Builds the tray icon "main"; an error means the program goes on without one.
shell::Status setup_tray(const shell::App& app);

}  // namespace sorvanta_lib
