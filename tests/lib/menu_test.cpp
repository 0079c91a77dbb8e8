// The application menu, close-to-hide and the tray's pure parts: all without a display.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <fstream>

#include "lib/config.h"
#include "lib/menu.h"
#include "lib/tray.h"
#include "rules/state.h"
#include "shell/menu.h"
#include "shell/tray.h"
#include "shell/window.h"
#include "sorvanta/build_config.h"

namespace {

using shell::MenuItem;
using shell::StandardItem;
using Kind = shell::MenuItem::Kind;

// The headless app, with its context built from the embedded assets and its ShellState, is created
// once, on the first call, and kept in a function-local static; each call returns it by value.
shell::App test_app() {
  static shell::App app = [] {
    shell::App a = shell::App::headless(sorvanta_lib::build_context(sorvanta_lib::embedded_assets()));
    a.manage(std::make_shared<sorvanta_lib::ShellState>());
    return a;
  }();
  return app;
}

TEST(MenuEvents, WithoutAMainWindowNothingChanges) {
  shell::App app = test_app();
  auto& state = app.state<sorvanta_lib::ShellState>();
  // Setting the zoom to 1.0 first means a handler that changed the zoom would show up as a
  // different value.
  state.zoom_factor.set(1.0);
  for (const char* id : {"close", "reload", "fullscreen", "zoom_in", "zoom_out", "zoom_reset", "open", "", "x"})
    sorvanta_lib::handle_menu_event(app, shell::MenuEvent{id});
  EXPECT_EQ(state.zoom_factor.get(), 1.0);
  for (const char* id : {"open", "close", "x"}) sorvanta_lib::handle_tray_menu_event(app, shell::MenuEvent{id});
}

TEST(WindowEvents, CloseOfMainIsPreventedAndOthersPass) {
  shell::App app = test_app();
  shell::WindowRequest main_request;
  main_request.label = "main";
  // Both windows come from requests that differ only in label, so the label alone decides the
  // outcome.
  auto main = std::make_shared<shell::WebviewWindow>(app, main_request);
  shell::WindowRequest other_request;
  other_request.label = "other";
  auto other = std::make_shared<shell::WebviewWindow>(app, other_request);

  shell::WindowEvent close{shell::WindowEventKind::CloseRequested};
  // The handler marks a close request on the window labelled main as prevented; the same request
  // on any other label is left alone.
  sorvanta_lib::handle_window_event(*main, close);
  EXPECT_TRUE(close.close_prevented);

  shell::WindowEvent other_close{shell::WindowEventKind::CloseRequested};
  sorvanta_lib::handle_window_event(*other, other_close);
  EXPECT_FALSE(other_close.close_prevented);

  // Events other than a close request never set close_prevented, even on main.
  for (auto kind :
       {shell::WindowEventKind::Destroyed, shell::WindowEventKind::Focused, shell::WindowEventKind::Unfocused}) {
    shell::WindowEvent e{kind};
    sorvanta_lib::handle_window_event(*main, e);
    EXPECT_FALSE(e.close_prevented);
  }
}

// The fields of a menu item that the expectations compare: kind, id, label text and optional
// accelerator.
struct Row {
  Kind kind;
  std::string id, text;
  std::optional<std::string> accel;
};

std::vector<Row> rows(const MenuItem& submenu) {
  std::vector<Row> out;
  for (const MenuItem& i : submenu.items) out.push_back({i.kind, i.id, i.text, i.accelerator});
  return out;
}

// Compares item by item and tags each failure with the submenu title and index; separators are
// checked only by kind, so their id, text and accelerator are never compared.
void expect_rows(const MenuItem& submenu, const std::vector<Row>& want) {
  auto got = rows(submenu);
  ASSERT_EQ(got.size(), want.size()) << submenu.text;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].kind, want[i].kind) << submenu.text << " " << i;
    if (want[i].kind == Kind::Separator) continue;
    EXPECT_EQ(got[i].id, want[i].id) << submenu.text << " " << i;
    EXPECT_EQ(got[i].text, want[i].text) << submenu.text << " " << i;
    EXPECT_EQ(got[i].accel, want[i].accel) << submenu.text << " " << i;
  }
}

