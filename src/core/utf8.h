// UTF-8 decoding and the one repair of invalid UTF-8 that every text from
// outside goes through before it is shown, sent or parsed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace shell {

struct Utf8Unit {
  char32_t code_point;  // U+FFFD when not valid
  std::size_t length;   // in bytes, at least 1
  bool valid;
};

// The code point that starts at byte i (i < text.size()), by RFC 3629: no
// overlong forms, no surrogates, nothing above U+10FFFF. An invalid unit is
// the maximal subpart there: the lead byte and those after it that could
// still have begun a valid sequence with it.
Utf8Unit utf8_decode_at(std::string_view text, std::size_t i);

struct Utf8Repair {
  // Each byte of an invalid unit becomes one U+FFFD, as GLib repairs and
  // counts; otherwise each maximal subpart does, as the Encoding Standard has it.
  bool each_byte = false;
  // NUL becomes U+FFFD too: it is valid UTF-8, but a C string or a D-Bus string ends there.
  bool nul = false;
};

// Valid UTF-8: `text` itself when it is, else with what is invalid replaced.
std::string utf8_make_valid(std::string_view text, Utf8Repair how = {});

}  // namespace shell
