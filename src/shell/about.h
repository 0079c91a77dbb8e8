// The About dialog of the standard About item.
#pragma once

#include "shell/menu.h"

typedef struct _GtkWindow GtkWindow;

namespace shell {

// Opens a modal About dialog over the parent with exactly the metadata's fields.
void show_about_dialog(GtkWindow* parent, const AboutMetadata& about);

}  // namespace shell
