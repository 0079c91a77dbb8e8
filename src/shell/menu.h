// The application menu rendered as a menu bar on each window; its model
// (shell/menu_model.h) builds and tests without GTK.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/menu_model.h"
#include "core/result.h"
#include "shell/app.h"

typedef struct _GtkWidget GtkWidget;

namespace shell {

// The menu bar of the application's menu for a window, or null when the app has none.
GtkWidget* make_menu_bar(WebviewWindow& window);

// A popup GtkMenu of the menu's items (floating reference); activating a text
// item emits its id as a menu event.
GtkWidget* make_popup_menu(const App& app, std::shared_ptr<const Menu> menu);

}  // namespace shell
