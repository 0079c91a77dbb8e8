// The label glob of the command permissions ("*" any run of characters, "?"
// one), compared with a plain reference matcher: both must agree on every
// pattern and text, wildcard characters in the text included.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/acl.h"
#include "support/check.h"

namespace {

// Dynamic programming over (pattern prefix, text prefix): obviously right, quadratic.
bool reference_match(const std::string& p, const std::string& t) {
  std::vector<std::vector<char>> m(p.size() + 1, std::vector<char>(t.size() + 1, 0));
  m[0][0] = 1;
  for (size_t i = 1; i <= p.size(); ++i) {
    for (size_t j = 0; j <= t.size(); ++j) {
      if (p[i - 1] == '*')
        m[i][j] = m[i - 1][j] || (j > 0 && m[i][j - 1]);
      else if (j > 0)
        m[i][j] = m[i - 1][j - 1] && (p[i - 1] == '?' || p[i - 1] == t[j - 1]);
    }
  }
  return m[p.size()][t.size()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string pattern = in.ConsumeRandomLengthString(64);
  const std::string text = in.ConsumeRandomLengthString(64);
  auto glob = shell::acl::Glob::compile(pattern);
  if (!glob) {
    FUZZ_CHECK(pattern.empty());
    return 0;
  }
  FUZZ_CHECK(glob->matches(text) == reference_match(pattern, text), fuzz::print_bytes("pattern", pattern),
             fuzz::print_bytes("text", text),
             std::fprintf(stderr, "  glob says %d, reference says %d\n", int(glob->matches(text)),
                          int(reference_match(pattern, text))));
  // A pattern without wildcards matches exactly itself.
  if (pattern.find_first_of("*?") == std::string::npos)
    FUZZ_CHECK(glob->matches(text) == (text == pattern), fuzz::print_bytes("pattern", pattern),
               fuzz::print_bytes("text", text));
  return 0;
}
