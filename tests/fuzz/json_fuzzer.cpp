// JSON that pages send and that the state file holds: reading never crashes or
// overflows the stack, respects the depth limit, and a value read is written
// back to text that reads as the same value; a written string reads back.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "core/json.h"
#include "core/url/url.h"
#include "support/check.h"

namespace {

using shell::Json;

size_t depth_of(const Json& v) {
  if (!v.is_structured()) return 0;
  size_t deepest = 0;
  for (const Json& child : v) deepest = std::max(deepest, depth_of(child));
  return deepest + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const size_t max_depth = in.ConsumeIntegralInRange<size_t>(0, 300);
  const std::string text = in.ConsumeRemainingBytesAsString();

  const Json value = shell::json_parse_untrusted(text, max_depth);
  if (!value.is_discarded()) {
    FUZZ_CHECK(depth_of(value) <= max_depth, fuzz::print_bytes("text", text));
    const std::string written = shell::json_compact(value);
    const Json again = shell::json_parse_untrusted(written, max_depth);
    // Numbers beyond double's range read as infinity and are written as null:
    // it is the written text that must be stable, not the value.
    FUZZ_CHECK(!again.is_discarded() && shell::json_compact(again) == written, fuzz::print_bytes("text", text),
               fuzz::print_bytes("written", written));
  }

  // Any page text, valid UTF-8 or not, is written as a literal that reads back
  // as a string: the text itself when it was valid UTF-8, valid UTF-8 always.
  const std::string literal = shell::json_write_string(text);
  const Json read = shell::json_parse_untrusted(literal);
  FUZZ_CHECK(read.is_string(), fuzz::print_bytes("text", text), fuzz::print_bytes("literal", literal));
  const std::string& got = read.get_ref<const std::string&>();
  const bool valid = shell::url::utf8_decode_lossy(text) == text;
  FUZZ_CHECK(valid ? got == text : shell::url::utf8_decode_lossy(got) == got, fuzz::print_bytes("text", text),
             fuzz::print_bytes("literal", literal), fuzz::print_bytes("read", got));
  return 0;
}
