/*
 * Builds and checks menus. Accelerator texts are parsed into modifier flags and a key, and menu
 * items are made through factories that validate them. A Menu is made only after every Text item
 * id in its tree proves unique. parse_accelerator serves both text_item and standard_item, and
 * accelerator_keysym_name turns a parsed key into a keysym-style name. Menu::with_items adds the
 * menu-bar rule that the top level holds only submenus, then hands over to popup.
 */
#include "core/menu_model.h"

#include <cctype>
#include <set>

namespace shell {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Names match in any case. Function keys are F or f followed by 1 to 24 without a leading zero, so
// "F12" passes and "F0", "F05" and "F25" do not.
bool is_named_key(std::string_view key) {
  static const std::set<std::string, std::less<>> names = {
      "space", "tab", "enter",  "return",   "escape", "esc",  "backspace", "delete", "insert",
      "home",  "end", "pageup", "pagedown", "up",     "down", "left",      "right",  "plus"};
  if (names.contains(lower(key))) return true;
  if (key.size() >= 2 && (key[0] == 'F' || key[0] == 'f')) {
    std::string_view n = key.substr(1);
    if (n.empty() || n.size() > 2 || n[0] == '0') return false;
    int v = 0;
    for (char c : n) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    return v >= 1 && v <= 24;
  }
  return false;
}

bool is_char_key(std::string_view key) {
  if (key.size() != 1) return false;
  unsigned char c = static_cast<unsigned char>(key[0]);
  return std::isalnum(c) || std::string_view("=-,./;'[]\\`+").find(char(c)) != std::string_view::npos;
}

// One seen set serves the whole tree, so a Text id repeated in different submenus still counts as
// a duplicate; Standard items are not recorded.
Status check_ids(const std::vector<MenuItem>& items, std::set<std::string, std::less<>>& seen) {
  for (const MenuItem& item : items) {
    if (item.kind == MenuItem::Kind::Submenu) {
      if (Status s = check_ids(item.items, seen); !s) return s;
    } else if (item.kind == MenuItem::Kind::Text) {
      if (!seen.insert(item.id).second) return make_error("menu item id '" + item.id + "' is used twice");
    }
  }
  return {};
}

const MenuItem* find_in(const std::vector<MenuItem>& items, std::string_view id) {
  for (const MenuItem& item : items) {
    // The first item in depth-first order wins, and a submenu is tested against the id before its
    // children.
    if (item.kind != MenuItem::Kind::Separator && item.id == id) return &item;
    if (item.kind == MenuItem::Kind::Submenu)
      if (const MenuItem* found = find_in(item.items, id)) return found;
  }
  return nullptr;
}

}  // namespace

// Splits on "+": "CmdOrCtrl+Shift+Z" gives CmdOrCtrl, Shift and Z, and "Ctrl++" gives Ctrl and
// then the "+" key.
Result<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator acc;
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t plus = text.find('+', start);
    // A trailing "+" after a "+" is the plus key itself.
    if (plus == start && plus + 1 == text.size() && !parts.empty()) {
      parts.push_back(text.substr(plus, 1));
      break;
    }
    if (plus == std::string_view::npos) {
      parts.push_back(text.substr(start));
      break;
    }
    parts.push_back(text.substr(start, plus - start));
    start = plus + 1;
  }
  auto invalid = [&] { return make_error("invalid accelerator '" + std::string(text) + "'"); };
  // An empty text, a lone "+", or a text ending in a single "+" such as "Ctrl+" leaves an empty
  // last part and is refused.
  if (parts.empty() || parts.back().empty()) return invalid();
  // Every part but the last must be a modifier. Repeats are accepted, and CmdOrCtrl sets the same
  // flag as Ctrl. Any other word is refused, including the empty part that "Ctrl++Z" produces.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string m = lower(parts[i]);
    if (m == "cmdorctrl" || m == "commandorcontrol" || m == "ctrl" || m == "control") {
      acc.control = true;
    } else if (m == "shift") {
      acc.shift = true;
    } else if (m == "alt" || m == "option") {
      acc.alt = true;
    } else if (m == "super" || m == "meta") {
      acc.super = true;
    } else {
      return invalid();
    }
  }
  std::string_view key = parts.back();
  // The key keeps the case it was written in; accelerator_keysym_name lowers it later.
  if (!is_char_key(key) && !is_named_key(key)) return invalid();
  acc.key = std::string(key);
  return acc;
}

