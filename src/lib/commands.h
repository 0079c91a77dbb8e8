// The five page commands.
#pragma once

#include <cstdint>
#include <string>

#include "shell/ipc.h"

namespace sorvanta_lib {

// Handles notify, quit_app, bridge_ready, open_external and set_unread_count,
// answering each call exactly once; false for any other name.
bool command_dispatcher(shell::Invoke& call);

// The tray tooltip for an unread count.
std::string unread_tooltip(uint32_t count);

// open_external's decision: the normalised URL to open, or the error text.
shell::Result<std::string> external_link(const std::string& text);

}  // namespace sorvanta_lib
