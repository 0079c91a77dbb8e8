#include "shell/badge.h"

#include <gio/gio.h>

#include "shell/glib_error.h"
#include "shell/gobject.h"

namespace shell {

Status launcher_badge_set(const std::string& desktop_id, std::optional<uint32_t> count) {
  g_autoptr(GError) error = nullptr;
  // The shared connection, kept by each calling thread: looking it up takes
  // GLib's bus lock on every count, and GLib holds it only weakly, so with no
  // other holder each count would connect anew. A closed one is looked up again.
  thread_local GObjectPtr<GDBusConnection> kept;
  if (!kept || g_dbus_connection_is_closed(kept.get())) {
    kept.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!kept) return error_from(error, "", "no session bus");
  }
  GDBusConnection* bus = kept.get();
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
  g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count.has_value()));
  std::string app_uri = "application://" + desktop_id;
  if (!g_dbus_connection_emit_signal(bus, nullptr, "/com/canonical/unity/launcherentry",
                                     "com.canonical.Unity.LauncherEntry", "Update",
                                     g_variant_new("(sa{sv})", app_uri.c_str(), &props), &error))
    return error_from(error, "", "could not emit the badge signal");
  // Queued on the connection, which writes it from its own thread: the caller
  // never waits for the socket.
  return {};
}

}  // namespace shell
