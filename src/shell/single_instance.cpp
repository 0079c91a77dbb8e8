#include "shell/single_instance.h"

#include <gio/gio.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <thread>
#include <utility>

#include "shell/callback.h"
#include "shell/glib_error.h"
#include "shell/gobject.h"

namespace shell {

namespace {

constexpr const char* OBJECT_PATH = "/app/SingleInstance";
constexpr const char* INTERFACE = "app.SingleInstance";
constexpr const char* INTROSPECTION =
    "<node><interface name='app.SingleInstance'>"
    "<method name='ExecuteCallback'><arg type='as' name='args' direction='in'/>"
    "<arg type='s' name='cwd' direction='in'/></method>"
    "</interface></node>";

std::string current_dir() {
  g_autofree char* cwd = g_get_current_dir();
  return cwd ? cwd : "";
}

// A hostile flood before start-up ends must not grow without bound; a launch
// past this only loses what the ones before it already asked for.
constexpr size_t MAX_HELD_LAUNCHES = 1024;

// What a text weighs on a command line: at least one byte for each U+FFFD, which
// may stand for a single byte that the forwarding side repaired, and its NUL.
size_t command_line_bytes(std::string_view text) {
  constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
  size_t bytes = text.size() + 1;
  for (size_t at = text.find(REPLACEMENT); at != std::string_view::npos; at = text.find(REPLACEMENT, at + 3))
    bytes -= 2;
  return bytes;
}

}  // namespace

CommandLineLimits command_line_limits() {
  // MAX_ARG_STRLEN is 32 pages; the strings of a command line get at most
  // three quarters of the 8 MiB the kernel assumes as the largest stack limit.
  const long page = sysconf(_SC_PAGESIZE);
  return {32 * size_t(page > 0 ? page : 4096), 6u << 20};
}

bool launch_fits_command_line(const std::vector<std::string_view>& args, std::string_view cwd,
                              const CommandLineLimits& limits) {
  if (command_line_bytes(cwd) > limits.text_bytes) return false;
  size_t total = 0;
  for (std::string_view arg : args) {
    const size_t bytes = command_line_bytes(arg);
    if (bytes > limits.text_bytes) return false;
    total += bytes + sizeof(char*);
    if (total > limits.total_bytes) return false;
  }
  return true;
}

// Registered with the application, so that the program can open it; it does
// not hold the application, which holds it.
struct SingleInstanceGate {
  SecondInstanceCallback callback;
  std::mutex mutex;
  bool open = false;
  std::vector<std::pair<std::vector<std::string>, std::string>> held;

  void arrive(const App& app, std::vector<std::string> args, std::string cwd) {
    {
      std::lock_guard lock(mutex);
      if (!open) {
        if (held.size() < MAX_HELD_LAUNCHES) held.emplace_back(std::move(args), std::move(cwd));
        return;
      }
    }
    if (callback) callback(app, std::move(args), std::move(cwd));
  }

  // Held under the lock, so a launch arriving meanwhile comes after the held ones.
  void open_now(const App& app) {
    std::lock_guard lock(mutex);
    if (open) return;
    open = true;
    for (auto& [args, cwd] : held)
      if (callback) callback(app, std::move(args), std::move(cwd));
    held.clear();
  }
};

void single_instance_listening(const App& app) {
  if (auto* gate = app.try_state<SingleInstanceGate>()) gate->open_now(app);
}

std::string single_instance_bus_name(const std::string& identifier) {
  std::string name;
  for (char c : identifier) name.push_back((g_ascii_isalnum(c) || c == '.' || c == '_') ? c : '_');
  if (name.empty()) name = "app";
  return name + ".SingleInstance";
}

// The primary's bus object lives on a thread of its own, so the callback runs
// there and never waits for the main loop.
struct SingleInstancePlugin::Service {
  explicit Service(App a) : app(std::move(a)) {}
  App app;
  std::shared_ptr<SingleInstanceGate> gate;
  GObjectPtr<GDBusConnection> connection;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
  guint registration = 0;

