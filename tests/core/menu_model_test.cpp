// The menu model: accelerators in their notation, items and menus that check what they are given.
#include "core/menu_model.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using shell::MenuItem;

// Parses an accelerator expected to be valid and returns the keysym name it maps to.
std::string keysym(const char* text) { return shell::accelerator_keysym_name(shell::parse_accelerator(text).value()); }

// CmdOrCtrl sets control, and a letter keeps its case in the Accelerator but names a lower-case
// keysym. Punctuation maps to names such as equal, minus and plus, where the second '+' in
// 'CmdOrCtrl++' is the key, and function and paging keys take keysym spellings such as F11 and
// Page_Up.
TEST(Accelerators, ParseTheNotation) {
  auto w = shell::parse_accelerator("CmdOrCtrl+W");
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w.value(), (shell::Accelerator{true, false, false, false, "W"}));
  EXPECT_EQ(shell::accelerator_keysym_name(w.value()), "w");
  auto z = shell::parse_accelerator("CmdOrCtrl+Shift+Z");
  ASSERT_TRUE(z.ok());
  EXPECT_TRUE(z->control && z->shift && !z->alt);
  EXPECT_EQ(keysym("CmdOrCtrl+="), "equal");
  EXPECT_EQ(keysym("CmdOrCtrl+-"), "minus");
  EXPECT_EQ(keysym("CmdOrCtrl+0"), "0");
  EXPECT_EQ(keysym("CmdOrCtrl++"), "plus");
  auto f11 = shell::parse_accelerator("F11");
  ASSERT_TRUE(f11.ok());
  EXPECT_FALSE(f11->control || f11->shift || f11->alt || f11->super);
  EXPECT_EQ(shell::accelerator_keysym_name(*f11), "F11");
  EXPECT_EQ(keysym("Alt+PageUp"), "Page_Up");
}

TEST(Accelerators, RejectWhatIsNoShortcut) {
  // Empty keys, unknown modifiers, two-letter keys, function numbers outside 1 to 24 or with a
  // leading zero, and non-ASCII keys all fail with one message quoting the input.
  for (const char* bad : {"", "+", "CmdOrCtrl+", "Hyper+W", "CmdOrCtrl+WW", "F0", "F25", "Ctrl+F011", "Ctrl+é"}) {
    auto a = shell::parse_accelerator(bad);
    EXPECT_FALSE(a.ok()) << bad;
    if (!a.ok()) {
      EXPECT_EQ(a.error().text, std::string("invalid accelerator '") + bad + "'");
    }
  }
}

// A bad accelerator, an empty id, an id like 'shell:copy' and an empty untitled submenu each fail.
// An id repeated in different submenus fails the whole menu, and a plain top-level item is refused
// by with_items, though a popup takes items and separators.
TEST(MenuModel, ItemsAndMenusCheckWhatTheyAreGiven) {
  auto bad = MenuItem::text_item("x", "X", "CmdOrCtrl+Nope");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text, "invalid accelerator 'CmdOrCtrl+Nope'");
  EXPECT_FALSE(MenuItem::text_item("", "X").ok());
  EXPECT_FALSE(MenuItem::text_item("shell:copy", "X").ok());
  EXPECT_FALSE(MenuItem::submenu("", {}).ok());

  auto a = MenuItem::text_item("a", "A").value();
  auto again = MenuItem::text_item("a", "A again").value();
  auto dup =
      shell::Menu::with_items({MenuItem::submenu("One", {a}).value(), MenuItem::submenu("Two", {again}).value()});
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().text, "menu item id 'a' is used twice");
  EXPECT_FALSE(shell::Menu::with_items({a}).ok());
  EXPECT_TRUE(shell::Menu::popup({a, MenuItem::separator()}).ok());
}

}  // namespace
