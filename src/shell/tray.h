// Tray icons registered with the application under an id, shown through a
// StatusNotifierItem indicator (libayatana-appindicator, loaded at run time).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/result.h"
#include "shell/app.h"

namespace shell {

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual const std::string& id() const = 0;
  // Sets or clears the tooltip; runs on the main thread and waits for it there.
  virtual Status set_tooltip(std::optional<std::string> text) = 0;
};

// The first registered tray icon with this id that still exists, or null.
std::shared_ptr<TrayIcon> tray_lookup(const App& app, const std::string& id);

// Registration, used by the tray builder.
void tray_register(const App& app, std::shared_ptr<TrayIcon> icon);

class TrayIconBuilder {
 public:
  explicit TrayIconBuilder(std::string id);

  TrayIconBuilder& icon(Image image);
  // Shown as the indicator's title: StatusNotifierItem hosts read no tooltip from it.
  TrayIconBuilder& tooltip(std::string text);
  // Indicator hosts open the menu on a click on the icon and report no clicks of their own.
  TrayIconBuilder& menu(std::shared_ptr<const Menu> menu);
  // Added behind the application's menu-event handlers: tray items emit app menu events.
  TrayIconBuilder& on_menu_event(MenuEventHandler handler);

  // Main thread only. Registers the icon under its id.
  Result<std::shared_ptr<TrayIcon>> build(const App& app);

 private:
  std::string id_;
  std::optional<Image> icon_;
  std::optional<std::string> tooltip_;
  std::shared_ptr<const Menu> menu_;
  MenuEventHandler on_menu_event_;
};

// The first of these libraries that loads, as a dlopen handle; its text names them all.
Result<void*> load_library(const std::vector<std::string>& names);

// Writes the RGBA image as a PNG, replacing the file in one step (replace_file).
Status write_png(const Image& image, const std::string& path);

// The per-user folder for the tray's icon files: the runtime folder, else the cache.
std::string tray_icon_dir(const Context& context);

}  // namespace shell
