#include "lib/links.h"

#include "shell/window.h"

namespace sorvanta_lib {

void focus_main_window(const shell::App& app) {
  auto window = app.find_window("main");
  if (!window) return;
  (void)window->unminimize();
  (void)window->show();
  (void)window->focus();
}

void on_second_instance(const shell::App& app) { focus_main_window(app); }

}  // namespace sorvanta_lib
