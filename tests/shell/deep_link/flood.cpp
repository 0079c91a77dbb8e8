// Sends the single-instance method once per argument list in a JSON file, or
// REPEAT times each, one list after the other:
//   deep_link_flood BUS_NAME FILE [REPEAT]   (FILE: [["prog", "arg"], ...])
// Prints the number of calls the running instance answered without an error.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "core/json.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: deep_link_flood BUS_NAME FILE [REPEAT]\n");
    return 2;
  }
  const long repeat = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 1;
  std::ifstream in(argv[2], std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  shell::Json calls = shell::Json::parse(text, nullptr, false);
  if (!calls.is_array()) {
    std::fprintf(stderr, "deep_link_flood: %s is no JSON list\n", argv[2]);
    return 2;
  }
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "deep_link_flood: no session bus: %s\n", error->message);
    return 1;
  }
  int answered = 0;
  for (const shell::Json& call : calls) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
    for (const shell::Json& a : call) {
      const std::string& s = a.get_ref<const std::string&>();
      g_autofree char* valid = g_utf8_make_valid(s.c_str(), gssize(s.size()));
      g_variant_builder_add(&args, "s", valid);
    }
    g_autoptr(GVariant) body = g_variant_ref_sink(g_variant_new("(ass)", &args, "/"));
    for (long i = 0; i < repeat; ++i) {
      g_autoptr(GError) call_error = nullptr;
      g_autoptr(GVariant) reply =
          g_dbus_connection_call_sync(bus, argv[1], "/app/SingleInstance", "app.SingleInstance", "ExecuteCallback",
                                      body, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &call_error);
      if (reply) ++answered;
    }
  }
  std::printf("%d\n", answered);
  return 0;
}
