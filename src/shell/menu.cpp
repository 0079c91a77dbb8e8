/*
 * Builds GTK menus from the app's Menu model for a window's menu bar and for popups. Each item
 * widget gets its own copy of an ItemAction that points at its MenuItem and holds the Menu alive
 * through keep. On activation, text items emit a menu event to the app, while standard items act
 * on the window's webview or show the About dialog. Keyboard accelerators are attached only when
 * an accel group is passed, which is the case for the menu bar and not for popups.
 */
#include "shell/menu.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cctype>
#include <set>

#include "shell/about.h"
#include "shell/app_inner.h"
#include "shell/callback.h"
#include "shell/gobject.h"
#include "shell/window.h"

namespace shell {

// ---- the rendering ----

namespace {

// Copied into each item's activate handler; item is set for that widget, and keep keeps the Menu
// that owns it alive as long as the handler exists.
struct ItemAction {
  App app;
  std::weak_ptr<WebviewWindow> window;  // expired for popups
  const MenuItem* item;                 // in a menu the app or the tray holds to the end
  std::shared_ptr<const Menu> keep;
};

// About never reaches this from on_item_activate, which shows the about dialog for it instead; the
// final return only satisfies the compiler.
const char* editing_command(StandardItem which) {
  switch (which) {
    case StandardItem::Undo: return WEBKIT_EDITING_COMMAND_UNDO;
    case StandardItem::Redo: return WEBKIT_EDITING_COMMAND_REDO;
    case StandardItem::Cut: return WEBKIT_EDITING_COMMAND_CUT;
    case StandardItem::Copy: return WEBKIT_EDITING_COMMAND_COPY;
    case StandardItem::Paste: return WEBKIT_EDITING_COMMAND_PASTE;
    case StandardItem::SelectAll: return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    case StandardItem::About: break;
  }
  return WEBKIT_EDITING_COMMAND_SELECT_ALL;
}

// Text items need no window, so they also work in popups. Standard items give up when the window
// has expired, which always happens in a popup whose window is empty.
void on_item_activate(const ItemAction& action) {
  const MenuItem& item = *action.item;
  if (item.kind == MenuItem::Kind::Text) {
    action.app.emit_menu_event(MenuEvent{item.id});
    return;
  }
  auto window = action.window.lock();
  if (!window) return;
  if (item.standard == StandardItem::About) {
    if (item.about) show_about_dialog(window->gtk_window(), *item.about);
  } else {
    webkit_web_view_execute_editing_command(window->webview(), editing_command(item.standard));
  }
}

GtkWidget* render_item(const MenuItem& item, const ItemAction& base, GtkAccelGroup* accel);

// The same base and accel group are passed down, so items in nested submenus act just like
// top-level ones.
GtkWidget* render_menu(const std::vector<MenuItem>& items, const ItemAction& base, GtkAccelGroup* accel) {
  GtkWidget* menu = gtk_menu_new();
  if (accel) gtk_menu_set_accel_group(GTK_MENU(menu), accel);
  for (const MenuItem& item : items) gtk_menu_shell_append(GTK_MENU_SHELL(menu), render_item(item, base, accel));
  return menu;
}

GtkWidget* render_item(const MenuItem& item, const ItemAction& base, GtkAccelGroup* accel) {
  switch (item.kind) {
    case MenuItem::Kind::Separator: return gtk_separator_menu_item_new();
    case MenuItem::Kind::Submenu: {
      GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), render_menu(item.items, base, accel));
      return widget;
    }
    case MenuItem::Kind::Text:
    case MenuItem::Kind::Standard: break;
  }
  // Our own texts are shown as written; GTK's standard texts carry mnemonics.
  GtkWidget* widget = item.kind == MenuItem::Kind::Standard ? gtk_menu_item_new_with_mnemonic(item.text.c_str())
                                                            : gtk_menu_item_new_with_label(item.text.c_str());
  // A copy of base with this item's address in it, so each widget's handler knows which item it
  // fires for.
  ItemAction action(base);
  action.item = &item;
  connect(widget, "activate", [action = std::move(action)](GtkMenuItem*) { on_item_activate(action); });
  // A keysym name that GDK does not know gives GDK_KEY_VoidSymbol, and then the item is shown with
  // no shortcut.
  if (accel && item.parsed) {
    std::string name = accelerator_keysym_name(*item.parsed);
    guint key = gdk_keyval_from_name(name.c_str());
    int mods = (item.parsed->control ? GDK_CONTROL_MASK : 0) | (item.parsed->shift ? GDK_SHIFT_MASK : 0) |
               (item.parsed->alt ? GDK_MOD1_MASK : 0) | (item.parsed->super ? GDK_SUPER_MASK : 0);
    if (key != GDK_KEY_VoidSymbol)
      gtk_widget_add_accelerator(widget, "activate", accel, key, GdkModifierType(mods), GTK_ACCEL_VISIBLE);
  }
  return widget;
}

}  // namespace

GtkWidget* make_menu_bar(WebviewWindow& window) {
  const App& app = window.app();
  std::shared_ptr<const Menu> menu = app_inner(app).menu;
  if (!menu) return nullptr;
  // The window holds the group; its accelerators act once per key press,
  // before the webview sees the key.
  GObjectPtr<GtkAccelGroup> accel(gtk_accel_group_new());
  // The window takes its own reference to the group, so releasing accel at return keeps the group
  // alive.
  gtk_window_add_accel_group(window.gtk_window(), accel.get());
  ItemAction base{app, window.weak_from_this(), nullptr, menu};
  GtkWidget* bar = gtk_menu_bar_new();
  for (const MenuItem& item : menu->items())
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), render_item(item, base, accel.get()));
  return bar;
}

// The window is left empty, so standard items in a popup do nothing; keep still holds the menu for
// the handlers.
GtkWidget* make_popup_menu(const App& app, std::shared_ptr<const Menu> menu) {
  ItemAction base{app, {}, nullptr, menu};
  return render_menu(menu->items(), base, nullptr);
}

}  // namespace shell
