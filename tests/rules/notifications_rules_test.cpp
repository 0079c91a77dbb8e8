// What one send sends, truncate_chars, and the list of the newest 200.
#include <glib.h>
#include <gtest/gtest.h>

#include "rules/notifications_rules.h"

namespace sorvanta_notifications {

// Readable failures for the table below.
void PrintTo(const BusSend& b, std::ostream* os) {
  *os << "{summary " << ::testing::PrintToString(b.summary) << ", body " << ::testing::PrintToString(b.body)
      << ", page_id " << ::testing::PrintToString(b.page_id) << ", route " << ::testing::PrintToString(b.route)
      << ", tag " << ::testing::PrintToString(b.tag) << "}";
}

// Prints the bus part first, through the BusSend printer above, then the fallback's title and
// body, so a failing table row shows every field. gtest finds both PrintTo overloads by
// argument-dependent lookup, so they must stay in the namespace of the types they print.
void PrintTo(const SendPlan& p, std::ostream* os) {
  *os << "{bus " << ::testing::PrintToString(p.bus) << ", fallback {title "
      << ::testing::PrintToString(p.fallback.title) << ", body " << ::testing::PrintToString(p.fallback.body) << "}}";
}

}  // namespace sorvanta_notifications

namespace {

using namespace sorvanta_notifications;

// Both are three-byte UTF-8 sequences that truncate_chars counts as one character each, so in the
// tables either one fills exactly one of the n slots.
const std::string kEllipsis = "\xE2\x80\xA6";
const std::string kFffd = "\xEF\xBF\xBD";

// Appends unit to itself times times. repeat("\xC3\xA9", 400) is 800 bytes but 400 characters,
// which is how the tables keep character limits apart from byte limits.
std::string repeat(const std::string& unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// n is a limit in characters, not bytes; expected is the exact byte string that must come back.
struct TruncateCase {
  const char* name;
  std::string text;
  size_t n;
  std::string expected;
};

// The rows spell out the rule. Text of at most n characters is kept, and longer text becomes n-1
// characters plus the ellipsis: "hello!" with n 5 gives "hell" plus the ellipsis. With n 1 only
// the ellipsis is left, and with n 0 nothing is. Invalid bytes and NUL become one replacement each
// before counting, so four 0xFF bytes are four characters, and with n 3 that gives two
// replacements plus the ellipsis.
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
  // One EXPECT serves every row, so the row's name is streamed in to show which one failed.
  for (const auto& c : cases) EXPECT_EQ(truncate_chars(c.text, c.n), c.expected) << c.name;
}

// Checks properties rather than exact output, over bytes that no hand-written row covers.
TEST(TruncateChars, AlwaysValidUtf8WithoutNul) {
  std::string noise;
  // Deterministic noise needs no seed. For i 0 the value is 0, a NUL byte, and for i 1 it is 7919
  // & 0xFF = 239, a lead byte, so NULs and invalid sequences both appear.
  for (int i = 0; i < 4096; ++i) noise.push_back(static_cast<char>((i * 7919 + i / 13) & 0xFF));
  // 119, 120 and 400 sit on either side of the title and body limits. 5000 is more than the 4096
  // characters the noise can become (one per byte at most), so nothing is cut.
  for (size_t n : {1u, 2u, 119u, 120u, 400u, 5000u}) {
    std::string out = truncate_chars(noise, n);
    // With an explicit length, g_utf8_validate also returns false on a NUL inside the range, so
    // this one check covers both invalid sequences and NULs.
    EXPECT_TRUE(g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr)) << n;
    // The count includes the ellipsis, so the cut text plus the ellipsis must still fit within n
    // characters.
    EXPECT_LE(g_utf8_strlen(out.data(), static_cast<gssize>(out.size())), static_cast<glong>(n));
  }
}

// 64u << 20 is 67,108,864 bytes. Only the result is asserted, so an implementation that scans the
// whole input shows up as a slow run, not as a failure.
TEST(TruncateChars, HugeTextIsCheap) {
  std::string huge(64u << 20, 'x');
  EXPECT_EQ(truncate_chars(huge, 120), repeat("x", 119) + kEllipsis);
}

// --- what one send sends ---

