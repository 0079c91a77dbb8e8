/*
 * Creates system tray icons through libayatana-appindicator3 or libappindicator3, loaded at run
 * time and bound by symbol name once per process. build checks the thread, the id, the library and
 * the session bus, writes the icon as a PNG into a per-application folder, then creates the
 * indicator with that path, a popup menu, a title and the active status. Each built icon goes into
 * a mutex-guarded list held as application state, which tray_lookup searches by id. set_tooltip
 * from another thread posts the change to the main thread and waits up to five seconds.
 */
#include "shell/tray.h"

#include <dlfcn.h>
#include <gtk/gtk.h>

#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "shell/file.h"
#include "shell/glib_error.h"
#include "shell/gobject.h"
#include "shell/menu.h"

namespace shell {

namespace {
// The application owns its tray icons until the program ends.
struct TrayList {
  std::mutex mutex;
  std::vector<std::shared_ptr<TrayIcon>> icons;  // in registration order
};

// Creates the list on first use, then reads back whatever list the application holds rather than
// the new one, so every caller shares the stored list.
TrayList& trays(const App& app) {
  if (auto* list = app.try_state<TrayList>()) return *list;
  app.try_manage(std::make_shared<TrayList>());
  return app.state<TrayList>();
}
}  // namespace

// Linear search in registration order: null entries are skipped, and with duplicate ids the
// earliest registered icon wins; nullptr when none matches.
std::shared_ptr<TrayIcon> tray_lookup(const App& app, const std::string& id) {
  TrayList& list = trays(app);
  std::lock_guard lock(list.mutex);
  for (auto& icon : list.icons)
    if (icon && icon->id() == id) return icon;
  return nullptr;
}

// Ids are not checked here, so a second icon with an existing id is stored but shadowed in
// lookups.
void tray_register(const App& app, std::shared_ptr<TrayIcon> icon) {
  TrayList& list = trays(app);
  std::lock_guard lock(list.mutex);
  list.icons.push_back(std::move(icon));
}

// Tries each name in order and returns the first handle; failures are joined with "; ", e.g.
// "could not load the indicator library (a: ...; b: ...)". An empty list yields empty parentheses.
Result<void*> load_library(const std::vector<std::string>& names) {
  std::string why;
  for (const std::string& name : names) {
    if (void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
    const char* e = dlerror();
    if (!why.empty()) why += "; ";
    why += e ? e : name + ": not found";
  }
  return make_error("could not load the indicator library (" + why + ")");
}

Status write_png(const Image& image, const std::string& path) {
  // The buffer must hold exactly four bytes per pixel: a 2x3 icon needs 24 bytes; a zero side is
  // refused before the product is taken.
  if (image.width == 0 || image.height == 0 || image.rgba.size() != size_t(image.width) * image.height * 4)
    return make_error("the icon's pixels do not match its size");
  g_autoptr(GBytes) pixels = g_bytes_new(image.rgba.data(), image.rgba.size());
  // RGBA with alpha, 8 bits per channel, rows of width*4 bytes with no padding.
  g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, int(image.width),
                                                          int(image.height), int(image.width) * 4);
  // gdk_pixbuf_save opens its file by name, through a link and waiting on a FIFO: the icon is
  // encoded in memory and written as any file of the user's folders.
  g_autofree gchar* png = nullptr;
  gsize size = 0;
  g_autoptr(GError) error = nullptr;
  // The trailing nullptr ends the option list of the variadic call.
  if (!gdk_pixbuf_save_to_buffer(pixbuf, &png, &size, "png", &error, nullptr))
    return error_from(error, "could not encode " + path);
  return replace_file(path, std::string_view(png, size));
}

std::string tray_icon_dir(const Context& context) {
  // Folder name falls back from identifier to binary name to "shell", giving <runtime
  // dir>/<name>/tray.
  std::string name = !context.identifier.empty() ? context.identifier : context.main_binary_name;
  if (name.empty()) name = "shell";
  // GLib answers the cache folder when there is no runtime folder.
  g_autofree char* dir = g_build_filename(g_get_user_runtime_dir(), name.c_str(), "tray", nullptr);
  return dir;
}

namespace {

// The few entry points of libayatana-appindicator3 that the tray uses,
// declared from its documented C interface.
enum IndicatorCategory { CATEGORY_APPLICATION_STATUS = 0, CATEGORY_COMMUNICATIONS = 1 };
enum IndicatorStatus { STATUS_PASSIVE = 0, STATUS_ACTIVE = 1 };

struct IndicatorApi {
  GObject* (*new_with_path)(const char* id, const char* icon_name, int category, const char* icon_theme_path);
  void (*set_status)(GObject* indicator, int status);
  void (*set_menu)(GObject* indicator, GtkMenu* menu);
  void (*set_title)(GObject* indicator, const char* title);
};

// call_once caches the outcome, success or error, so a failed load is never retried; the returned
// pointer is into static storage and stays valid for the whole process.
Result<const IndicatorApi*> indicator_api() {
  static std::once_flag once;
  static std::optional<Result<IndicatorApi>> loaded;
  std::call_once(once, [] {
    auto handle = load_library({"libayatana-appindicator3.so.1", "libappindicator3.so.1"});
    if (!handle) {
      loaded.emplace(handle.error());
      return;
    }
    IndicatorApi api{};
    std::string missing;
    // Keeps only the first missing symbol for the message; slots are filled even when null, but a
    // missing one makes the whole result an error.
    auto bind = [&](auto& slot, const char* name) {
      void* sym = dlsym(handle.value(), name);
      if (!sym && missing.empty()) missing = name;
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(sym);
    };
    bind(api.new_with_path, "app_indicator_new_with_path");
    bind(api.set_status, "app_indicator_set_status");
    bind(api.set_menu, "app_indicator_set_menu");
    bind(api.set_title, "app_indicator_set_title");
    if (!missing.empty()) {
      loaded.emplace(make_error("the indicator library lacks " + missing));
      return;
    }
    loaded.emplace(api);
  });
  if (!loaded->ok()) return loaded->error();
  return &loaded->value();
}

// Holds references to the indicator and its menu so both live as long as the tray object.
class IndicatorTray : public TrayIcon, public std::enable_shared_from_this<IndicatorTray> {
 public:
  IndicatorTray(App app, std::string id, const IndicatorApi* api, GObjectPtr<GObject> indicator,
                GObjectPtr<GtkWidget> menu)
      : app_(std::move(app)), id_(std::move(id)), api_(api), indicator_(std::move(indicator)), menu_(std::move(menu)) {}

