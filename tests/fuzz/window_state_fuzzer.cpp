// The window-geometry file as read at start: any bytes in it give either no
// geometry or one whose numbers are exactly those of the file and in range.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/json.h"
#include "shell/window_state.h"
#include "support/check.h"

namespace {

std::string state_file() {
  // One file per process, on tmpfs when there is one: libFuzzer runs jobs as processes.
  const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return std::string(dir) + "/sorvanta-window-state-fuzz-" + std::to_string(getpid()) + ".json";
}

bool same_number(const shell::Json& o, const char* key, int value) {
  auto it = o.find(key);
  return it != o.end() && it->is_number_integer() && *it == value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = state_file();
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto g = shell::window_state_read(path, "main");
  if (!g) return 0;
  const shell::Json doc = shell::json_parse_untrusted(text);
  FUZZ_CHECK(doc.is_object() && doc.contains("main"), fuzz::print_bytes("file", text));
  const shell::Json& entry = doc["main"];
  FUZZ_CHECK(g->width > 0 && g->width <= 65535 && g->height > 0 && g->height <= 65535, fuzz::print_bytes("file", text));
  FUZZ_CHECK(same_number(entry, "width", g->width) && same_number(entry, "height", g->height),
             fuzz::print_bytes("file", text), std::fprintf(stderr, "  read %d x %d\n", g->width, g->height));
  FUZZ_CHECK(g->x.has_value() == g->y.has_value(), fuzz::print_bytes("file", text));
  if (g->x)
    FUZZ_CHECK(same_number(entry, "x", *g->x) && same_number(entry, "y", *g->y), fuzz::print_bytes("file", text),
               std::fprintf(stderr, "  read at %d, %d\n", *g->x, *g->y));
  // What the program writes for it on exit reads back as the same geometry.
  const std::string written = shell::Json{{"main", shell::window_geometry_json(*g)}}.dump();
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(written.data(), 1, written.size(), f);
    std::fclose(f);
  }
  auto back = shell::window_state_read(path, "main");
  FUZZ_CHECK(back && back->width == g->width && back->height == g->height && back->x == g->x && back->y == g->y &&
                 back->maximized == g->maximized && back->visible == g->visible && back->decorated == g->decorated &&
                 back->fullscreen == g->fullscreen,
             fuzz::print_bytes("file", text), fuzz::print_bytes("written", written));
  return 0;
}
