// A property that does not hold ends the run with the input libFuzzer saves.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fuzz {

// Bytes shown with C escapes so that a finding can be read off the log.
inline void print_bytes(const char* label, std::string_view s) {
  std::fprintf(stderr, "  %s (%zu bytes): \"", label, s.size());
  for (unsigned char c : s) {
    if (c == '"' || c == '\\')
      std::fprintf(stderr, "\\%c", c);
    else if (c >= 0x20 && c < 0x7f)
      std::fputc(c, stderr);
    else
      std::fprintf(stderr, "\\x%02x", c);
  }
  std::fprintf(stderr, "\"\n");
}

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "property failed: %s\n", what);
  std::abort();
}

}  // namespace fuzz

#define FUZZ_CHECK(cond, ...)                               \
  do {                                                      \
    if (!(cond)) {                                          \
      std::fprintf(stderr, "property failed: %s\n", #cond); \
      __VA_ARGS__;                                          \
      std::abort();                                         \
    }                                                       \
  } while (0)
