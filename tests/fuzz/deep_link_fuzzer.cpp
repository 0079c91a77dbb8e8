// Links on the command line and the desktop entry of the scheme handler:
// - a link is taken only from exactly one argument, of a configured scheme,
//   and what is taken re-parses to itself;
// - the Exec value, read back with the desktop-entry string and Exec rules,
//   runs exactly the program's path with the link as one more argument;
// - bringing an existing entry up to date keeps every other line, leaves
//   Exec and MimeType of [Desktop Entry] at the new values, and doing it twice
//   changes nothing.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/deep_link.h"
#include "support/check.h"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// The string type's escapes undone, then the Exec quoting: the arguments.
std::optional<std::vector<std::string>> exec_arguments(const std::string& value) {
  std::string s;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      s.push_back(value[i]);
      continue;
    }
    if (++i == value.size()) return std::nullopt;
    switch (value[i]) {
      case 's': s.push_back(' '); break;
      case 'n': s.push_back('\n'); break;
      case 't': s.push_back('\t'); break;
      case 'r': s.push_back('\r'); break;
      case '\\': s.push_back('\\'); break;
      default: return std::nullopt;
    }
  }
  std::vector<std::string> args;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == ' ') {
      ++i;
      continue;
    }
    std::string arg;
    if (s[i] == '"') {
      for (++i;; ++i) {
        if (i == s.size()) return std::nullopt;
        char c = s[i];
        if (c == '"') break;
        if (c == '`' || c == '$') return std::nullopt;  // reserved: must be escaped inside quotes
        if (c == '\\') {
          if (++i == s.size()) return std::nullopt;
          c = s[i];
          if (c != '"' && c != '`' && c != '$' && c != '\\') return std::nullopt;
        } else if (c == '%') {
          if (++i == s.size() || s[i] != '%') return std::nullopt;
        }
        arg.push_back(c);
      }
      ++i;
      if (i < s.size() && s[i] != ' ') return std::nullopt;
    } else {
      while (i < s.size() && s[i] != ' ') arg.push_back(s[i++]);
    }
    args.push_back(arg);
  }
  return args;
}

bool is_group(const std::string& line) {
  size_t i = line.find_first_not_of(" \t\r\f");
  return i != std::string::npos && line[i] == '[';
}

// At a group header: whether the lines that follow belong to the file's first
// [Desktop Entry] group, the only one whose Exec and MimeType are rewritten.
void track_entry_group(const std::string& line, bool& in_entry, bool& seen_entry) {
  if (!is_group(line)) return;
  const std::string ws = " \t\n\r\f";
  const std::string t = line.substr(line.find_first_not_of(ws));
  in_entry = !seen_entry && t.substr(0, t.find_last_not_of(ws) + 1) == "[Desktop Entry]";
  seen_entry = seen_entry || in_entry;
}

std::string key_of(const std::string& line) {
  const std::string ws = " \t\r\n\f";  // GLib's ASCII spaces: no vertical tab
  size_t b = line.find_first_not_of(ws);
  if (b == std::string::npos || line[b] == '#') return {};
  size_t eq = line.find('=', b);
  if (eq == std::string::npos) return {};
  std::string key = line.substr(b, eq - b);
  key.erase(key.find_last_not_of(ws) + 1);
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int mode = in.ConsumeIntegralInRange(0, 2);
  if (mode == 0) {
    const shell::DeepLinkConfig config{{"sorvanta", "web+x"}};
    std::vector<std::string> args;
    const size_t n = in.ConsumeIntegralInRange<size_t>(0, 3);
    for (size_t i = 0; i < n; ++i)
      args.push_back(i + 1 == n ? in.ConsumeRemainingBytesAsString() : in.ConsumeRandomLengthString(200));
    auto link = shell::deep_link_from_args(config, args);
    FUZZ_CHECK(!shell::deep_link_from_args(std::nullopt, args));
    if (!link) return 0;
    FUZZ_CHECK(args.size() == 2);
    FUZZ_CHECK(link->scheme() == "sorvanta" || link->scheme() == "web+x", fuzz::print_bytes("arg", args[1]));
    auto again = shell::url::url_parse(link->href());
    FUZZ_CHECK(again && again->href() == link->href(), fuzz::print_bytes("arg", args[1]));
    // The link a second launch forwards is taken again by the primary.
    auto forwarded = shell::deep_link_from_args(config, {args[0], std::string(link->href())});
    FUZZ_CHECK(forwarded && forwarded->href() == link->href(), fuzz::print_bytes("arg", args[1]));
    return 0;
  }
  // A path from /proc/self/exe or APPIMAGE: any bytes but NUL.
  std::string path = in.ConsumeRandomLengthString(200);
  path.erase(std::remove(path.begin(), path.end(), '\0'), path.end());
  const std::string exec = shell::deep_link_exec_value(path);
  FUZZ_CHECK(exec.find('\n') == std::string::npos && exec.find('\r') == std::string::npos,
             fuzz::print_bytes("path", path));
  auto args = exec_arguments(exec);
  FUZZ_CHECK(args && args->size() == 2 && (*args)[0] == path && (*args)[1] == "%u", fuzz::print_bytes("path", path),
             fuzz::print_bytes("exec", exec));
  if (mode == 1) return 0;

  const std::string mime = "x-scheme-handler/sorvanta";
  const std::string existing = in.ConsumeRemainingBytesAsString();
  const std::string updated = shell::deep_link_update_entry(existing, exec, mime);
  FUZZ_CHECK(shell::deep_link_update_entry(updated, exec, mime) == updated, fuzz::print_bytes("existing", existing),
             fuzz::print_bytes("updated", updated));
  const auto before = lines_of(existing);
  const auto after = lines_of(updated);
  bool in_entry = false, seen_entry = false, has_exec = false, has_mime = false;
  std::vector<std::string> kept;
  for (const std::string& line : after) {
    track_entry_group(line, in_entry, seen_entry);
    const std::string key = key_of(line);
    if (in_entry && key == "Exec") {
      FUZZ_CHECK(line == "Exec=" + exec, fuzz::print_bytes("existing", existing), fuzz::print_bytes("line", line));
      has_exec = true;
    } else if (in_entry && key == "MimeType") {
      FUZZ_CHECK(line == "MimeType=" + mime, fuzz::print_bytes("existing", existing), fuzz::print_bytes("line", line));
      has_mime = true;
    } else {
      kept.push_back(line);
    }
  }
  FUZZ_CHECK(seen_entry && has_exec && has_mime, fuzz::print_bytes("existing", existing),
             fuzz::print_bytes("updated", updated));
  // Every line of the old entry is still there, in order, but Exec and
  // MimeType of its first [Desktop Entry] group.
  std::vector<std::string> expected;
  in_entry = seen_entry = false;
  for (const std::string& line : before) {
    track_entry_group(line, in_entry, seen_entry);
    const std::string key = key_of(line);
    if (!(in_entry && (key == "Exec" || key == "MimeType"))) expected.push_back(line);
  }
  size_t k = 0;
  for (const std::string& line : expected) {
    while (k < kept.size() && kept[k] != line) ++k;
    FUZZ_CHECK(k < kept.size(), fuzz::print_bytes("existing", existing), fuzz::print_bytes("lost", line));
    ++k;
  }
  return 0;
}
