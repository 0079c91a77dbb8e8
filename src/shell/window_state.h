// Window geometry persistence: restored when a window is created, saved when
// the program leaves through a quit path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace shell {

struct WindowGeometry {
  int width = 0, height = 0;
  std::optional<int> x, y;
  bool maximized = false, visible = true, decorated = true, fullscreen = false;
};

// Reads one window's entry; a missing, unreadable or corrupt file, one that is
// no regular file (a FIFO, a device, a folder) or one over 1 MiB gives none.
std::optional<WindowGeometry> window_state_read(const std::string& path, const std::string& label);
Json window_geometry_json(const WindowGeometry& g);

class WindowStatePlugin : public Plugin {
 public:
  static constexpr const char* FILE_NAME = ".window-state.json";
  std::string name() const override { return "window-state"; }
  Status initialize(App& app, const Json* settings) override;
  void on_window_created(WebviewWindow& window) override;
  void on_exit(const App& app) override;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace shell
