/*
 * Drives test-only D-Bus services on the session bus and inspects them through a separate
 * connection. Service::spawn starts a process, waits until the notification name has an owner,
 * then settles the default main context; the destructor reverses these steps, so a service is
 * wholly present or wholly gone between tests. connection() is private to the helpers, while
 * owner_watch() holds GLib's shared session connection and tracks the name's owner there. calls,
 * emit and add_method reach dbusmock through its control interface via call_mock, and
 * StderrCapture redirects descriptor 2 to an unlinked temporary file.
 */
#include "test_bus.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

// posix_spawn passes this process's environment on, so the child reaches the same session bus that
// g_dbus_address_get_for_bus_sync finds here.
extern char** environ;

namespace test_bus {

namespace {

// Deleter for unique_ptr, so a GObject reference is dropped when its holder goes.
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// Reports on stdout, not stderr, because a StderrCapture may have redirected descriptor 2 when a
// helper fails.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stdout, "test_bus: %s\n", what.c_str());
  std::fflush(stdout);
  std::abort();
}

// Polls every 20 ms and checks once more after the deadline, so a condition that turns true at the
// very end still counts; capture-less lambdas convert to the function pointer.
bool wait_for(bool (*condition)(), std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

// Calls dbusmock's control interface on the notification name and path with a 5 s timeout; a null
// reply_type accepts any reply, and any error aborts the test.
VariantPtr call_mock(const char* method, GVariant* parameters, const GVariantType* reply_type) {
  g_autoptr(GError) error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(connection(), kNotifications, kNotificationsPath, "org.freedesktop.DBus.Mock", method,
                                  parameters, reply_type, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) fail(std::string(method) + ": " + error->message);
  return adopt(reply);
}

// libnotify's proxy learns a new owner of the name from NameOwnerChanged on
// the shared connection, dispatched in the default main context, which no
// loop runs in these tests. Watching the same signal there and running the
// context until it has been seen brings the proxy up to date as well.
struct OwnerWatch {
  // GLib holds the shared connection weakly: it lives only while someone refers to it.
  std::unique_ptr<GDBusConnection, ObjectUnref> shared;
  // Unique name of the last owner seen; NameOwnerChanged carries an empty new owner when the name
  // is released, which settle reads as "not owned".
  std::string owner;
  guint subscription = 0;
};

// Built once on first use, so every later spawn finds the subscription already in place.
OwnerWatch& owner_watch() {
  static OwnerWatch watch = [] {
    OwnerWatch w;
    g_autoptr(GError) error = nullptr;
    w.shared.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    GDBusConnection* shared = w.shared.get();
    if (!shared) fail(error->message);
    // Filters on arg0 so that only ownership changes of the notification name reach the callback;
    // it runs only while settle iterates the default context, after this initializer has returned.
    w.subscription = g_dbus_connection_signal_subscribe(
        shared, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
        kNotifications, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters, gpointer) {
          const gchar* new_owner = nullptr;
          g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &new_owner);
          owner_watch().owner = new_owner;
        },
        nullptr, nullptr);
    // A round trip on the same connection: once it returns, the bus has the match.
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        shared, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", nullptr,
        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) fail(error->message);
    return w;
  }();
  return watch;
}

// Dispatches pending signals until the watched owner matches the wanted state or 5 s pass. For
// example, settle(true) keeps looping while owner is empty; the final drain delivers anything
// queued just before the exit.
void settle(bool owned) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (owner_watch().owner.empty() == owned && std::chrono::steady_clock::now() < deadline) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace

// Takes over one reference the caller already holds; the shared_ptr drops it with g_variant_unref.
VariantPtr adopt(GVariant* value) { return VariantPtr(value, g_variant_unref); }

// A private connection made from the bus address, not the shared singleton, so the helpers' calls
// and signals never pass through the connection the code under test uses; the message-bus flag
// makes it register with the bus and get a unique name.
GDBusConnection* connection() {
  static std::unique_ptr<GDBusConnection, ObjectUnref> own = [] {
    g_autoptr(GError) error = nullptr;
    g_autofree gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) fail(error->message);
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!c) fail(error->message);
    return std::unique_ptr<GDBusConnection, ObjectUnref>(c);
  }();
  return own.get();
}

bool name_has_owner(const char* name) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) fail(error->message);
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  return owned;
}

// A name already owned means a leftover service, which would make the waits below meaningless.
std::unique_ptr<Service> Service::spawn(const std::vector<std::string>& argv) {
  if (name_has_owner(kNotifications)) fail("the notification name is owned before the service starts");
  // Subscribes before the child starts, so the owner change it causes cannot be missed.
  owner_watch();
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Keeps the child's stdout out of the test output; stderr is left as it is.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so argv[0] must be a full path.
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) fail("cannot start " + argv[0]);
  auto service = std::unique_ptr<Service>(new Service(pid));
  if (!wait_for([] { return name_has_owner(kNotifications); }, std::chrono::seconds(15)))
    fail("the service did not appear on the bus");
  // Name ownership alone is not enough: the shared connection must also have dispatched the change
  // so libnotify's proxy sees the new owner.
  settle(true);
  return service;
}

