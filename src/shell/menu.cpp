#include "shell/menu.h"

#include "shell/app_inner.h"

namespace shell {

GtkWidget* make_menu_bar(WebviewWindow&) { return nullptr; }

}  // namespace shell
