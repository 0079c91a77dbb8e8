/*
 * App is a cheap handle over a shared AppInner, which AppBuilder fills with plugins, handlers and
 * state before build starts GTK, takes ownership of the default main context, builds the menu and
 * initialises the plugins in the order they were added. run queues setup, installs SIGINT and
 * SIGTERM handlers, runs the loop, and then ends the process with the stored exit code. exit and
 * restart send their work to the main thread and run the plugins' exit hooks once. Menu, window
 * and event handlers are copied under their lock and called after it is released.
 */
#include "shell/app.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/acceleration.h"
#include "core/hex.h"
#include "shell/app_inner.h"
#include "shell/callback.h"
#include "shell/color_scheme.h"
#include "shell/window.h"

namespace shell {

namespace {

// Reads 16 bytes from getrandom, retrying after short reads and EINTR; any other failure is fatal.
std::string make_invoke_key() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      fatal("could not read the system's random source");
    }
    got += static_cast<size_t>(n);
  }
  return hex_encode(bytes);
}

// _exit skips atexit handlers and stdio's own flushing, so buffered output is written here first.
[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace

void AppInner::run_exit_handlers(const App& app) {
  // The exchange lets only the first caller run the on_exit hooks, even when exit, restart or a
  // signal arrive more than once.
  if (exiting.exchange(true)) return;
  for (auto& p : plugins) p->on_exit(app);
}

void AppInner::dispatch_window_event(WebviewWindow& window, WindowEvent& event) {
  // Calling the handlers outside the lock lets a handler add a handler without deadlocking on the
  // non-recursive mutex.
  std::vector<WindowEventHandler> handlers;
  {
    std::lock_guard lock(handlers_mutex);
    handlers = window_handlers;
  }
  for (auto& h : handlers) h(window, event);
}

// There is no loop here, so owning the default context makes the calling thread count as the main
// thread, and exit ends the process directly.
App App::headless(Context context) {
  auto inner = std::make_shared<AppInner>();
  inner->context = std::move(context);
  inner->invoke_key = make_invoke_key();
  g_main_context_acquire(g_main_context_default());
  return App(std::move(inner));
}

StateRegistry& App::registry() const { return inner_->registry; }
const Context& App::context() const { return inner_->context; }
const EnvSnapshot& App::env() const { return inner_->env; }
const std::string& App::invoke_key() const { return inner_->invoke_key; }

bool App::on_main_thread() {
  // The default context is owned by whoever runs the event loop.
  return g_main_context_is_owner(g_main_context_default());
}

bool App::run_on_main_thread(std::function<void()> fn) const {
  // loop_gone is set only after g_main_loop_run returns, so posting after that would never run.
  if (inner_->loop_gone.load()) return false;
  // The main thread holds the default context from the build on, so this runs
  // fn at once there and posts it from every other thread.
  invoke(g_main_context_default(), "run_on_main_thread", std::move(fn));
  return true;
}

std::shared_ptr<WebviewWindow> App::find_window(std::string_view label) const {
  std::lock_guard lock(inner_->windows_mutex);
  auto it = inner_->windows.find(label);
  return it == inner_->windows.end() ? nullptr : it->second;
}

void App::exit(int code) const {
  // The code is stored before the posted call reads it; when exit is called several times, the
  // last stored code is used.
  inner_->exit_code.store(code);
  App self = *this;
  bool posted = run_on_main_thread([self] {
    self.inner_->run_exit_handlers(self);
    if (self.inner_->loop) {
      g_main_loop_quit(self.inner_->loop);
    } else {
      end_process(self.inner_->exit_code.load());
    }
  });
  // The loop has already ended, so nothing posted would run and the process ends here.
  if (!posted) end_process(code);
}

void App::restart() const {
  App self = *this;
  auto exec_again = [self]() {
    self.inner_->run_exit_handlers(self);
    const EnvSnapshot& env = self.inner_->env;
    // Runs the AppImage file when APPIMAGE is set and non-empty, otherwise the running binary;
    // with no recorded arguments, argv[0] is that path.
    std::string path = env.appimage && !env.appimage->empty() ? *env.appimage : std::string("/proc/self/exe");
    std::vector<std::string> args = env.args;
    if (args.empty()) args.push_back(path);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ChildEnvironment env_of_child;
    std::fflush(nullptr);
    execve(path.c_str(), argv.data(), env_of_child.envp());
    // execve returns only on failure.
    fatal(std::string("could not restart ") + path + ": " + std::strerror(errno));
  };
  if (!run_on_main_thread(exec_again)) exec_again();
  // When the exec was posted from another thread, this thread waits here so that restart never
  // returns.
  for (;;) pause();
}

void App::run() const {
  if (!inner_->loop) fatal("run() called on an application that was not built");
  App self = *this;
  // Setup runs once the loop runs and before any other event of ours.
  idle_add(
      "setup",
      [self]() mutable -> gboolean {
        if (self.inner_->setup) {
          Status s = self.inner_->setup(self);
          if (!s) fatal("error while running setup hook: " + s.error().text);
        }
        return G_SOURCE_REMOVE;
      },
      G_PRIORITY_HIGH);
  for (int sig : {SIGINT, SIGTERM}) {
    auto on_signal = callback(sig == SIGINT ? "SIGINT" : "SIGTERM", [self]() -> gboolean {
      self.exit(0);
      // The source stays installed, so a second signal calls exit again; the exiting flag keeps
      // the exit hooks from running twice.
      return G_SOURCE_CONTINUE;
    });
    g_unix_signal_add_full(G_PRIORITY_DEFAULT, sig, on_signal.function, on_signal.data, on_signal.destroy);
  }
  g_main_loop_run(inner_->loop);
  inner_->loop_gone.store(true);
  // exit has already quit the loop, so the process ends with its stored code instead of returning.
  end_process(inner_->exit_code.load());
}

void App::emit_menu_event(const MenuEvent& event) const {
  std::vector<MenuEventHandler> handlers;
  {
    std::lock_guard lock(inner_->handlers_mutex);
    handlers = inner_->menu_handlers;
  }
  for (auto& h : handlers) h(*this, event);
}

void App::add_menu_event_handler(MenuEventHandler handler) const {
  std::lock_guard lock(inner_->handlers_mutex);
  inner_->menu_handlers.push_back(std::move(handler));
}

void App::listen(std::string name, EventHandler handler) const {
  std::lock_guard lock(inner_->events_mutex);
  inner_->listeners.emplace(std::move(name), std::move(handler));
}

void App::emit(const std::string& name, const std::string& payload) const {
  std::vector<EventHandler> handlers;
  {
    std::lock_guard lock(inner_->events_mutex);
    // Only handlers registered under exactly this name are called; with none, emit does nothing.
    auto [begin, end] = inner_->listeners.equal_range(name);
    for (auto it = begin; it != end; ++it) handlers.push_back(it->second);
  }
  for (auto& h : handlers) h(*this, payload);
}

AppBuilder::AppBuilder() : inner_(std::make_shared<AppInner>()) { inner_->invoke_key = make_invoke_key(); }
AppBuilder::~AppBuilder() = default;

StateRegistry& AppBuilder::registry() { return inner_->registry; }

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
  auto& list = inner_->plugins;
  // A replaced plugin moves to the end: adding A, B, then a new A gives the order B, A.
  std::erase_if(list, [&](const std::unique_ptr<Plugin>& p) { return p->name() == plugin->name(); });
  list.push_back(std::move(plugin));
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
  inner_->command_handler = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::menu(MenuBuilder builder) {
  inner_->menu_builder = std::move(builder);
  return *this;
}

AppBuilder& AppBuilder::on_menu_event(MenuEventHandler handler) {
  inner_->menu_handlers.push_back(std::move(handler));
  return *this;
}

AppBuilder& AppBuilder::setup(SetupHandler handler) {
  inner_->setup = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::on_window_event(WindowEventHandler handler) {
  inner_->window_handlers.push_back(std::move(handler));
  return *this;
}

Result<App> AppBuilder::build(Context context, int argc, char** argv) {
  // First: WebKit reads the choice when it starts, and no other thread runs yet.
  apply_acceleration_policy();
  inner_->context = std::move(context);
  for (int i = 0; i < argc; ++i) inner_->env.args.emplace_back(argv[i]);
  if (const char* v = std::getenv("APPIMAGE")) inner_->env.appimage = std::string(v);
  if (const char* v = std::getenv("APPDIR")) inner_->env.appdir = std::string(v);

  // GTK must not see our arguments (links are not GTK options).
  int gtk_argc = argc > 0 ? 1 : 0;
  char** gtk_argv = argv;
  if (!gtk_init_check(&gtk_argc, &gtk_argv)) fatal("Failed to initialize gtk backend!");
  inner_->loop = g_main_loop_new(nullptr, FALSE);
  watch_color_scheme();
  // Own the default context from here on, so run_on_main_thread knows the main thread.
  g_main_context_acquire(g_main_context_default());

  App app(inner_);
  if (inner_->menu_builder) {
    auto menu = inner_->menu_builder(app);
    // A menu builder error becomes build's error as it is.
    if (!menu) return menu.error();
    inner_->menu = menu.value();
  }
  for (auto& p : inner_->plugins) {
    // Each plugin receives the context's settings stored under its own name.
    Status s = p->initialize(app, inner_->context.plugin_config(p->name()));
    if (!s) return make_error("plugin " + p->name() + " failed to initialize: " + s.error().text);
  }
  return app;
}

}  // namespace shell