  const std::string& id() const override { return id_; }

  // Off the main thread the change is posted and awaited; the job holds a weak pointer, so a tray
  // destroyed first is skipped, and a shared promise so it can still complete after the caller
  // stopped waiting. No text sets an empty title.
  Status set_tooltip(std::optional<std::string> text) override {
    if (App::on_main_thread()) {
      api_->set_title(indicator_.get(), text ? text->c_str() : "");
      return {};
    }
    std::weak_ptr<IndicatorTray> weak = weak_from_this();
    auto apply = [weak, text] {
      if (auto self = weak.lock()) self->api_->set_title(self->indicator_.get(), text ? text->c_str() : "");
    };
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    if (!app_.run_on_main_thread([apply, done] {
          apply();
          done->set_value();
        }))
      return make_error("the event loop is gone");
    // A time-out leaves the job queued: the title may still change later.
    if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
      return make_error("no answer from the main thread");
    return {};
  }

 private:
  App app_;
  std::string id_;
  const IndicatorApi* api_;
  GObjectPtr<GObject> indicator_;
  GObjectPtr<GtkWidget> menu_;
};

}  // namespace

TrayIconBuilder::TrayIconBuilder(std::string id) : id_(std::move(id)) {}
TrayIconBuilder& TrayIconBuilder::icon(Image image) {
  icon_ = std::move(image);
  return *this;
}
TrayIconBuilder& TrayIconBuilder::tooltip(std::string text) {
  tooltip_ = std::move(text);
  return *this;
}
TrayIconBuilder& TrayIconBuilder::menu(std::shared_ptr<const Menu> menu) {
  menu_ = std::move(menu);
  return *this;
}
TrayIconBuilder& TrayIconBuilder::on_menu_event(MenuEventHandler handler) {
  on_menu_event_ = std::move(handler);
  return *this;
}

Result<std::shared_ptr<TrayIcon>> TrayIconBuilder::build(const App& app) {
  if (!App::on_main_thread()) return make_error("tray icons are built on the main thread");
  if (id_.empty()) return make_error("a tray icon needs an id");
  auto api = indicator_api();
  if (!api) return api.error();
  {
    // Without a session bus no host can ever show the indicator; say so once
    // instead of letting the library warn.
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) return error_from(error, "no session bus");
  }

  // An icon that cannot be written costs the icon, not the tray and its menu.
  std::string dir = tray_icon_dir(app.context());
  std::string icon_path;
  // The folder is private to the user (0700); if it or the PNG fails, icon_path stays empty and
  // the indicator is still built.
  if (icon_ && g_mkdir_with_parents(dir.c_str(), 0700) == 0) {
    g_autofree char* path = g_build_filename(dir.c_str(), ("tray-" + id_ + ".png").c_str(), nullptr);
    if (write_png(*icon_, path)) icon_path = path;
  }

  // e.g. binary "app" and id "main" give "app-main"; with no binary name the id stands alone.
  std::string indicator_id = app.context().main_binary_name.empty() ? id_ : app.context().main_binary_name + "-" + id_;
  // Hosts take the icon as a name in the theme folder or as a path; a path serves both.
  GObjectPtr<GObject> indicator(
      api.value()->new_with_path(indicator_id.c_str(), icon_path.c_str(), CATEGORY_COMMUNICATIONS, dir.c_str()));
  if (!indicator) return make_error("the indicator could not be created");

  // The indicator exports its menu over D-Bus and needs one even when it is empty.
  GtkWidget* raw_menu = menu_ ? make_popup_menu(app, menu_) : gtk_menu_new();
  // ref_sink takes over the floating reference of the new menu, so the GObjectPtr owns it.
  GObjectPtr<GtkWidget> menu(GTK_WIDGET(g_object_ref_sink(raw_menu)));
  gtk_widget_show_all(menu.get());
  api.value()->set_menu(indicator.get(), GTK_MENU(menu.get()));
  api.value()->set_title(indicator.get(), tooltip_ ? tooltip_->c_str() : "");
  api.value()->set_status(indicator.get(), STATUS_ACTIVE);

  auto tray = std::make_shared<IndicatorTray>(app, id_, api.value(), std::move(indicator), std::move(menu));
  // The handler is added to the application for each build that has one, not tied to this tray.
  if (on_menu_event_) app.add_menu_event_handler(on_menu_event_);
  tray_register(app, tray);
  return std::shared_ptr<TrayIcon>(tray);
}

}  // namespace shell
