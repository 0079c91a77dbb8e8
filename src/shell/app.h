// The window shell's application: a cheap-to-copy handle, its builder with
// ordered plugins and handler slots, the event loop and its exit code.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/result.h"
#include "core/state.h"

namespace shell {

class App;
class WebviewWindow;
class Menu;
struct WindowRequest;
struct Invoke;

struct MenuEvent {
  std::string id;
};

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused };

struct WindowEvent {
  WindowEventKind kind;
  // Set by a handler to keep the window open on CloseRequested.
  bool close_prevented = false;
  void prevent_close() { close_prevented = true; }
};

// The process environment as it was when AppBuilder::build ran.
struct EnvSnapshot {
  std::vector<std::string> args;
  std::optional<std::string> appimage;  // raw bytes of APPIMAGE
  std::optional<std::string> appdir;
};

using CommandHandler = std::function<bool(Invoke&)>;
using MenuBuilder = std::function<Result<std::shared_ptr<Menu>>(const App&)>;
using MenuEventHandler = std::function<void(const App&, const MenuEvent&)>;
using SetupHandler = std::function<Status(App&)>;
using WindowEventHandler = std::function<void(WebviewWindow&, WindowEvent&)>;

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // In the order the plugins were added, once the event loop exists.
  virtual Status initialize(App& app, const Json* settings) = 0;
  virtual void on_window_created(WebviewWindow&) {}
  // Runs when the program leaves through app_exit, before the process ends.
  virtual void on_exit(const App&) {}
};

struct AppInner;

class App {
 public:
  // An application with managed state and no windows: for tools and tests
  // that need the registry and main-thread dispatch without a display.
  static App headless(Context context = {});

  template <class T>
  T& state() const {
    return registry().get<T>();
  }
  template <class T>
  T* try_state() const {
    return registry().try_get<T>();
  }
  template <class T>
  void manage(std::shared_ptr<T> value) const {
    registry().put<T>(std::move(value));
  }
  template <class T>
  bool try_manage(std::shared_ptr<T> value) const {
    return registry().try_put<T>(std::move(value));
  }

  const Context& context() const;
  const EnvSnapshot& env() const;
  const std::string& invoke_key() const;

  // Runs fn on the main thread: at once when called there, else posted.
  // Returns false when the event loop can no longer be reached.
  bool run_on_main_thread(std::function<void()> fn) const;
  static bool on_main_thread();

  std::shared_ptr<WebviewWindow> find_window(std::string_view label) const;
  Result<std::shared_ptr<WebviewWindow>> create_window(WindowRequest request) const;

  // Asks the event loop to end the program with this code; exit handling runs first.
  void exit(int code) const;
  // Runs exit handling and executes the program again with its original arguments.
  [[noreturn]] void restart() const;
  [[noreturn]] void run() const;

  void emit_menu_event(const MenuEvent& event) const;
  void add_menu_event_handler(MenuEventHandler handler) const;

  // Application events: a name and a JSON payload, for plugin -> program traffic.
  // Handlers get the app as an argument: one stored in the app must not hold it.
  using EventHandler = std::function<void(const App& app, const std::string& payload)>;
  void listen(std::string name, EventHandler handler) const;
  void emit(const std::string& name, const std::string& payload) const;

  // The application's insides (app_inner.h) are the shell's own.
  friend AppInner& app_inner(const App& app);

 private:
  friend class AppBuilder;
  StateRegistry& registry() const;
  explicit App(std::shared_ptr<AppInner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<AppInner> inner_;
};

class AppBuilder {
 public:
  AppBuilder();
  ~AppBuilder();

  // A plugin of the same name that was added earlier is removed first.
  AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
  template <class T>
  AppBuilder& manage(std::shared_ptr<T> value) {
    registry().put<T>(std::move(value));
    return *this;
  }
  AppBuilder& invoke_handler(CommandHandler handler);
  AppBuilder& menu(MenuBuilder builder);
  AppBuilder& on_menu_event(MenuEventHandler handler);
  AppBuilder& setup(SetupHandler handler);
  AppBuilder& on_window_event(WindowEventHandler handler);

  // Creates the GTK event loop on the calling thread (fatal without a display),
  // builds the menu, snapshots the environment and initialises the plugins in order.
  Result<App> build(Context context, int argc, char** argv);

 private:
  StateRegistry& registry();
  std::shared_ptr<AppInner> inner_;
};

}  // namespace shell
