// The names the program shares with its page script. The build reads the
// constants below from this file (cmake/header_names.cmake) and fills them into
// bridge/bridge.js and loader/index.html, so each is spelt here only: keep
// every one on a line of its own.
#pragma once

#include <string>
#include <string_view>

namespace sorvanta_lib {

// The page's globals: the API the web app sees, and the settings the shell
// sets before the bridge runs.
inline constexpr const char* NATIVE_GLOBAL = "SorvantaNative";
inline constexpr const char* SHELL_GLOBAL = "__SORVANTA_SHELL__";

// The API's entries that only the shell calls.
inline constexpr const char* DELIVER_ENTRY = "_deliver";
inline constexpr const char* NOTIFICATION_CLICKED_ENTRY = "_notificationClicked";
inline constexpr const char* NOTIFICATION_CLOSED_ENTRY = "_notificationClosed";

// The commands the bridge sends through the shell's entry point. Each has a
// row in the command table (lib/commands.cpp) and an allow permission in
// capabilities/; the command table's test holds the three together.
inline constexpr const char* BRIDGE_READY_COMMAND = "bridge_ready";
inline constexpr const char* NOTIFY_COMMAND = "notify";
inline constexpr const char* OPEN_EXTERNAL_COMMAND = "open_external";
inline constexpr const char* QUIT_APP_COMMAND = "quit_app";
inline constexpr const char* SET_UNREAD_COUNT_COMMAND = "set_unread_count";

// The start of a call of one of them, up to its "(": a page without the
// bridge (a third-party page) makes it a no-op.
inline std::string native_call(std::string_view entry) {
  return std::string("window.") + NATIVE_GLOBAL + " && window." + NATIVE_GLOBAL + "." + std::string(entry) + "(";
}

}  // namespace sorvanta_lib
