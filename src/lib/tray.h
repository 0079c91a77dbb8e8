// The tray icon: "Open Sorvanta" and "Quit Sorvanta", the unread tooltip's home.
#pragma once

#include "shell/app.h"
#include "shell/tray.h"

namespace sorvanta_lib {

void handle_tray_menu_event(const shell::App& app, const shell::MenuEvent& event);

// A released left click brings the main window forward.
void handle_tray_icon_event(const shell::App& app, const shell::TrayIconEvent& event);

// Builds the tray icon "main"; an error means the program goes on without one.
shell::Status setup_tray(const shell::App& app);

}  // namespace sorvanta_lib
