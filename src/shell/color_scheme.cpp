/*
 * Follows the desktop portal's appearance "color-scheme" setting over the session bus and copies
 * it into GTK's prefer-dark-theme setting. watch_color_scheme subscribes to SettingChanged first
 * and then starts one read, which tries ReadOne and falls back to Read once if the portal calls
 * the method unknown. The read's reply and every matching signal both go through apply. apply
 * unwraps the value down to a uint32, and only the value 1 turns dark on.
 */
#include "shell/color_scheme.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "shell/callback.h"

namespace shell {

namespace {

constexpr const char* PORTAL = "org.freedesktop.portal.Desktop";
constexpr const char* PATH = "/org/freedesktop/portal/desktop";
constexpr const char* SETTINGS = "org.freedesktop.portal.Settings";

void apply(GVariant* value) {
  // Read wraps the value in one more variant than ReadOne does.
  g_autoptr(GVariant) v = g_variant_ref(value);
  // The loop strips any number of variant layers, so one function serves both replies and the
  // signal; each pass drops the outer reference before keeping the inner one.
  while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  // Any other type leaves GTK's setting as it is.
  if (!g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) return;
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
               color_scheme_is_dark(g_variant_get_uint32(v)) ? TRUE : FALSE, nullptr);
}

// ReadOne first; a portal too old for it answers Read.
void read_scheme(GDBusConnection* bus, const char* method) {
  // legacy stops the fallback from repeating, so a Read that also fails ends the attempt.
  const bool legacy = g_strcmp0(method, "Read") == 0;
  auto done = callback_once(method, [legacy](GObject* source, GAsyncResult* result) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
      // Only an unknown-method error from ReadOne retries; a timeout or an absent portal gives up
      // quietly.
      if (!legacy && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD))
        read_scheme(G_DBUS_CONNECTION(source), "Read");
      return;
    }
    // Child 0 of the reply tuple is the variant that holds the setting.
    g_autoptr(GVariant) value = g_variant_get_child_value(reply, 0);
    apply(value);
  });
  g_dbus_connection_call(bus, PORTAL, PATH, SETTINGS, method,
                         g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, 3000, nullptr, done.function, done.data);
}

void on_changed(GVariant* params) {
  // A signal with any other signature is dropped before g_variant_get, which needs exactly this
  // shape.
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) return;
  const char *ns = nullptr, *key = nullptr;
  g_autoptr(GVariant) value = nullptr;
  // The &s strings borrow from params and stay valid only while params does; value is a new
  // reference that g_autoptr releases.
  g_variant_get(params, "(&s&sv)", &ns, &key, &value);
  if (g_strcmp0(ns, "org.freedesktop.appearance") == 0 && g_strcmp0(key, "color-scheme") == 0) apply(value);
}

}  // namespace

// For example, 1 gives true, while 0 and 2 give false.
bool color_scheme_is_dark(unsigned value) { return value == 1; }

void watch_color_scheme() {
  g_autoptr(GError) error = nullptr;
  // The shared connection closes with its last reference; the watch lasts as long as the process.
  static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  // bus is set only on the first call, so if the session bus was unavailable then, every call
  // returns here.
  if (!bus) return;
  auto changed = callback("SettingChanged", [](GDBusConnection*, const char*, const char*, const char*, const char*,
                                               GVariant* params) { on_changed(params); });
  // The subscription comes before the first read, so a change made while the read is in flight is
  // still applied.
  g_dbus_connection_signal_subscribe(bus, PORTAL, SETTINGS, "SettingChanged", PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                     changed.function, changed.data, changed.destroy);
  // No auto-start: a desktop without a portal keeps GTK's default, quietly.
  read_scheme(bus, "ReadOne");
}

}  // namespace shell
