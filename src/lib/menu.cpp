/*
 * Builds the four-menu bar and answers its events. build_app_menu creates items whose ids are the
 * strings handle_menu_event compares. A close request of the main window is turned into hiding, so
 * the process and its state stay alive.
 */
#include "lib/menu.h"

#include "lib/policy.h"
#include "rules/labels.h"
#include "shell/window.h"
#include "sorvanta/build_config.h"

namespace sorvanta_lib {

// Each item is a Result: the first failure is returned as it is, and no later item is built.
shell::Result<std::shared_ptr<shell::Menu>> build_app_menu(const shell::App& app) {
  using shell::MenuItem;
  using shell::StandardItem;
  const shell::Context& context = app.context();

  shell::AboutMetadata about;
  about.name = "Sorvanta";
  about.version = shell::semver::version_text(context.package.version);
  about.website = std::string("https://") + sorvanta_build::WEB_DOMAIN;
  about.website_label = sorvanta_build::WEB_DOMAIN;
  about.icon = context.default_window_icon;
  auto about_item = MenuItem::about_item("About Sorvanta", std::move(about));
  if (!about_item) return about_item.error();

  auto close = MenuItem::text_item("close", "Close Window", "CmdOrCtrl+W");
  if (!close) return close.error();
  auto quit = MenuItem::text_item("quit", "Quit Sorvanta", "CmdOrCtrl+Q");
  if (!quit) return quit.error();
  auto file = MenuItem::submenu("File", {close.value(), MenuItem::separator(), quit.value()});
  if (!file) return file.error();

  auto edit = MenuItem::submenu(
      "Edit",
      {MenuItem::standard_item(StandardItem::Undo), MenuItem::standard_item(StandardItem::Redo), MenuItem::separator(),
       MenuItem::standard_item(StandardItem::Cut), MenuItem::standard_item(StandardItem::Copy),
       MenuItem::standard_item(StandardItem::Paste), MenuItem::standard_item(StandardItem::SelectAll)});
  if (!edit) return edit.error();

  auto reload = MenuItem::text_item("reload", "Reload", "CmdOrCtrl+R");
  if (!reload) return reload.error();
  auto zoom_in = MenuItem::text_item("zoom_in", "Zoom In", "CmdOrCtrl+=");
  if (!zoom_in) return zoom_in.error();
  auto zoom_out = MenuItem::text_item("zoom_out", "Zoom Out", "CmdOrCtrl+-");
  if (!zoom_out) return zoom_out.error();
  auto zoom_reset = MenuItem::text_item("zoom_reset", "Actual Size", "CmdOrCtrl+0");
  if (!zoom_reset) return zoom_reset.error();
  auto fullscreen = MenuItem::text_item("fullscreen", "Toggle Full Screen", "F11");
  if (!fullscreen) return fullscreen.error();
  auto view = MenuItem::submenu("View", {reload.value(), MenuItem::separator(), zoom_in.value(), zoom_out.value(),
                                         zoom_reset.value(), MenuItem::separator(), fullscreen.value()});
  if (!view) return view.error();

  auto docs = MenuItem::text_item("docs", "Sorvanta Help");
  if (!docs) return docs.error();
  auto help = MenuItem::submenu("Help", {docs.value(), MenuItem::separator(), about_item.value()});
  if (!help) return help.error();

  // The bar's order is File, Edit, View, Help.
  return shell::Menu::with_items({file.value(), edit.value(), view.value(), help.value()});
}

// An id that matches no branch does nothing.
void handle_menu_event(const shell::App& app, const shell::MenuEvent& event) {
  ShellState& state = app.state<ShellState>();
  std::shared_ptr<shell::WebviewWindow> window = app.find_window(MAIN_WINDOW);
  const std::string& id = event.id;

  // Quit and Sorvanta Help act without a window; every other id needs the main window and does
  // nothing while it is missing.
  if (id == "quit") {
    app.exit(0);
    return;
  }
  if (id == "docs") {
    open_in_browser(app, sorvanta_build::DOCS_URL);
    return;
  }
  if (!window) return;
  // Close hides the window, the same outcome as a close request in handle_window_event; a failure
  // of any window call is ignored.
  if (id == "close") {
    (void)window->hide();
  } else if (id == "reload") {
    (void)window->reload();
  } else if (id == "fullscreen") {
    (void)window->set_fullscreen(!window->is_fullscreen());
  } else if (id == "zoom_in" || id == "zoom_out" || id == "zoom_reset") {
    // zoom_step receives the shared zoom factor, the item id and a setter that applies the new
    // factor to this window.
    zoom_step(state.zoom_factor, id, [&](double factor) { return window->set_zoom(factor); });
  }
}

void handle_window_event(shell::WebviewWindow& window, shell::WindowEvent& event) {
  // Only a close request of the main window is caught; other windows and other events pass through
  // unchanged.
  if (event.kind != shell::WindowEventKind::CloseRequested || window.label() != MAIN_WINDOW) return;
  event.prevent_close();
  (void)window.hide();
}

}  // namespace sorvanta_lib
