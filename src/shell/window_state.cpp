/*
 * Keeps each window's size, position and state in a JSON file keyed by window label, under the
 * user's config folder and the app's identifier. initialize fixes the path; on_window_created
 * reads the window's entry and applies it to the GTK window; on_exit rereads the file, captures
 * every open window, merges them in and writes it back, so entries of windows not open are kept.
 * read_state and get refuse oversized, malformed or out-of-range input instead of guessing.
 */
#include "shell/window_state.h"

#include <gtk/gtk.h>

#include <cerrno>
#include <utility>

#include "shell/app_inner.h"
#include "shell/file.h"
#include "shell/window.h"

namespace shell {

namespace {

// A saved state is a few hundred bytes a window.
constexpr std::size_t kMaxStateBytes = 1 << 20;

// Only a regular file holds a saved state; anything else under its name is none.
std::optional<Json> read_state(const std::string& path) {
  auto text = read_regular_file(path, kMaxStateBytes);
  if (!text || !*text) return std::nullopt;
  // A parse failure gives a discarded value; a top level that is no object is refused too, since
  // entries are looked up by label.
  Json doc = json_parse_untrusted(**text);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  return doc;
}

template <class T>
bool get(const Json& o, const char* key, T& out) {
  auto it = o.find(key);
  if (it == o.end()) return false;
  // A bool key takes only a JSON boolean: 1 or "true" is refused and out keeps its value.
  if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
  } else {
    // A value outside T is refused, not wrapped: 4294967396 must not read as 100.
    if (!it->is_number_integer()) return false;
    // Unsigned and signed are read apart because a value above INT64_MAX fits only std::uint64_t.
    if (it->is_number_unsigned()) {
      const auto v = it->get<std::uint64_t>();
      if (!std::in_range<T>(v)) return false;
      out = static_cast<T>(v);
    } else {
      const auto v = it->get<std::int64_t>();
      if (!std::in_range<T>(v)) return false;
      out = static_cast<T>(v);
    }
  }
  return true;
}

WindowGeometry capture(WebviewWindow& window) {
  GtkWindow* w = window.gtk_window();
  WindowGeometry g;
  gtk_window_get_size(w, &g.width, &g.height);
  int x = 0, y = 0;
  gtk_window_get_position(w, &x, &y);
  g.x = x;
  g.y = y;
  g.maximized = gtk_window_is_maximized(w);
  g.visible = gtk_widget_get_visible(GTK_WIDGET(w));
  g.decorated = gtk_window_get_decorated(w);
  // GTK is not asked here; the window's last reported full-screen state is used, which is why this
  // runs on the main thread.
  g.fullscreen = window.is_fullscreen();
  return g;
}

}  // namespace

std::optional<WindowGeometry> window_state_read(const std::string& path, const std::string& label) {
  auto doc = read_state(path);
  if (!doc) return std::nullopt;
  auto it = doc->find(label);
  if (it == doc->end() || !it->is_object()) return std::nullopt;
  WindowGeometry g;
  // Width and height are required and must lie in 1..65535; a width of 0 or 70000 drops the whole
  // entry.
  if (!get(*it, "width", g.width) || !get(*it, "height", g.height) || g.width <= 0 || g.height <= 0 ||
      g.width > 65535 || g.height > 65535)
    return std::nullopt;
  int x = 0, y = 0;
  // The position is taken only as a pair; a lone x is ignored.
  if (get(*it, "x", x) && get(*it, "y", y)) {
    g.x = x;
    g.y = y;
  }
  get(*it, "maximized", g.maximized);
  get(*it, "visible", g.visible);
  get(*it, "decorated", g.decorated);
  get(*it, "fullscreen", g.fullscreen);
  return g;
}

Json window_geometry_json(const WindowGeometry& g) {
  Json o = {{"width", g.width},     {"height", g.height},       {"maximized", g.maximized},
            {"visible", g.visible}, {"decorated", g.decorated}, {"fullscreen", g.fullscreen}};
  // As when reading, the position is written only when both coordinates are known.
  if (g.x && g.y) {
    o["x"] = *g.x;
    o["y"] = *g.y;
  }
  return o;
}

Status WindowStatePlugin::initialize(App& app, const Json*) {
  g_autofree char* dir = g_build_filename(g_get_user_config_dir(), app.context().identifier.c_str(), nullptr);
  g_autofree char* file = g_build_filename(dir, FILE_NAME, nullptr);
  path_ = file;
  return {};
}

void WindowStatePlugin::on_window_created(WebviewWindow& window) {
  auto g = window_state_read(path_, window.label());
  if (!g) return;
  GtkWindow* w = window.gtk_window();
  // Size and position go first, so maximize and full screen act on the restored geometry.
  gtk_window_resize(w, g->width, g->height);
  if (g->x && g->y) gtk_window_move(w, *g->x, *g->y);
  gtk_window_set_decorated(w, g->decorated);
  if (g->maximized) gtk_window_maximize(w);
  if (g->fullscreen) gtk_window_fullscreen(w);
  // A window saved hidden still opens shown: on a desktop without a tray a
  // hidden window would be unreachable.
}

void WindowStatePlugin::on_exit(const App& app) {
  // Empty when initialize never ran; nothing is saved then.
  if (path_.empty()) return;
  Json doc = read_state(path_).value_or(Json::object());
  std::vector<std::shared_ptr<WebviewWindow>> windows;
  {
    std::lock_guard lock(app_inner(app).windows_mutex);
    for (auto& [label, w] : app_inner(app).windows) windows.push_back(w);
  }
  for (auto& w : windows) {
    WindowGeometry g = capture(*w);
    // A maximised or full-screen window keeps the size it had before.
    if ((g.maximized || g.fullscreen) && doc.contains(w->label()) && doc[w->label()].is_object()) {
      auto old = window_state_read(path_, w->label());
      if (old) {
        g.width = old->width;
        g.height = old->height;
        g.x = old->x;
        g.y = old->y;
      }
    }
    doc[w->label()] = window_geometry_json(g);
  }
  g_autofree char* dir = g_path_get_dirname(path_.c_str());
  Status saved = g_mkdir_with_parents(dir, 0700) == 0
                     ? replace_file(path_, doc.dump(2))
                     : make_error(std::string("create ") + dir + ": " + g_strerror(errno));
  // A failed save is only printed; the exit goes on.
  if (!saved) stderr_print(app.context().main_binary_name + ": could not save the window state: " + saved.error().text);
}

}  // namespace shell
