// The labels of the program's one window and its tray icon. The build reads
// them from this file (cmake/header_names.cmake) into capabilities/, so each is
// spelt here only: keep every one on a line of its own.
#pragma once

namespace sorvanta_lib {

inline constexpr const char* MAIN_WINDOW = "main";
inline constexpr const char* MAIN_TRAY = "main";

}  // namespace sorvanta_lib