TEST(AppMenu, FileEditViewHelpWithTheirItems) {
  auto menu = sorvanta_lib::build_app_menu(test_app());
  ASSERT_TRUE(menu.ok()) << menu.error().text;
  // The top level must be exactly four submenus, in the order File, Edit, View, Help.
  const auto& top = menu.value()->items();
  ASSERT_EQ(top.size(), 4u);
  std::vector<std::string> titles;
  for (const MenuItem& m : top) {
    EXPECT_EQ(m.kind, Kind::Submenu);
    titles.push_back(m.text);
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"File", "Edit", "View", "Help"}));

  const Row sep{Kind::Separator, "", "", {}};
  expect_rows(top[0], {{Kind::Text, "close", "Close Window", "CmdOrCtrl+W"},
                       sep,
                       {Kind::Text, "quit", "Quit Sorvanta", "CmdOrCtrl+Q"}});
  // The Edit entries are standard items whose ids carry the shell: prefix and whose labels put an
  // underscore before the mnemonic letter, as in Cu_t.
  expect_rows(top[1], {{Kind::Standard, "shell:undo", "_Undo", "CmdOrCtrl+Z"},
                       {Kind::Standard, "shell:redo", "_Redo", "CmdOrCtrl+Shift+Z"},
                       sep,
                       {Kind::Standard, "shell:cut", "Cu_t", "CmdOrCtrl+X"},
                       {Kind::Standard, "shell:copy", "_Copy", "CmdOrCtrl+C"},
                       {Kind::Standard, "shell:paste", "_Paste", "CmdOrCtrl+V"},
                       {Kind::Standard, "shell:select_all", "Select _All", "CmdOrCtrl+A"}});
  expect_rows(top[2], {{Kind::Text, "reload", "Reload", "CmdOrCtrl+R"},
                       sep,
                       {Kind::Text, "zoom_in", "Zoom In", "CmdOrCtrl+="},
                       {Kind::Text, "zoom_out", "Zoom Out", "CmdOrCtrl+-"},
                       {Kind::Text, "zoom_reset", "Actual Size", "CmdOrCtrl+0"},
                       sep,
                       {Kind::Text, "fullscreen", "Toggle Full Screen", "F11"}});
  // The Help entries must have no accelerator at all; std::nullopt is compared exactly, so any
  // accelerator would fail.
  expect_rows(top[3], {{Kind::Text, "docs", "Sorvanta Help", std::nullopt},
                       sep,
                       {Kind::Standard, "shell:about", "About Sorvanta", std::nullopt}});

  // Beyond ids and labels, the standard kinds of the Edit items, with the separator skipped, must
  // run Undo, Redo, Cut, Copy, Paste, SelectAll.
  std::vector<StandardItem> edit;
  for (const MenuItem& i : top[1].items)
    if (i.kind == Kind::Standard) edit.push_back(i.standard);
  EXPECT_EQ(edit, (std::vector<StandardItem>{StandardItem::Undo, StandardItem::Redo, StandardItem::Cut,
                                             StandardItem::Copy, StandardItem::Paste, StandardItem::SelectAll}));
}

TEST(AppMenu, AboutCarriesNameVersionSiteAndIconOnly) {
  auto menu = sorvanta_lib::build_app_menu(test_app());
  ASSERT_TRUE(menu.ok());
  // The About item is found by its standard id and must carry about data.
  const MenuItem* about = menu.value()->find("shell:about");
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->standard, StandardItem::About);
  ASSERT_TRUE(about->about);
  EXPECT_EQ(about->about->name, "Sorvanta");
  // The version of the project's configuration file, read when the test runs.
  std::ifstream conf(std::string(SORVANTA_SOURCE_DIR) + "/sorvanta.conf.json");
  EXPECT_EQ(about->about->version, shell::Json::parse(conf).at("version").get<std::string>());
  // The maker's web domain as this build was configured with it.
  EXPECT_EQ(about->about->website, std::string("https://") + sorvanta_build::WEB_DOMAIN);
  EXPECT_EQ(about->about->website_label, sorvanta_build::WEB_DOMAIN);
  ASSERT_TRUE(about->about->icon);
  // The About icon must hold the same pixels as the window icon in the built context.
  EXPECT_EQ(about->about->icon->rgba, test_app().context().default_window_icon->rgba);
}

