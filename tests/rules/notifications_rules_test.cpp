#include <glib.h>
#include <gtest/gtest.h>

#include "rules/notifications_rules.h"

namespace {

using namespace sorvanta_notifications;

const std::string kEllipsis = "\xE2\x80\xA6";
const std::string kFffd = "\xEF\xBF\xBD";

std::string repeat(const std::string& unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

struct TruncateCase {
  const char* name;
  std::string text;
  size_t n;
  std::string expected;
};

TEST(TruncateChars, Table) {
  const std::vector<TruncateCase> cases = {
      {"empty", "", 5, ""},
      {"short ASCII", "hello", 5, "hello"},
      {"ASCII one over", "hello!", 5, "hell" + kEllipsis},
      {"multi-byte exactly n", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 3, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"multi-byte n + 1", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", 3, "\xC3\xA9\xE2\x82\xAC" + kEllipsis},
      {"never cuts a code point", repeat("\xF0\x9F\x98\x80", 10), 4, repeat("\xF0\x9F\x98\x80", 3) + kEllipsis},
      {"n of one", "ab", 1, kEllipsis},
      {"n of zero", "ab", 0, ""},
      {"title of 120 kept", repeat("t", 120), 120, repeat("t", 120)},
      {"title of 121 -> 119 + ellipsis", repeat("t", 121), 120, repeat("t", 119) + kEllipsis},
      {"body of 400 kept", repeat("\xC3\xA9", 400), 400, repeat("\xC3\xA9", 400)},
      {"body of 401 -> 399 + ellipsis", repeat("\xC3\xA9", 401), 400, repeat("\xC3\xA9", 399) + kEllipsis},
      {"tag of 201 -> 199 + ellipsis", repeat("g", 201), 200, repeat("g", 199) + kEllipsis},
      {"ellipsis in the text counts once", repeat(kEllipsis, 3), 3, repeat(kEllipsis, 3)},
      {"invalid byte replaced",
       "a\xFF"
       "b",
       5, "a" + kFffd + "b"},
      {"lone continuation byte", "\x80", 5, kFffd},
      {"truncated sequence: one per byte",
       "\xE2\x82"
       "A",
       5, kFffd + kFffd + "A"},
      {"overlong form", "\xC0\xAF", 5, kFffd + kFffd},
      {"surrogate", "\xED\xA0\x80", 5, kFffd + kFffd + kFffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 5, kFffd + kFffd + kFffd + kFffd},
      {"NUL replaced", std::string("a\0b", 3), 5, "a" + kFffd + "b"},
      {"invalid bytes count as characters", "\xFF\xFF\xFF\xFF", 3, kFffd + kFffd + kEllipsis},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_chars(c.text, c.n), c.expected) << c.name;
}

TEST(TruncateChars, AlwaysValidUtf8WithoutNul) {
  std::string noise;
  for (int i = 0; i < 4096; ++i) noise.push_back(static_cast<char>((i * 7919 + i / 13) & 0xFF));
  for (size_t n : {1u, 2u, 119u, 120u, 400u, 5000u}) {
    std::string out = truncate_chars(noise, n);
    EXPECT_TRUE(g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr)) << n;
    EXPECT_LE(g_utf8_strlen(out.data(), static_cast<gssize>(out.size())), static_cast<glong>(n));
  }
}

TEST(TruncateChars, HugeTextIsCheap) {
  std::string huge(64u << 20, 'x');
  EXPECT_EQ(truncate_chars(huge, 120), repeat("x", 119) + kEllipsis);
}

struct RuleCase {
  const char* name;
  std::optional<std::string> value;
  bool kept;
};

TEST(RouteRule, Table) {
  const std::vector<RuleCase> cases = {
      {"single slash", "/", true},
      {"path with query", "/chat/1?x=y", true},
      {"characters above U+009F", "/caf\xC3\xA9/\xE2\x82\xAC/\xC2\xA0", true},
      {"2048 bytes", "/" + repeat("a", 2047), true},
      {"2048 bytes of two-byte characters", "/" + repeat("\xC3\xA9", 1023) + "a", true},
      {"absent", std::nullopt, false},
      {"empty", "", false},
      {"relative", "chat/1", false},
      {"protocol-relative", "//x", false},
      {"double slash only", "//", false},
      {"backslash", "/a\\b", false},
      {"backslash second", "/\\evil.example", false},
      {"tab", "/a\tb", false},
      {"newline", "/a\nb", false},
      {"NUL", std::string("/a\0b", 4), false},
      {"DEL", "/a\x7F", false},
      {"U+0080", "/a\xC2\x80", false},
      {"U+0085", "/a\xC2\x85", false},
      {"U+009F", "/a\xC2\x9F", false},
      {"2049 bytes", "/" + repeat("a", 2048), false},
      {"invalid UTF-8", "/a\xFF", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(accepted_route(c.value).has_value(), c.kept) << c.name;
    if (c.kept) {
      EXPECT_EQ(accepted_route(c.value), c.value) << c.name << ": used unchanged";
    }
  }
}

TEST(PageIdRule, Table) {
  const std::vector<RuleCase> cases = {
      {"one byte", "a", true},
      {"64 bytes", repeat("p", 64), true},
      {"64 bytes of two-byte characters", repeat("\xC3\xA9", 32), true},
      {"65 bytes", repeat("p", 65), false},
      {"33 two-byte characters", repeat("\xC3\xA9", 33), false},
      {"empty", "", false},
      {"absent", std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(accepted_page_id(c.value).has_value(), c.kept) << c.name;
    if (c.kept) {
      EXPECT_EQ(accepted_page_id(c.value), c.value) << c.name;
    }
  }
}

TEST(TagRule, Table) {
  EXPECT_EQ(accepted_tag(std::nullopt), std::nullopt);
  EXPECT_EQ(accepted_tag(std::string()), std::nullopt);
  EXPECT_EQ(accepted_tag(std::string("chat-1")), "chat-1");
  EXPECT_EQ(accepted_tag(repeat("g", 200)), repeat("g", 200));
  EXPECT_EQ(accepted_tag(repeat("g", 201)), repeat("g", 199) + kEllipsis);
}

NotificationEntry entry(uint32_t id, std::optional<std::string> tag = std::nullopt) {
  return NotificationEntry{id, std::nullopt, std::nullopt, std::move(tag)};
}

std::vector<uint32_t> ids(const Entries& entries) {
  std::vector<uint32_t> out;
  for (const auto& e : entries.snapshot()) out.push_back(e.dbus_id);
  return out;
}

TEST(Entries, RecordReplacesTheSameIdAndAppends) {
  Entries entries;
  entries.record(entry(1, "a"));
  entries.record(entry(2, "b"));
  entries.record(entry(1, "c"));
  EXPECT_EQ(ids(entries), (std::vector<uint32_t>{2, 1}));
  EXPECT_EQ(entries.find(1)->tag, "c");
}

TEST(Entries, TagLookupTakesTheNewest) {
  Entries entries;
  entries.record(entry(1, "a"));
  entries.record(entry(2, "a"));
  entries.record(entry(3, "b"));
  entries.record(entry(4));
  EXPECT_EQ(entries.id_for_tag("a"), 2u);
  EXPECT_EQ(entries.id_for_tag("b"), 3u);
  EXPECT_EQ(entries.id_for_tag("c"), std::nullopt);
  EXPECT_EQ(entries.id_for_tag(""), std::nullopt);
}

TEST(Entries, KeepsTheNewest200) {
  Entries entries;
  for (uint32_t id = 1; id <= 250; ++id) entries.record(entry(id));
  auto list = ids(entries);
  ASSERT_EQ(list.size(), kMaxEntries);
  EXPECT_EQ(list.front(), 51u);
  EXPECT_EQ(list.back(), 250u);
}

TEST(Entries, Remove) {
  Entries entries;
  entries.record(entry(1));
  EXPECT_TRUE(entries.remove(1));
  EXPECT_FALSE(entries.remove(1));
  EXPECT_EQ(entries.size(), 0u);
  EXPECT_FALSE(entries.find(1).has_value());
}

}  // namespace
