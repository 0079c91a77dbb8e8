// Follows the desktop portal's colour scheme so pages' prefers-color-scheme matches the desktop.
#pragma once

namespace shell {

// Reads "color-scheme" of "org.freedesktop.appearance" and follows its changes;
// without a portal GTK's own default stands. Main thread, after GTK is initialised.
void watch_color_scheme();

// 1 = prefer dark, 2 = prefer light, 0 = no preference.
bool color_scheme_is_dark(unsigned value);

}  // namespace shell