std::string accelerator_keysym_name(const Accelerator& acc) {
  const std::string& key = acc.key;
  // Single characters: punctuation maps to its keysym name, and letters and digits are lowered, so
  // "Z" gives "z".
  if (key.size() == 1) {
    switch (key[0]) {
      case '=': return "equal";
      case '-': return "minus";
      case ',': return "comma";
      case '.': return "period";
      case '/': return "slash";
      case ';': return "semicolon";
      case '\'': return "apostrophe";
      case '[': return "bracketleft";
      case ']': return "bracketright";
      case '\\': return "backslash";
      case '`': return "grave";
      case '+': return "plus";
      default: return lower(key);
    }
  }
  std::string k = lower(key);
  // Function keys get an upper-case F back: "f5" gives "F5".
  if (k[0] == 'f' && k.size() > 1 && std::isdigit(static_cast<unsigned char>(k[1]))) return "F" + k.substr(1);
  static const std::pair<const char*, const char*> names[] = {
      {"space", "space"},         {"tab", "Tab"},       {"enter", "Return"},
      {"return", "Return"},       {"escape", "Escape"}, {"esc", "Escape"},
      {"backspace", "BackSpace"}, {"delete", "Delete"}, {"insert", "Insert"},
      {"home", "Home"},           {"end", "End"},       {"pageup", "Page_Up"},
      {"pagedown", "Page_Down"},  {"up", "Up"},         {"down", "Down"},
      {"left", "Left"},           {"right", "Right"},   {"plus", "plus"}};
  for (auto& [from, to] : names)
    if (k == from) return to;
  // Reached only for an Accelerator not built by parse_accelerator, whose key is then returned
  // lowered.
  return k;
}

Result<MenuItem> MenuItem::text_item(std::string id, std::string text, std::optional<std::string> accelerator) {
  if (id.empty()) return make_error("a menu item needs an id");
  // The reserved prefix keeps user ids apart from standard items' ids, which check_ids does not
  // record.
  if (id.starts_with(STANDARD_ID_PREFIX)) return make_error("menu item id '" + id + "' is reserved");
  MenuItem item;
  item.kind = Kind::Text;
  item.id = std::move(id);
  item.text = std::move(text);
  if (accelerator) {
    auto parsed = parse_accelerator(*accelerator);
    if (!parsed) return parsed.error();
    item.parsed = parsed.value();
    // The raw text is stored next to its parsed form, and only once it has parsed.
    item.accelerator = std::move(accelerator);
  }
  return item;
}

MenuItem MenuItem::separator() {
  MenuItem item;
  item.kind = Kind::Separator;
  return item;
}

Result<MenuItem> MenuItem::submenu(std::string text, std::vector<MenuItem> items) {
  if (text.empty()) return make_error("a submenu needs a text");
  MenuItem item;
  item.kind = Kind::Submenu;
  item.text = std::move(text);
  item.items = std::move(items);
  return item;
}

MenuItem MenuItem::standard_item(StandardItem which) {
  struct Row {
    const char* id;
    const char* text;
    const char* accel;
  };
  static const Row rows[] = {{"undo", "_Undo", "CmdOrCtrl+Z"},   {"redo", "_Redo", "CmdOrCtrl+Shift+Z"},
                             {"cut", "Cu_t", "CmdOrCtrl+X"},     {"copy", "_Copy", "CmdOrCtrl+C"},
                             {"paste", "_Paste", "CmdOrCtrl+V"}, {"select_all", "Select _All", "CmdOrCtrl+A"},
                             {"about", "_About", nullptr}};
  // The enum's value indexes the rows, so the rows must follow StandardItem's order.
  const Row& row = rows[static_cast<int>(which)];
  MenuItem item;
  item.kind = Kind::Standard;
  item.standard = which;
  item.id = std::string(STANDARD_ID_PREFIX) + row.id;
  item.text = row.text;
  if (row.accel) {
    item.accelerator = row.accel;
    // The accelerator texts in the table are fixed ones that parse, so the value is taken without
    // a check.
    item.parsed = parse_accelerator(row.accel).value();
  }
  return item;
}

Result<MenuItem> MenuItem::about_item(std::string text, AboutMetadata metadata) {
  // The icon must hold exactly four bytes per pixel: a 16 by 16 icon needs 1024 bytes.
  if (metadata.icon && metadata.icon->rgba.size() != size_t(metadata.icon->width) * metadata.icon->height * 4)
    return make_error("the About icon's pixels do not match its size");
  MenuItem item = standard_item(StandardItem::About);
  // An empty text keeps the standard "_About" label.
  if (!text.empty()) item.text = std::move(text);
  item.about = std::move(metadata);
  return item;
}

Result<std::shared_ptr<Menu>> Menu::with_items(std::vector<MenuItem> items) {
  // Checked only at the top level; the submenus below may hold items of any kind.
  for (const MenuItem& item : items)
    if (item.kind != MenuItem::Kind::Submenu) return make_error("the top of a menu bar holds submenus only");
  return popup(std::move(items));
}

Result<std::shared_ptr<Menu>> Menu::popup(std::vector<MenuItem> items) {
  std::set<std::string, std::less<>> seen;
  // A duplicate Text id anywhere in the tree refuses the whole menu.
  if (Status s = check_ids(items, seen); !s) return s.error();
  auto menu = std::make_shared<Menu>();
  menu->items_ = std::move(items);
  return menu;
}

const MenuItem* Menu::find(std::string_view id) const { return find_in(items_, id); }

}  // namespace shell