// A plan for the session-bus path: the same title and body for both roads,
// the body as the fallback shows it (none, never empty).
SendPlan with_bus(std::string title, std::optional<std::string> body, std::optional<std::string> page_id,
                  std::optional<std::string> route, std::optional<std::string> tag) {
  // Taken before body is moved into the fallback below. An absent body becomes the empty text on
  // the bus, while the fallback keeps it as none.
  const std::string bus_body = body.value_or(std::string());
  // Aggregate members are initialized in declaration order, so summary copies title before the
  // fallback moves from it. This is what lets one title serve both roads.
  return {.bus = BusSend{.summary = title,
                         .body = bus_body,
                         .page_id = std::move(page_id),
                         .route = std::move(route),
                         .tag = std::move(tag)},
          .fallback = {.title = std::move(title), .body = std::move(body)}};
}

// With no bus part there is nowhere to put the page id, route or tag, so only title and body are
// built.
SendPlan fallback_only(std::string title, std::optional<std::string> body) {
  return {.bus = std::nullopt, .fallback = {.title = std::move(title), .body = std::move(body)}};
}

// bus_path is send_plan's second argument and decides whether a bus part is built at all.
struct SendCase {
  const char* name;
  NotificationRequest request;
  bool bus_path;
  SendPlan expected;
};

// Title is cut at 120 characters, body at 400 and tag at 200, on both roads. An empty body is the
// empty text on the bus and none in the fallback. An empty tag or page id counts as absent. A page
// id over 64 bytes or a bad route drops only that field. Without the bus path, only the cut title
// and body survive.
TEST(SendPlan, Table) {
  // Shared by the bus row and the no-service row, so the same 201-character tag is cut on one road
  // and dropped on the other.
  const std::string long_tag = repeat("g", 201);
  const std::vector<SendCase> cases = {
      {"every field kept",
       {.title = "Hello", .body = "World", .page_id = "page-1", .route = "/chat/1?x=y", .tag = "chat-1"},
       true,
       with_bus("Hello", "World", "page-1", "/chat/1?x=y", "chat-1")},
      {"title only", {.title = "t"}, true, with_bus("t", std::nullopt, std::nullopt, std::nullopt, std::nullopt)},
      {"empty title sent as the empty text",
       {.title = ""},
       true,
       with_bus("", std::nullopt, std::nullopt, std::nullopt, std::nullopt)},
      {"title of 120 kept",
       {.title = repeat("t", 120)},
       true,
       with_bus(repeat("t", 120), std::nullopt, std::nullopt, std::nullopt, std::nullopt)},
      {"title of 121 -> 119 + ellipsis",
       {.title = repeat("t", 121)},
       true,
       with_bus(repeat("t", 119) + kEllipsis, std::nullopt, std::nullopt, std::nullopt, std::nullopt)},
      {"body of 400 kept",
       {.title = "t", .body = repeat("\xC3\xA9", 400)},
       true,
       with_bus("t", repeat("\xC3\xA9", 400), std::nullopt, std::nullopt, std::nullopt)},
      {"body of 401 -> 399 + ellipsis on both roads",
       {.title = "t", .body = repeat("\xC3\xA9", 401)},
       true,
       with_bus("t", repeat("\xC3\xA9", 399) + kEllipsis, std::nullopt, std::nullopt, std::nullopt)},
      {"absent body: empty on the bus, unset in the fallback",
       {.title = "t"},
       true,
       {.bus = BusSend{.summary = "t", .body = ""}, .fallback = {.title = "t", .body = std::nullopt}}},
      {"empty body: empty on the bus, unset in the fallback",
       {.title = "t", .body = ""},
       true,
       {.bus = BusSend{.summary = "t", .body = ""}, .fallback = {.title = "t", .body = std::nullopt}}},
      {"invalid UTF-8 and NUL made valid",
       {.title = std::string("a\xFF\0", 3), .body = std::string("\xC3", 1)},
       true,
       with_bus("a" + kFffd + kFffd, kFffd, std::nullopt, std::nullopt, std::nullopt)},
      {"absent tag is none",
       {.title = "t", .tag = std::nullopt},
       true,
       with_bus("t", std::nullopt, std::nullopt, std::nullopt, std::nullopt)},
      {"empty tag is none",
       {.title = "t", .tag = ""},
       true,
       with_bus("t", std::nullopt, std::nullopt, std::nullopt, std::nullopt)},
      {"tag kept",
       {.title = "t", .tag = "chat-1"},
       true,
       with_bus("t", std::nullopt, std::nullopt, std::nullopt, "chat-1")},
      {"tag of 200 kept",
       {.title = "t", .tag = repeat("g", 200)},
       true,
       with_bus("t", std::nullopt, std::nullopt, std::nullopt, repeat("g", 200))},
      {"tag of 201 -> 199 + ellipsis",
       {.title = "t", .tag = long_tag},
       true,
       with_bus("t", std::nullopt, std::nullopt, std::nullopt, repeat("g", 199) + kEllipsis)},
      {"page id of 64 bytes kept",
       {.title = "t", .page_id = repeat("p", 64)},
       true,
       with_bus("t", std::nullopt, repeat("p", 64), std::nullopt, std::nullopt)},
      {"page id of 65 bytes dropped, the rest kept",
       {.title = "t", .body = "b", .page_id = repeat("p", 65), .route = "/chat", .tag = "x"},
       true,
       with_bus("t", "b", std::nullopt, "/chat", "x")},
      {"empty page id dropped",
       {.title = "t", .page_id = ""},
       true,
       with_bus("t", std::nullopt, std::nullopt, std::nullopt, std::nullopt)},
      {"bad route dropped, the rest kept",
       {.title = "t", .body = "b", .page_id = "p", .route = "//evil.example", .tag = "x"},
       true,
       with_bus("t", "b", "p", std::nullopt, "x")},
      {"no service: page id, route and tag dropped",
       {.title = "Hello", .body = "World", .page_id = "page-1", .route = "/chat/1", .tag = "chat-1"},
       false,
       fallback_only("Hello", "World")},
      {"no service: dropped even when invalid",
       {.title = "t", .page_id = repeat("p", 65), .route = "chat/1\\\t", .tag = ""},
       false,
       fallback_only("t", std::nullopt)},
      {"no service: title and body still cut",
       {.title = repeat("t", 121), .body = repeat("b", 401), .page_id = "page", .route = "/chat", .tag = long_tag},
       false,
       fallback_only(repeat("t", 119) + kEllipsis, repeat("b", 399) + kEllipsis)},
      {"no service: empty body unset", {.title = "t", .body = ""}, false, fallback_only("t", std::nullopt)},
  };
  // Besides matching the row, every plan that has a bus part must use the same title as its
  // fallback.
  for (const auto& c : cases) {
    SendPlan plan = send_plan(c.request, c.bus_path);
    EXPECT_EQ(plan, c.expected) << c.name;
    if (plan.bus) {
      EXPECT_EQ(plan.bus->summary, plan.fallback.title) << c.name << ": one title for both roads";
    }
  }
}

