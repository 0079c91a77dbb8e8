// Bringing the main window forward and handing links to the page.
#pragma once

#include "shell/app.h"

namespace sorvanta_lib {

// Unminimizes, shows and focuses the window "main"; failures are ignored.
void focus_main_window(const shell::App& app);

// A second launch of the program: brings the window forward.
void on_second_instance(const shell::App& app);

}  // namespace sorvanta_lib
