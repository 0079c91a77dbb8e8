#include "shell/deep_link.h"
#include "core/desktop_entry.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include "core/acceleration.h"
#include "shell/callback.h"
#include "shell/file.h"
#include "shell/glib_error.h"

namespace shell {

namespace {

bool is_scheme(std::string_view s) {
  if (s.empty() || !g_ascii_isalpha(s[0])) return false;
  for (char c : s) {
    if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = g_ascii_tolower(c);
  return out;
}

// The tools' messages may span lines; the caller prints one.
std::string one_line(std::string_view s) {
  std::string out;
  for (char c : ascii_trim(s)) out.push_back(c == '\n' || c == '\r' ? ' ' : c);
  return out;
}

// Registration runs on the main thread before the window shows: a tool that never ends (one
// that reads a FIFO in the user's folders, say) must not keep the window away.
constexpr int TOOL_LIMIT_MS = 5000;

// A desktop entry is a few hundred bytes.
constexpr std::size_t kMaxEntryBytes = 1 << 20;

struct ContextPush {
  explicit ContextPush(GMainContext* c) : context(c) { g_main_context_push_thread_default(context); }
  ~ContextPush() { g_main_context_pop_thread_default(context); }
  GMainContext* context;
};

// Where the desktop tools are waited for: a context of the registration's own, so that nothing
// else runs meanwhile, which also watches the signals that end the program, so that they end
// the wait too. GLib hands a signal to every source that watches it: the application's own
// handler still sees it once the main loop runs again.
class ToolWait {
 public:
  ToolWait() : context_(g_main_context_new()) {
    for (auto [number, name] : {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"}}) {
      GSource* source = g_unix_signal_source_new(number);
      set_source_callback(source, std::string(name) + " during the desktop tools", [this, name = name] {
        if (!ending_) ending_ = name;
        return G_SOURCE_CONTINUE;
      });
      g_source_attach(source, context_);
      signals_.push_back(source);
    }
  }
  ~ToolWait() {
    for (GSource* source : signals_) {
      g_source_destroy(source);
      g_source_unref(source);
    }
    g_main_context_unref(context_);
  }
  ToolWait(const ToolWait&) = delete;
  ToolWait& operator=(const ToolWait&) = delete;

  GMainContext* context() const { return context_; }
  // The name of the signal that came, once its source ran.
  const char* ending() const { return ending_; }
  // Dispatches what is ready, so that a signal that came between two waits is seen.
  void catch_up() { g_main_context_iteration(context_, FALSE); }

 private:
  GMainContext* context_;
  std::vector<GSource*> signals_;
  const char* ending_ = nullptr;
};

Status run_tool(ToolWait& wait, const std::vector<std::string>& args) {
  wait.catch_up();
  if (const char* signal = wait.ending()) return make_error(args[0] + " not run: the program received " + signal);
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  ChildEnvironment env;
  g_autoptr(GSubprocessLauncher) launcher =
      g_subprocess_launcher_new(GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_PIPE));
  g_subprocess_launcher_set_environ(launcher, env.envp());
  // The child's end is watched on the wait's context, where it was started.
  ContextPush pushed(wait.context());
  g_autoptr(GError) error = nullptr;
  g_autoptr(GSubprocess) child = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
  if (!child) return make_error("could not run " + args[0] + ": " + one_line(error_from(error, "").text));

  g_autoptr(GCancellable) cancellable = g_cancellable_new();
  struct Outcome {
    bool done = false;
    bool timed_out = false;
    GBytes* err = nullptr;
    GError* error = nullptr;
  } outcome;
  auto finished = callback_once("the desktop tool's end", [&outcome](GObject* source, GAsyncResult* result) {
    g_subprocess_communicate_finish(G_SUBPROCESS(source), result, nullptr, &outcome.err, &outcome.error);
    outcome.done = true;
  });
  g_subprocess_communicate_async(child, nullptr, cancellable, finished.function, finished.data);
  g_autoptr(GSource) limit = g_timeout_source_new(TOOL_LIMIT_MS);
  set_source_callback(limit, "the desktop tool's time limit", [&outcome] {
    outcome.timed_out = true;
    return G_SOURCE_REMOVE;
  });
  g_source_attach(limit, wait.context());
  bool stopped = false;
  while (!outcome.done) {
    g_main_context_iteration(wait.context(), TRUE);
    if (!stopped && (outcome.timed_out || wait.ending())) {
      // The tool's own children may hold its error pipe open: the reading is given up too.
      stopped = true;
      g_subprocess_force_exit(child);
      g_cancellable_cancel(cancellable);
    }
  }
  g_source_destroy(limit);
  g_autoptr(GError) communicate_error = outcome.error;
  g_autoptr(GBytes) err = outcome.err;

  if (stopped && wait.ending()) return make_error(args[0] + " was stopped: the program received " + wait.ending());
  if (outcome.timed_out)
    return make_error(args[0] + " did not finish within " + std::to_string(TOOL_LIMIT_MS / 1000) + " s");
  if (communicate_error) return make_error(args[0] + " failed: " + one_line(error_from(communicate_error, "").text));
  g_autoptr(GError) exit_error = nullptr;
  if (!g_spawn_check_wait_status(g_subprocess_get_status(child), &exit_error)) {
    std::string text = args[0] + " failed: " + one_line(error_from(exit_error, "").text);
    gsize size = 0;
    const char* bytes = err ? static_cast<const char*>(g_bytes_get_data(err, &size)) : nullptr;
    std::string detail = one_line(bytes ? std::string_view(bytes, size) : std::string_view());
    if (!detail.empty()) text += ": " + detail;
    return make_error(text);
  }
  return {};
}

std::string applications_dir() {
  // Read at every call rather than GLib's cached value, so the folder follows the environment.
  const char* data = g_getenv("XDG_DATA_HOME");
  if (data && g_path_is_absolute(data)) {
    g_autofree char* dir = g_build_filename(data, "applications", nullptr);
    return dir;
  }
  const char* home = g_getenv("HOME");
  g_autofree char* dir =
      g_build_filename(home && *home ? home : g_get_home_dir(), ".local", "share", "applications", nullptr);
  return dir;
}

std::string running_executable(const std::vector<std::string>& args) {
  g_autofree char* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (exe && *exe) return exe;
  return args.empty() ? std::string() : args[0];
}

}  // namespace

std::optional<DeepLinkConfig> deep_link_config_parse(const Json* settings) {
  if (!settings || !settings->is_object()) return std::nullopt;
  auto desktop = settings->find("desktop");
  if (desktop == settings->end() || !desktop->is_object()) return std::nullopt;
  auto schemes = desktop->find("schemes");
  if (schemes == desktop->end() || !schemes->is_array()) return std::nullopt;
  DeepLinkConfig config;
  for (const Json& s : *schemes) {
    if (!s.is_string()) return std::nullopt;
    const std::string& text = s.get_ref<const std::string&>();
    if (!is_scheme(text)) return std::nullopt;
    config.schemes.push_back(ascii_lower(text));
  }
  return config;
}

std::optional<url::Url> DeepLinkState::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void DeepLinkState::set_current(std::optional<url::Url> link) {
  std::lock_guard lock(mutex_);
  current_ = std::move(link);
}

DeepLinkLaunch deep_link_launch_of(const App& app) {
  DeepLinkLaunch launch;
  launch.product_name = app.context().product_name;
  launch.args = app.env().args;
  launch.executable = running_executable(launch.args);
  launch.appimage = app.env().appimage;
  return launch;
}

void deep_link_state_init(DeepLinkState& state, DeepLinkLaunch launch, std::optional<DeepLinkConfig> config) {
  state.config = std::move(config);
  state.product_name = std::move(launch.product_name);
  state.executable = std::move(launch.executable);
  state.launcher = launch.appimage && !launch.appimage->empty() ? *launch.appimage : state.executable;
  state.args = std::move(launch.args);
  state.launch_urls = std::nullopt;
  if (auto link = deep_link_from_args(state.config, state.args)) {
    state.launch_urls = std::vector<url::Url>{*link};
    state.set_current(std::move(link));
  }
}

std::optional<url::Url> deep_link_from_args(const std::optional<DeepLinkConfig>& config,
                                            const std::vector<std::string>& args) {
  if (!config || args.size() != 2) return std::nullopt;
  auto parsed = url::url_parse(args[1]);
  if (!parsed) return std::nullopt;
  for (const std::string& scheme : config->schemes) {
    if (parsed->scheme() == scheme) return std::move(parsed).value();
  }
  return std::nullopt;
}

std::string deep_link_entry_name(const DeepLinkState& state) {
  g_autofree char* base = g_path_get_basename(state.executable.empty() ? "app" : state.executable.c_str());
  return std::string(base) + "-handler.desktop";
}

namespace {

Status register_scheme(ToolWait& wait, const DeepLinkState& state, const std::string& scheme) {
  if (!is_scheme(scheme)) return make_error("not a URL scheme: " + one_line(scheme));
  const std::string dir = applications_dir();
  if (g_mkdir_with_parents(dir.c_str(), 0755) != 0)
    return make_error("could not create " + dir + ": " + std::strerror(errno));
  const std::string name = deep_link_entry_name(state);
  g_autofree char* path = g_build_filename(dir.c_str(), name.c_str(), nullptr);
  const std::string exec = deep_link_exec_value(state.launcher);
  const std::string mime_type = "x-scheme-handler/" + scheme;

  // Whatever else has the entry's name (a FIFO, a link to a device, a folder, a huge file)
  // counts as no entry, and the new one takes its place.
  auto existing = read_regular_file(path, kMaxEntryBytes);
  const std::string text = existing && *existing ? deep_link_update_entry(**existing, exec, mime_type)
                                                 : deep_link_new_entry(state.product_name, exec, mime_type);
  if (Status written = replace_file(path, text); !written)
    return make_error("could not write the desktop entry: " + written.error().text);
  // The cache only speeds up lookups; xdg-mime reads the entries themselves.
  std::string failures;
  for (const std::vector<std::string>& tool :
       {std::vector<std::string>{"update-desktop-database", dir}, {"xdg-mime", "default", name, mime_type}}) {
    if (Status s = run_tool(wait, tool); !s) failures += (failures.empty() ? "" : "; ") + s.error().text;
    // The program is ending: the next tool is not started.
    if (wait.ending()) break;
  }
  if (!failures.empty()) return make_error(failures);
  return {};
}

}  // namespace

Status deep_link_register_scheme(const DeepLinkState& state, const std::string& scheme) {
  ToolWait wait;
  return register_scheme(wait, state, scheme);
}

Status deep_link_register_schemes(const DeepLinkState& state) {
  if (!state.config) return {};
  ToolWait wait;
  for (const std::string& scheme : state.config->schemes)
    if (Status registered = register_scheme(wait, state, scheme); !registered) return registered;
  return {};
}

Result<std::optional<std::vector<url::Url>>> deep_link_launch_urls(const DeepLinkState& state) {
  if (!state.config) return make_error("no URL schemes are configured");
  return state.launch_urls;
}

void deep_link_second_launch(const App& app, DeepLinkState& state, const std::vector<std::string>& args) {
  auto link = deep_link_from_args(state.config, args);
  if (!link) return;
  std::string payload = "[" + json_write_string(link->href()) + "]";
  state.set_current(std::move(link));
  app.emit(DEEP_LINK_NEW_URL_EVENT, payload);
}

Status DeepLinkPlugin::initialize(App& app, const Json* settings) {
  auto state = std::make_shared<DeepLinkState>();
  deep_link_state_init(*state, deep_link_launch_of(app), deep_link_config_parse(settings));
  app.manage(std::move(state));
  return {};
}

}  // namespace shell