// Both tags here are 201 characters long and are cut to 199 plus the ellipsis. In the first pair
// the differing tails fall past the cut, so the two become one tag. In the second pair the
// difference is the 199th character (198 g's then 'a' or 'b'), which is kept, so the tags stay
// distinct.
TEST(SendPlan, LongTagsAlikeInTheirFirst199CharactersAreOneTag) {
  // Dereferences bus without a check, which relies on the bus path always producing a bus part for
  // a title-only request.
  auto tag_of = [](std::string tag) { return send_plan({.title = "t", .tag = std::move(tag)}, true).bus->tag; };
  EXPECT_EQ(tag_of(repeat("\xC3\xA9", 199) + "xy"), tag_of(repeat("\xC3\xA9", 199) + "zw"));
  EXPECT_NE(tag_of(repeat("g", 198) + "axy"), tag_of(repeat("g", 198) + "bxy"));
}

// kept says whether value must come through on the bus unchanged; when it is false the bus field
// must be none.
struct FieldCase {
  const char* name;
  std::optional<std::string> value;
  bool kept;
};

// A field that survives is remembered unchanged; without the bus path nothing is.
void expect_field(const std::vector<FieldCase>& cases, std::optional<std::string> NotificationRequest::*field,
                  std::optional<std::string> BusSend::*kept) {
  // field and kept are pointers to members, so one loop serves both the route and page id tables.
  // Each case starts from a request whose title is "t", with only the field under test set.
  for (const auto& c : cases) {
    NotificationRequest request{.title = "t"};
    request.*field = c.value;
    SendPlan plan = send_plan(request, true);
    // ASSERT ends this helper call before the dereference below can touch an empty optional.
    ASSERT_TRUE(plan.bus) << c.name;
    EXPECT_EQ((*plan.bus).*kept, c.kept ? c.value : std::nullopt) << c.name;
    // The same request with the bus path off must produce no bus part, whether the field is valid
    // or not.
    EXPECT_FALSE(send_plan(request, false).bus) << c.name;
  }
}

