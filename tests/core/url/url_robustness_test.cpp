// Arbitrary and hostile bytes must parse or fail, quickly, without crashing.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/url/url.h"

namespace shell::url {
namespace {

// By doubling: a byte-by-byte loop is slow in sanitised debug builds.
std::string repeat(std::string_view s, std::size_t times) {
  const std::size_t total = s.size() * times;
  std::string out(s);
  out.reserve(total);
  while (out.size() * 2 <= total) out += out;
  out.append(out.data(), total - out.size());
  return out;
}

// Parses, and a success must reparse to itself.
void parse_any(std::string_view input, const Url* base = nullptr) {
  const auto r = url_parse(input, base);
  if (!r) return;
  const auto again = url_parse(r->href());
  ASSERT_TRUE(again.ok()) << r->href();
  EXPECT_EQ(again->href(), r->href());
}

TEST(UrlRobustness, RandomBytes) {
  const auto base = url_parse("https://a.example/b/c?d#e");
  ASSERT_TRUE(base.ok());
  std::mt19937 rng(20240611);
  // Bytes that steer the parser, so random input reaches deep states.
  static constexpr char kSteering[] =
      ":/\\?#@[]%.|!$ \t\n\0\x01\x7f"
      "aZ09xX"
      "\xc3\xa9\xe2\x80\xff\xed\xf0";
  const std::string_view alphabet(kSteering, sizeof kSteering - 1);
  for (int i = 0; i < 4000; ++i) {
    std::string s(rng() % 201, '\0');
    for (char& ch : s) ch = (rng() % 2) ? char(rng()) : alphabet[rng() % alphabet.size()];
    if (i % 3 == 0) s.insert(0, i % 2 ? "http://" : "file:");
    parse_any(s);
    parse_any(s, &*base);
  }
}

TEST(UrlRobustness, LargeInputs) {
  constexpr std::size_t kMiB = 1 << 20;
  const std::string inputs[] = {
      "http://a/" + repeat("../", 4 * kMiB / 3),
      "http://a/" + repeat("a/", 1000000),
      repeat("%", 4 * kMiB),
      "http://" + repeat("a", 4 * kMiB) + "/",
      "http://[" + repeat(":", 1000000) + "]/",
      "http://a/?" + repeat("\xc3\xa9", 2 * kMiB),
      "http://" + repeat("\xc3\xa9", kMiB / 2) + "/",
      "http://" + repeat("a@", kMiB / 2) + "b/",
      "sc:" + repeat(" ", kMiB) + "#",
  };
  // Reparsing is left to the random inputs: these are about time and memory.
  for (const auto& s : inputs) {
    const auto r = url_parse(s);
    if (r) {
      EXPECT_FALSE(r->href().empty());
    }
  }
}

}  // namespace
}  // namespace shell::url