std::unique_ptr<Service> Service::notification_daemon() {
  return spawn({"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"});
}

std::unique_ptr<Service> Service::hung() { return spawn({"/usr/bin/python3", SORVANTA_TEST_HUNG_NOTIFIER}); }

std::unique_ptr<Service> Service::silent() { return spawn({"/usr/bin/python3", SORVANTA_TEST_SILENT_NOTIFIER}); }

// dbusmock's AddMethod takes interface, method name, in and out signatures and Python code; the
// interface name is the same string as the bus name.
void Service::add_method(const std::string& name, const std::string& in, const std::string& out,
                         const std::string& code) const {
  call_mock("AddMethod", g_variant_new("(sssss)", kNotifications, name.c_str(), in.c_str(), out.c_str(), code.c_str()),
            nullptr);
}

void emit_as_stranger(const std::string& member, GVariant* body, const char* destination) {
  g_autoptr(GError) error = nullptr;
  if (!g_dbus_connection_emit_signal(connection(), destination, kNotificationsPath, kNotifications, member.c_str(),
                                     body, &error))
    fail(error->message);
  // Flushing makes sure the signal has left the connection before the test goes on to look for its
  // effect.
  if (!g_dbus_connection_flush_sync(connection(), nullptr, &error)) fail(error->message);
}

// SIGTERM, then reaping, so no zombie outlives the test.
Service::~Service() {
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // The bus releases the name only once it has seen the client go.
  wait_for([] { return !name_has_owner(kNotifications); }, std::chrono::seconds(5));
  // Lets the shared connection see the release, so the next spawn's check and settle start from
  // "not owned".
  settle(false);
}

// GetCalls returns (timestamp, method, args) records; an empty method keeps every call, otherwise
// others are skipped before their args are unpacked.
std::vector<Call> Service::calls(const std::string& method) const {
  VariantPtr reply = call_mock("GetCalls", nullptr, G_VARIANT_TYPE("(a(tsav))"));
  std::vector<Call> out;
  g_autoptr(GVariant) list = g_variant_get_child_value(reply.get(), 0);
  for (gsize i = 0; i < g_variant_n_children(list); ++i) {
    g_autoptr(GVariant) record = g_variant_get_child_value(list, i);
    g_autoptr(GVariant) name = g_variant_get_child_value(record, 1);
    g_autoptr(GVariant) args = g_variant_get_child_value(record, 2);
    Call call{g_variant_get_string(name, nullptr), {}};
    if (!method.empty() && call.method != method) continue;
    for (gsize k = 0; k < g_variant_n_children(args); ++k) {
      g_autoptr(GVariant) boxed = g_variant_get_child_value(args, k);
      // Each argument arrives boxed in a variant; the unboxed value is a new reference, hence
      // adopt.
      call.args.push_back(adopt(g_variant_get_variant(boxed)));
    }
    out.push_back(std::move(call));
  }
  return out;
}

void Service::emit(const std::string& member, const std::string& signature, std::vector<GVariant*> args) const {
  g_autoptr(GVariantBuilder) boxed = g_variant_builder_new(G_VARIANT_TYPE("av"));
  // The builder consumes the floating references, so callers pass fresh g_variant_new values;
  // signature must describe them.
  for (GVariant* a : args) g_variant_builder_add(boxed, "v", a);
  call_mock("EmitSignal",
            g_variant_new("(sss@av)", kNotifications, member.c_str(), signature.c_str(), g_variant_builder_end(boxed)),
            nullptr);
}

StderrCapture::StderrCapture() {
  // mkstemp replaces the X's and opens the file; unlinking at once lets the file vanish with its
  // last descriptor.
  char path[] = "/tmp/sorvanta-stderr.XXXXXX";
  file_ = ::mkstemp(path);
  if (file_ < 0) fail("mkstemp");
  ::unlink(path);
  // Flushes text buffered before the capture so it reaches the old stderr rather than the file.
  std::fflush(stderr);
  saved_ = ::dup(STDERR_FILENO);
  ::dup2(file_, STDERR_FILENO);
}

std::string StderrCapture::finish() {
  // A second call finds saved_ at -1 and returns an empty string, so the destructor's call after
  // an explicit finish() does nothing.
  if (saved_ < 0) return {};
  std::fflush(stderr);
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
  saved_ = -1;
  std::string text;
  ::lseek(file_, 0, SEEK_SET);
  char buffer[4096];
  for (ssize_t n; (n = ::read(file_, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  ::close(file_);
  file_ = -1;
  return text;
}

StderrCapture::~StderrCapture() { finish(); }

// Splits on '\n' without a trailing empty element: "a\nb\n" gives {"a","b"}, "a\n\nb" gives
// {"a","","b"}, and "" gives none.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string str(GVariant* value) {
  // Null or non-string values come back as a marker holding their printed form, so a failed
  // comparison shows what arrived.
  if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) return "<not a string: " + print(value) + ">";
  return g_variant_get_string(value, nullptr);
}

std::string print(GVariant* value) {
  if (!value) return "<null>";
  g_autofree gchar* text = g_variant_print(value, TRUE);
  return text;
}

}  // namespace test_bus
