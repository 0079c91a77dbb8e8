/*
 * Builds and edits the text of a desktop entry that registers a program for a link MIME type.
 * deep_link_exec_value quotes a path for the Exec key, then escapes it as a string value.
 * deep_link_new_entry writes a fresh entry around such a value. deep_link_update_entry rewrites
 * Exec and MimeType inside an existing text's [Desktop Entry] group and keeps every other line.
 * ascii_trim and the private line tests share one notion of blank.
 */
#include "core/desktop_entry.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace shell {

namespace {

constexpr const char* ENTRY_TEMPLATE_HEAD = "[Desktop Entry]\nType=Application\nName=";

// The desktop entry's blanks, as GLib's ASCII test has them (no vertical tab).
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The string type's escapes, applied after the Exec quoting as the desktop
// entry rules require.
std::string escape_string_value(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

bool is_group_header(std::string_view line) {
  std::string_view t = ascii_trim(line);
  return !t.empty() && t.front() == '[';
}

std::optional<std::string_view> key_of(std::string_view line) {
  std::string_view t = ascii_trim(line);
  if (t.empty() || t.front() == '#') return std::nullopt;
  size_t eq = t.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return ascii_trim(t.substr(0, eq));
}

}  // namespace

std::string_view ascii_trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string deep_link_exec_value(std::string_view path) {
  std::string quoted = "\"";
  for (char c : path) {
    // Inside double quotes these four characters take a backslash, and "%" is doubled so it is not
    // read as a field code. For the path a"b the value becomes "a\"b" %u, and the string escape
    // then doubles that backslash.
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted.push_back('\\');
      quoted.push_back(c);
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted.push_back(c);
    }
  }
  quoted += "\" %u";
  return escape_string_value(quoted);
}

std::string deep_link_update_entry(std::string_view existing, std::string_view exec, std::string_view mime_type) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < existing.size()) {
    // A text ending in a newline yields no empty last line, and a final line without a newline is
    // still kept.
    size_t nl = existing.find('\n', start);
    if (nl == std::string_view::npos) nl = existing.size();
    lines.emplace_back(existing.substr(start, nl - start));
    start = nl + 1;
  }
  const std::string exec_line = "Exec=" + std::string(exec);
  const std::string mime_line = "MimeType=" + std::string(mime_type);

  size_t group = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (ascii_trim(lines[i]) == "[Desktop Entry]") {
      group = i;
      break;
    }
  }
  if (group == lines.size()) {
    // The group must come first, before any other group.
    size_t at = 0;
    while (at < lines.size() && !is_group_header(lines[at])) ++at;
    // For a text starting with "[Other]", the result starts with [Desktop Entry], Exec=...,
    // MimeType=..., and then [Other].
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), {"[Desktop Entry]", exec_line, mime_line});
  } else {
    bool has_exec = false, has_mime = false;
    size_t last = group;  // the group's last line that is not blank
    size_t i = group + 1;
    // Stops at the next group header, so keys of other groups are left alone; a repeated Exec or
    // MimeType in the group is rewritten each time.
    for (; i < lines.size() && !is_group_header(lines[i]); ++i) {
      if (!ascii_trim(lines[i]).empty()) last = i;
      auto key = key_of(lines[i]);
      if (key == "Exec") {
        lines[i] = exec_line;
        has_exec = true;
      } else if (key == "MimeType") {
        lines[i] = mime_line;
        has_mime = true;
      }
    }
    std::vector<std::string> missing;
    if (!has_exec) missing.push_back(exec_line);
    if (!has_mime) missing.push_back(mime_line);
    // Missing keys go right after the group's last non-blank line, so blank lines before the next
    // group stay after them.
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last + 1), missing.begin(), missing.end());
  }
  std::string out;
  for (const std::string& l : lines) {
    out += l;
    out.push_back('\n');
  }
  return out;
}

std::string deep_link_new_entry(std::string_view product_name, std::string_view exec, std::string_view mime_type) {
  // Only the product name is escaped here; exec and mime_type are written exactly as given.
  return ENTRY_TEMPLATE_HEAD + escape_string_value(product_name) + "\nExec=" + std::string(exec) +
         "\nTerminal=false\nMimeType=" + std::string(mime_type) + "\nNoDisplay=true\n";
}

}  // namespace shell
