// libFuzzer target: parsing any bytes must not crash, and a parsed URL's
// href must parse back to itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/url/url.h"

namespace {

using shell::url::Result;
using shell::url::Url;
using shell::url::url_parse;

// Returns at once for a refused input. For a parsed one it reads each accessor, so that a crash in
// any of them shows up. It then parses href again and aborts unless that parse succeeds and gives
// back the same href byte for byte.
void check(const Result<Url>& r, std::string_view input) {
  if (!r) return;
  const Url& url = *r;
  const Url::Api api = url.api();
  (void)api.host();
  (void)api.search();
  (void)api.hash();
  (void)url.origin();
  (void)url.path_segments();
  const auto again = url_parse(url.href());
  if (!again || again->href() != url.href()) {
    std::fprintf(stderr, "not idempotent\n input: %.*s\n href:  %.*s\n again: %s\n", int(input.size()), input.data(),
                 int(url.href().size()), url.href().data(),
                 again ? std::string(again->href()).c_str() : again.error().text.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Parsed once per process and dereferenced without a check, so this fixed text has to parse. The
  // second call below parses the same input again with it as the base.
  static const Url base = *url_parse("https://a.example/b/c?d#e");
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check(url_parse(input), input);
  check(url_parse(input, &base), input);
  return 0;
}
