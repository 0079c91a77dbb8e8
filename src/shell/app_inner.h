// Internals of the application shared by the shell's own files.
#pragma once

#include <glib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "shell/app.h"

namespace shell {

// Shared by the builder and every App copy through shared_ptr. Each mutex guards one group: the
// menu and window handlers, the window map, and the event listeners. The flags and exit code are
// atomic because exit may be called from any thread.
struct AppInner {
  StateRegistry registry;
  Context context;
  EnvSnapshot env;
  std::string invoke_key;

  std::vector<std::unique_ptr<Plugin>> plugins;
  CommandHandler command_handler;
  MenuBuilder menu_builder;
  std::shared_ptr<Menu> menu;
  SetupHandler setup;

  std::mutex handlers_mutex;
  std::vector<MenuEventHandler> menu_handlers;
  std::vector<WindowEventHandler> window_handlers;

  std::mutex windows_mutex;
  // std::less<> lets find_window look up a string_view without building a std::string.
  std::map<std::string, std::shared_ptr<WebviewWindow>, std::less<>> windows;

  std::mutex events_mutex;
  std::multimap<std::string, App::EventHandler> listeners;

  GMainLoop* loop = nullptr;
  std::atomic<bool> loop_gone{false};
  std::atomic<bool> exiting{false};
  std::atomic<int> exit_code{0};

  void run_exit_handlers(const App& app);
  void dispatch_window_event(WebviewWindow& window, WindowEvent& event);
};

inline AppInner& app_inner(const App& app) { return *app.inner_; }

}  // namespace shell
