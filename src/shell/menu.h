// The application menu model, rendered as a menu bar on every window.
#pragma once

#include <memory>

#include "shell/app.h"

typedef struct _GtkWidget GtkWidget;

namespace shell {

class Menu {
 public:
  virtual ~Menu() = default;
};

// The menu bar of the application's menu for a window, or null when the app has none.
GtkWidget* make_menu_bar(WebviewWindow& window);

}  // namespace shell