TEST(AppMenu, StandardIdsMatchNoneOfTheProgramsIds) {
  auto menu = sorvanta_lib::build_app_menu(test_app());
  ASSERT_TRUE(menu.ok());
  // Any program id that does appear in the menu must belong to a plain text item, so no standard
  // item takes one of these ids; open need not appear in this menu at all.
  for (const char* id :
       {"close", "quit", "reload", "zoom_in", "zoom_out", "zoom_reset", "fullscreen", "docs", "open"}) {
    const MenuItem* item = menu.value()->find(id);
    if (item) {
      EXPECT_EQ(item->kind, Kind::Text) << id;
    }
  }
  // Every standard item in the submenus has the standard prefix in its id, which keeps the two
  // sets of ids apart.
  for (const MenuItem& top : menu.value()->items())
    for (const MenuItem& i : top.items)
      if (i.kind == Kind::Standard) {
        EXPECT_TRUE(i.id.starts_with(shell::STANDARD_ID_PREFIX)) << i.id;
      }
}

TEST(Tray, AMissingLibraryIsAnErrorNamingIt) {
  // Neither candidate library name exists, so loading fails, and the error text must name every
  // candidate that was tried.
  auto handle = shell::load_library({"libsorvanta-none-1.so.1", "libsorvanta-none-2.so.1"});
  ASSERT_FALSE(handle.ok());
  EXPECT_NE(handle.error().text.find("libsorvanta-none-1.so.1"), std::string::npos);
  EXPECT_NE(handle.error().text.find("libsorvanta-none-2.so.1"), std::string::npos);
}

TEST(Tray, IconIsWrittenAsAPngOfTheImage) {
  const shell::Image& icon = *test_app().context().default_window_icon;
  g_autofree char* dir = g_dir_make_tmp("tray-test-XXXXXX", nullptr);
  ASSERT_NE(dir, nullptr);
  std::string path = std::string(dir) + "/icon.png";
  // The window icon is written as a PNG into a fresh temporary folder and read back with
  // GdkPixbuf.
  ASSERT_TRUE(shell::write_png(icon, path).ok());
  g_autoptr(GError) error = nullptr;
  g_autoptr(GdkPixbuf) back = gdk_pixbuf_new_from_file(path.c_str(), &error);
  ASSERT_NE(back, nullptr) << (error ? error->message : "");
  EXPECT_EQ(gdk_pixbuf_get_width(back), 32);
  EXPECT_EQ(gdk_pixbuf_get_height(back), 32);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(back));
  const guint8* px = gdk_pixbuf_read_pixels(back);
  int stride = gdk_pixbuf_get_rowstride(back);
  // Pixels are read through the rowstride because a pixbuf row may be longer than 32 × 4 bytes;
  // the source image is packed at 4 bytes per pixel with no padding.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      for (int c = 0; c < 4; ++c)
        ASSERT_EQ(px[y * stride + x * 4 + c], icon.rgba[(y * 32 + x) * 4 + c]) << x << "," << y;
  // A 2 × 2 image needs 16 bytes of RGBA, so one with only 3 bytes must be refused.
  EXPECT_FALSE(shell::write_png(shell::Image{2, 2, {1, 2, 3}}, path).ok());
  g_remove(path.c_str());
  g_rmdir(dir);
}

TEST(Tray, IconFolderIsPerUserUnderTheRuntimeFolder) {
  std::string dir = shell::tray_icon_dir(test_app().context());
  // The folder must sit under the user's runtime folder and contain the app identifier.
  EXPECT_EQ(dir.rfind(g_get_user_runtime_dir(), 0), 0u);
  EXPECT_NE(dir.find(test_app().context().identifier), std::string::npos);
}

// A tray icon with the fixed id main that records the last tooltip set and always reports success,
// so registration and lookup can be tested without a display.
class FakeTray : public shell::TrayIcon {
 public:
  const std::string& id() const override { return id_; }
  shell::Status set_tooltip(std::optional<std::string> text) override {
    tooltip = text;
    return {};
  }
  std::string id_ = "main";
  std::optional<std::string> tooltip;
};

TEST(Tray, RegisteredIconsAreFoundById) {
  shell::App app = shell::App::headless();
  // A lookup gives null before anything is registered and for an id no icon has; once an icon is
  // registered, it gives back the same shared pointer.
  EXPECT_EQ(shell::tray_lookup(app, "main"), nullptr);
  auto fake = std::make_shared<FakeTray>();
  shell::tray_register(app, fake);
  EXPECT_EQ(shell::tray_lookup(app, "main"), fake);
  EXPECT_EQ(shell::tray_lookup(app, "other"), nullptr);
}

}  // namespace