// The rows spell out the rule. A route must start with one "/" that is not followed by "/" or a
// backslash, must be valid UTF-8, must not contain controls (tab, newline, NUL, DEL, U+0080 to
// U+009F), and must be at most 2048 bytes. Percent escapes are kept as written. The two-byte row
// counts bytes: 1 + 1023*2 + 1 = 2048.
TEST(SendPlan, RouteTable) {
  const std::vector<FieldCase> cases = {
      {"single slash", "/", true},
      {"path with query", "/chat/1?x=y", true},
      {"characters above U+009F", "/caf\xC3\xA9/\xE2\x82\xAC/\xC2\xA0", true},
      {"2048 bytes", "/" + repeat("a", 2047), true},
      {"2048 bytes of two-byte characters", "/" + repeat("\xC3\xA9", 1023) + "a", true},
      {"percent escapes not decoded", "/a%2F%2Fb", true},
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
  expect_field(cases, &NotificationRequest::route, &BusSend::route);
}

// The page id limit is 1 to 64 bytes, not characters: 32 two-byte characters are 64 bytes and
// kept, while 33 are 66 bytes and dropped. Quote and backslash pass through unescaped.
TEST(SendPlan, PageIdTable) {
  const std::vector<FieldCase> cases = {
      {"one byte", "a", true},
      {"64 bytes", repeat("p", 64), true},
      {"64 bytes of two-byte characters", repeat("\xC3\xA9", 32), true},
      {"quote and backslash kept as they are", "a\"b\\c", true},
      {"65 bytes", repeat("p", 65), false},
      {"33 two-byte characters", repeat("\xC3\xA9", 33), false},
      {"empty", "", false},
      {"absent", std::nullopt, false},
  };
  expect_field(cases, &NotificationRequest::page_id, &BusSend::page_id);
}

// Builds positionally, with the two middle fields left unset, because the Entries tests look only
// at the id and the tag.
NotificationEntry entry(uint32_t id, std::optional<std::string> tag = std::nullopt) {
  return NotificationEntry{id, std::nullopt, std::nullopt, std::move(tag)};
}

// Lists ids in snapshot order, which the tests below show to be oldest record first.
std::vector<uint32_t> ids(const Entries& entries) {
  std::vector<uint32_t> out;
  for (const auto& e : entries.snapshot()) out.push_back(e.dbus_id);
  return out;
}

// Recording id 1 again replaces its entry (tag "c") and moves it behind 2, so the result is {2,
// 1}, not {1, 2}.
TEST(Entries, RecordReplacesTheSameIdAndAppends) {
  Entries entries;
  entries.record(entry(1, "a"));
  entries.record(entry(2, "b"));
  entries.record(entry(1, "c"));
  EXPECT_EQ(ids(entries), (std::vector<uint32_t>{2, 1}));
  EXPECT_EQ(entries.find(1)->tag, "c");
}

// The newest record with the tag wins (2 over 1). Untagged entry 4 matches nothing, and the empty
// tag finds nothing either.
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

// 250 records with a limit of 200 evict the oldest 50, so the list runs from 51 to 250.
TEST(Entries, KeepsTheNewest200) {
  Entries entries;
  for (uint32_t id = 1; id <= 250; ++id) entries.record(entry(id));
  auto list = ids(entries);
  ASSERT_EQ(list.size(), kMaxEntries);
  EXPECT_EQ(list.front(), 51u);
  EXPECT_EQ(list.back(), 250u);
}

// remove reports whether something was removed: true the first time, false once id 1 is already
// gone.
TEST(Entries, Remove) {
  Entries entries;
  entries.record(entry(1));
  EXPECT_TRUE(entries.remove(1));
  EXPECT_FALSE(entries.remove(1));
  EXPECT_EQ(entries.size(), 0u);
  EXPECT_FALSE(entries.find(1).has_value());
}

}  // namespace