  ~Service() {
    // The service lives as long as the process; it is never torn down while the loop runs.
    if (thread.joinable()) thread.detach();
  }
};

SingleInstancePlugin::SingleInstancePlugin(SecondInstanceCallback callback) : callback_(std::move(callback)) {}
SingleInstancePlugin::~SingleInstancePlugin() = default;

Status SingleInstancePlugin::initialize(App& app, const Json*) {
  g_autoptr(GError) error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  // Without a session bus the program simply runs on its own.
  if (!bus) return {};
  std::string name = single_instance_bus_name(app.context().identifier);

  auto service = std::make_unique<Service>(app);
  service->gate = std::make_shared<SingleInstanceGate>();
  service->gate->callback = callback_;
  app.try_manage(service->gate);
  service->connection = GObjectPtr<GDBusConnection>(G_DBUS_CONNECTION(g_object_ref(bus.get())));

  // Register the object before taking the name, so that a second process that
  // finds the name always finds the method too.
  std::mutex m;
  std::condition_variable cv;
  bool ready = false;
  Service* s = service.get();
  s->thread = std::thread([s, &m, &cv, &ready] {
    s->context = g_main_context_new();
    g_main_context_push_thread_default(s->context);
    s->loop = g_main_loop_new(s->context, FALSE);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
           GDBusMethodInvocation* invocation, gpointer data) noexcept {
          // A vtable takes no closures: the guard is spelled out.
          guard(method ? method : "a method call", [&] {
            auto* svc = static_cast<Service*>(data);
            if (g_strcmp0(method, "ExecuteCallback") != 0 || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ass)"))) {
              g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                         "unknown method");
              return;
            }
            g_autofree const char** argv = nullptr;
            const char* cwd = nullptr;
            g_variant_get(params, "(^a&s&s)", &argv, &cwd);
            std::vector<std::string_view> views;
            for (const char** a = argv; a && *a; ++a) views.emplace_back(*a);
            // Any client of the bus can call this, with texts of any size and
            // as often as it likes; only what a real launch could carry is taken.
            if (!launch_fits_command_line(views, cwd ? cwd : "")) {
              g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.LimitsExceeded",
                                                         "more than a command line can hold");
              return;
            }
            std::vector<std::string> args(views.begin(), views.end());
            g_dbus_method_invocation_return_value(invocation, nullptr);
            svc->gate->arrive(svc->app, std::move(args), cwd ? cwd : "");
          });
        },
        nullptr,
        nullptr,
        {nullptr}};
    g_autoptr(GDBusNodeInfo) info = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);
    s->registration = g_dbus_connection_register_object(s->connection.get(), OBJECT_PATH, info->interfaces[0], &vtable,
                                                        s, nullptr, nullptr);
    {
      std::lock_guard lock(m);
      ready = true;
    }
    cv.notify_one();
    g_main_loop_run(s->loop);
  });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return ready; });
  }

  g_autoptr(GVariant) reply =
      g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", name.c_str(), 4u /* DO_NOT_QUEUE */),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    service_ = std::move(service);
    return {};  // a bus that cannot answer: run alone
  }
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  if (result == 1 /* PRIMARY_OWNER */ || result == 4 /* ALREADY_OWNER */) {
    service_ = std::move(service);
    return {};
  }

  // Another instance runs: hand over and leave before any window exists.
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
  for (const std::string& a : app.env().args) {
    g_autofree char* valid = g_utf8_make_valid(a.c_str(), gssize(a.size()));
    g_variant_builder_add(&args, "s", valid);
  }
  std::string cwd = current_dir();
  g_autofree char* valid_cwd = g_utf8_make_valid(cwd.c_str(), gssize(cwd.size()));
  g_autoptr(GVariant) forwarded = g_dbus_connection_call_sync(
      bus.get(), name.c_str(), OBJECT_PATH, INTERFACE, "ExecuteCallback", g_variant_new("(ass)", &args, valid_cwd),
      nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  std::fflush(nullptr);
  if (!forwarded) {
    std::fprintf(stderr, "%s\n", error_from(error, "could not reach the running instance", "no reply").text.c_str());
    _exit(1);
  }
  _exit(0);
}

}  // namespace shell
