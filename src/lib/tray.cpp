/*
 * Builds the tray icon with a popup menu of "open", a separator and "quit", and routes its menu
 * events: "open" focuses the main window and "quit" exits with code 0. setup_tray returns the
 * first error from building an item, the menu or the tray itself, but a missing bundle icon is
 * fatal.
 */
#include "lib/tray.h"

#include "lib/links.h"
#include "rules/labels.h"
#include "shell/menu.h"

namespace sorvanta_lib {

// Any other id is ignored.
void handle_tray_menu_event(const shell::App& app, const shell::MenuEvent& event) {
  if (event.id == "open") {
    focus_main_window(app);
  } else if (event.id == "quit") {
    app.exit(0);
  }
}

shell::Status setup_tray(const shell::App& app) {
  auto open = shell::MenuItem::text_item("open", "Open Sorvanta");
  if (!open) return open.error();
  auto quit = shell::MenuItem::text_item("quit", "Quit Sorvanta");
  if (!quit) return quit.error();
  auto menu = shell::Menu::popup({open.value(), shell::MenuItem::separator(), quit.value()});
  if (!menu) return menu.error();

  const auto& icon = app.context().default_window_icon;
  if (!icon) shell::fatal("bundle icon");
  auto tray = shell::TrayIconBuilder(MAIN_TRAY)
                  .icon(*icon)
                  .tooltip("Sorvanta")
                  .menu(menu.value())
                  .on_menu_event(handle_tray_menu_event)
                  .build(app);
  if (!tray) return tray.error();
  return {};
}

}  // namespace sorvanta_lib
