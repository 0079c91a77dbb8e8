// Versions from the update manifest: any text parses or is refused without a
// crash; a parsed version's text parses back to itself; the order is a total
// order (antisymmetric, transitive, equal only for the same text) and agrees
// with precedence, which ignores build metadata.
#include <fuzzer/FuzzedDataProvider.h>

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/semver/semver.h"
#include "support/check.h"

namespace sv = shell::semver;

namespace {

int sign(std::strong_ordering o) { return o < 0 ? -1 : o > 0 ? 1 : 0; }

void show(const std::vector<std::string>& texts) {
  for (const std::string& t : texts) fuzz::print_bytes("version", t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<std::string> texts;
  std::vector<sv::Version> versions;
  for (int i = 0; i < 3 && in.remaining_bytes() > 0; ++i) {
    std::string text = i < 2 ? in.ConsumeRandomLengthString(120) : in.ConsumeRemainingBytesAsString();
    auto v = sv::version_parse(text);
    if (!v) continue;
    const std::string written = sv::version_text(*v);
    auto again = sv::version_parse(written);
    FUZZ_CHECK(again && sv::version_text(*again) == written && sv::compare(*again, *v) == 0,
               fuzz::print_bytes("text", text), fuzz::print_bytes("written", written));
    FUZZ_CHECK(written == text, fuzz::print_bytes("text", text), fuzz::print_bytes("written", written));
    texts.push_back(std::move(text));
    versions.push_back(std::move(*v));
  }
  for (size_t i = 0; i < versions.size(); ++i) {
    for (size_t j = 0; j < versions.size(); ++j) {
      const int c = sign(sv::compare(versions[i], versions[j]));
      FUZZ_CHECK(c == -sign(sv::compare(versions[j], versions[i])), show(texts));
      FUZZ_CHECK((c == 0) == (texts[i] == texts[j]), show(texts));
      const int p = sign(sv::precedence(versions[i], versions[j]));
      FUZZ_CHECK(p == -sign(sv::precedence(versions[j], versions[i])), show(texts));
      FUZZ_CHECK(p == 0 || p == c, show(texts));
      for (size_t k = 0; k < versions.size(); ++k) {
        const int d = sign(sv::compare(versions[j], versions[k]));
        if (c <= 0 && d <= 0) FUZZ_CHECK(sign(sv::compare(versions[i], versions[k])) <= 0, show(texts));
        const int q = sign(sv::precedence(versions[j], versions[k]));
        if (p <= 0 && q <= 0) FUZZ_CHECK(sign(sv::precedence(versions[i], versions[k])) <= 0, show(texts));
      }
    }
  }
  return 0;
}
