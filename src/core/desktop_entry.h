// The text of the scheme handler's desktop entry: a new one, or an existing one
// brought up to date. Plain text in, plain text out: no GLib.
#pragma once

#include <string>
#include <string_view>

namespace shell {

// The Exec value that runs `path` with the link as its one argument, escaped
// for the desktop entry's string type.
std::string deep_link_exec_value(std::string_view path);
// An existing entry with Exec and MimeType brought up to date and every other line kept.
std::string deep_link_update_entry(std::string_view existing, std::string_view exec, std::string_view mime_type);
// A new entry for the product, hidden from menus, that opens links of the MIME type.
std::string deep_link_new_entry(std::string_view product_name, std::string_view exec, std::string_view mime_type);

// Leading and trailing blanks (space, tab, newline, form feed, carriage return) cut.
std::string_view ascii_trim(std::string_view s);

}  // namespace shell
