// The five page commands.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>

#include "shell/ipc.h"

namespace sorvanta_lib {

// Each command's arguments, read by name in the order of fields() before the
// command runs; the first read that fails answers the call.
struct NotifyArgs {
  std::string title;
  std::optional<std::string> body, id, route, tag;
  static constexpr auto fields() {
    return std::tuple{shell::arg("title", &NotifyArgs::title), shell::arg("body", &NotifyArgs::body),
                      shell::arg("id", &NotifyArgs::id), shell::arg("route", &NotifyArgs::route),
                      shell::arg("tag", &NotifyArgs::tag)};
  }
};

struct OpenExternalArgs {
  std::string url;
  static constexpr auto fields() { return std::tuple{shell::arg("url", &OpenExternalArgs::url)}; }
};

struct SetUnreadCountArgs {
  uint32_t count = 0;
  static constexpr auto fields() { return std::tuple{shell::arg("count", &SetUnreadCountArgs::count)}; }
};

// One row of the command table: the name the page sends, and the command
// behind the reading of its arguments.
struct PageCommand {
  const char* name;
  void (*run)(shell::Invoke& call);
};

// Every page command. The dispatcher and the program's permission manifest are
// both made from it, so a command is added here and nowhere else in the C++.
std::span<const PageCommand> page_commands();

// Runs the row whose name equals the command exactly, answering the call
// exactly once; false, with the call untouched, for any other name.
bool command_dispatcher(shell::Invoke& call);

// The tray tooltip for an unread count.
std::string unread_tooltip(uint32_t count);

// open_external's decision: the normalised URL to open, or the error text.
shell::Result<std::string> external_link(const std::string& text);

}  // namespace sorvanta_lib
