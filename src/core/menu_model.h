// The application menu's model: items, accelerators and submenus, checked
// as they are built. No GTK: the rendering is in shell/menu.h.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/result.h"

namespace shell {

// An accelerator in "CmdOrCtrl+Shift+Z" notation, parsed. CmdOrCtrl is
// Control on Linux. The key is kept as written: one character ("W", "=")
// or a key name ("F11", "Space").
struct Accelerator {
  bool control = false, shift = false, alt = false, super = false;
  std::string key;
  bool operator==(const Accelerator&) const = default;
};

Result<Accelerator> parse_accelerator(std::string_view text);

// The X keysym name of the accelerator's key ("equal" for "=", "w" for "W").
std::string accelerator_keysym_name(const Accelerator& accelerator);

// The editing items every menu offers; they act on the window's webview.
enum class StandardItem { Undo, Redo, Cut, Copy, Paste, SelectAll, About };

struct AboutMetadata {
  std::string name;
  std::string version;
  std::string website;
  std::string website_label;
  std::optional<Image> icon;
};

struct MenuItem {
  enum class Kind { Text, Separator, Submenu, Standard } kind = Kind::Text;
  std::string id;
  std::string text;                        // standard items carry GTK's text with its mnemonic
  std::optional<std::string> accelerator;  // as written
  std::optional<Accelerator> parsed;
  StandardItem standard = StandardItem::Undo;
  std::optional<AboutMetadata> about;
  std::vector<MenuItem> items;  // a submenu's contents

  static Result<MenuItem> text_item(std::string id, std::string text, std::optional<std::string> accelerator = {});
  static MenuItem separator();
  static Result<MenuItem> submenu(std::string text, std::vector<MenuItem> items);
  static MenuItem standard_item(StandardItem which);
  static Result<MenuItem> about_item(std::string text, AboutMetadata metadata);
};

// The ids of standard items, which belong to the menu layer and never reach
// the program's menu-event handlers.
inline constexpr std::string_view STANDARD_ID_PREFIX = "shell:";

class Menu {
 public:
  // The top level of a menu bar holds submenus only; text-item ids are unique.
  static Result<std::shared_ptr<Menu>> with_items(std::vector<MenuItem> items);
  // The items of a popup menu such as the tray's: any kind but a submenu's ids unique.
  static Result<std::shared_ptr<Menu>> popup(std::vector<MenuItem> items);

  const std::vector<MenuItem>& items() const { return items_; }
  // The first item of any depth with this id, or null.
  const MenuItem* find(std::string_view id) const;

 private:
  std::vector<MenuItem> items_;
};

}  // namespace shell
