// The one repair of invalid UTF-8: by maximal subpart (URLs, JSON, file names)
// or byte by byte with NUL (notification texts), and the decoder under both.
#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// U+FFFD, the replacement character, as its three UTF-8 bytes.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(Utf8MakeValid, Table) {
  struct Case {
    const char* name;
    std::string in;
    // One U+FFFD per maximal subpart: "\xF0\x9F\x98" is the cut start of a four-byte sequence, so
    // it becomes a single U+FFFD, while "\xC0" can begin no sequence, so each overlong byte gets
    // its own.
    std::string by_subpart;
    // One U+FFFD per invalid byte, with NUL replaced as well: the same three cut bytes give three
    // U+FFFD.
    std::string by_byte_and_nul;
  } cases[] = {
      {"valid text stays", "caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80",
       "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"empty", "", "", ""},
      {"a lone continuation byte", "a\x80z", "a" + kFffd + "z", "a" + kFffd + "z"},
      {"a cut four-byte sequence", "\xF0\x9F\x98z", kFffd + "z", kFffd + kFffd + kFffd + "z"},
      {"a cut sequence at the end", "a\xE2\x82", "a" + kFffd, "a" + kFffd + kFffd},
      {"overlong forms", "\xC0\xAF\xE0\x80\xAF", kFffd + kFffd + kFffd + kFffd + kFffd,
       kFffd + kFffd + kFffd + kFffd + kFffd},
      {"a surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd, kFffd + kFffd + kFffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd, kFffd + kFffd + kFffd + kFffd},
      {"NUL", std::string("a\0b", 3), std::string("a\0b", 3), "a" + kFffd + "b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell::utf8_make_valid(c.in), c.by_subpart) << c.name;
    EXPECT_EQ(shell::utf8_make_valid(c.in, {.each_byte = true, .nul = true}), c.by_byte_and_nul) << c.name;
  }
}

TEST(Utf8DecodeAt, CodePointsAndMaximalSubparts) {
  struct Case {
    std::string in;
    char32_t code_point;
    std::size_t length;
    bool valid;
  } cases[] = {
      {"a", U'a', 1, true},
      {"\xC3\xA9", U'\u00E9', 2, true},
      {"\xE2\x82\xAC", U'\u20AC', 3, true},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4, true},
      {"\xF0\x9F\x98", 0xFFFD, 3, false},
      {"\xE0\x80", 0xFFFD, 1, false},
      {"\xFF", 0xFFFD, 1, false},
  };
  for (const Case& c : cases) {
    // Decodes from index 0; an invalid start yields U+FFFD with the length of its maximal subpart,
    // so "\xE0\x80" gives 1, since only A0..BF may follow E0.
    const shell::Utf8Unit unit = shell::utf8_decode_at(c.in, 0);
    EXPECT_EQ(unit.code_point, c.code_point) << c.in;
    EXPECT_EQ(unit.length, c.length) << c.in;
    EXPECT_EQ(unit.valid, c.valid) << c.in;
  }
}

}  // namespace
