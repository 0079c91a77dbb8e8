/*
 * Tests the semantic-version parser, its printer and two orderings. precedence ignores build
 * metadata, while compare also ranks equal-precedence versions by their build identifiers. Helper
 * v parses text and records a failure without stopping, returning a default Version so the tables
 * keep running. sign reduces a std::strong_ordering to -1, 0 or 1 so rows can state the expected
 * order as an int. Every order row is checked both ways round to catch asymmetric results.
 */
#include "core/semver/semver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using shell::semver::compare;
using shell::semver::precedence;
using shell::semver::version_parse;
using shell::semver::version_text;

namespace {

shell::semver::Version v(const std::string& text) {
  auto r = version_parse(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().text);
  return r.ok() ? r.value() : shell::semver::Version{};
}

int sign(std::strong_ordering o) { return o < 0 ? -1 : o > 0 ? 1 : 0; }

}  // namespace

TEST(Semver, ParsesValidVersions) {
  struct Row {
    std::string text;
    uint64_t major, minor, patch;
    std::string pre, build;
  };
  // The rows cover zero parts, hyphens inside pre-release identifiers, build metadata with and
  // without a pre-release, and the largest uint64_t major, and every row must print back to its
  // exact input.
  const std::vector<Row> rows = {
      {"0.0.0", 0, 0, 0, "", ""},
      {"1.2.3", 1, 2, 3, "", ""},
      {"10.20.30", 10, 20, 30, "", ""},
      {"1.2.3-beta.1", 1, 2, 3, "beta.1", ""},
      {"1.2.3-0", 1, 2, 3, "0", ""},
      {"1.2.3-x-y.z-", 1, 2, 3, "x-y.z-", ""},
      {"1.2.3+build.5", 1, 2, 3, "", "build.5"},
      {"1.2.3-rc.1+001", 1, 2, 3, "rc.1", "001"},
      {"1.2.3+exp.sha.5114f85", 1, 2, 3, "", "exp.sha.5114f85"},
      {"18446744073709551615.0.0", 18446744073709551615ull, 0, 0, "", ""},
  };
  for (const auto& row : rows) {
    auto r = version_parse(row.text);
    ASSERT_TRUE(r.ok()) << row.text;
    EXPECT_EQ(r->major, row.major) << row.text;
    EXPECT_EQ(r->minor, row.minor) << row.text;
    EXPECT_EQ(r->patch, row.patch) << row.text;
    EXPECT_EQ(r->pre, row.pre) << row.text;
    EXPECT_EQ(r->build, row.build) << row.text;
    EXPECT_EQ(version_text(*r), row.text) << row.text;
  }
}

TEST(Semver, RejectsInvalidVersions) {
  // Rejected texts include missing or extra parts and leading zeros in numbers or numeric
  // pre-release identifiers. Also rejected are empty identifiers, a v prefix, surrounding spaces,
  // characters outside [0-9A-Za-z-], signs, and a major one past the uint64_t maximum.
  for (const char* text : {"",
                           "1",
                           "1.2",
                           "1.2.3.4",
                           "01.2.3",
                           "1.02.3",
                           "1.2.03",
                           "1.2.3-",
                           "1.2.3+",
                           "v1.2.3",
                           "V1.2.3",
                           " 1.2.3",
                           "1.2.3 ",
                           "1.2.3-beta..1",
                           "1.2.3-01",
                           "1.2.3-beta.01",
                           "1.2.3-be ta",
                           "1.2.3-é",
                           "1.2.3+a..b",
                           "1.2.3+a_b",
                           "-1.2.3",
                           "1.-2.3",
                           "a.b.c",
                           "1..3",
                           "18446744073709551616.0.0",
                           "1.2.3-+",
                           "1.2.3--"}) {
    // "1.2.3--" is valid SemVer: a pre-release identifier may be "-".
    if (std::string(text) == "1.2.3--") {
      EXPECT_TRUE(version_parse(text).ok()) << text;
      continue;
    }
    auto r = version_parse(text);
    EXPECT_FALSE(r.ok()) << "'" << text << "' parsed";
    if (!r.ok()) {
      // Every rejection must carry a non-empty message.
      EXPECT_FALSE(r.error().text.empty());
    }
  }
}

TEST(Semver, PrecedenceTable) {
  struct Row {
    const char* a;
    const char* b;
    int order;  // sign of precedence(a, b)
  };
  // Numbers compare by value (1.10 after 1.9), a pre-release ranks below its release, and numeric
  // identifiers rank below alphanumeric ones. A longer list wins when all shared fields match,
  // alphanumeric identifiers compare in ASCII order, numeric ones of any length compare by value,
  // and build metadata never counts.
  const std::vector<Row> rows = {
      {"1.2.0", "1.3.0", -1},
      {"1.2.0", "1.1.0", 1},
      {"1.2.0", "1.2.0", 0},
      {"1.2.0", "2.0.0", -1},
      {"1.10.0", "1.9.0", 1},
      {"1.2.10", "1.2.9", 1},
      {"1.2.0", "1.2.1-beta.1", -1},
      {"1.2.0-beta.2", "1.2.0", -1},
      {"1.2.0", "1.2.0-rc.1", 1},
      {"1.2.0-beta.2", "1.2.0-beta.11", -1},
      {"1.2.0-alpha", "1.2.0-beta", -1},
      {"1.2.0-alpha.1", "1.2.0-alpha.beta", -1},
      {"1.2.0-1", "1.2.0-alpha", -1},
      {"1.2.0-alpha", "1.2.0-alpha.1", -1},
      {"1.2.0-alpha.1", "1.2.0-alpha.1.0", -1},
      {"1.2.0-rc.1", "1.2.0-rc.1", 0},
      {"1.2.0-Beta", "1.2.0-beta", -1},      // ASCII order: upper case first
      {"1.2.0-beta-2", "1.2.0-beta-11", 1},  // alphanumeric: lexical
      {"1.2.0-99999999999999999999999", "1.2.0-100000000000000000000000", -1},
      {"1.2.0+build.1", "1.2.0", 0},
      {"1.2.0+build.1", "1.2.0+build.2", 0},
      {"1.2.0-rc.1+a", "1.2.0-rc.1+b", 0},
      {"1.2.1+a", "1.2.0+z", 1},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(sign(precedence(v(row.a), v(row.b))), row.order) << row.a << " vs " << row.b;
    EXPECT_EQ(sign(precedence(v(row.b), v(row.a))), -row.order) << row.b << " vs " << row.a;
  }
}

TEST(Semver, SpecExampleChainIsAscending) {
  const std::vector<std::string> chain = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                          "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                                          "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                                          "1.1.0",       "2.0.0"};
  // Every pair in the chain, each element with itself included, must compare in index order, so
  // the whole chain is strictly ascending under compare.
  for (size_t i = 0; i < chain.size(); ++i)
    for (size_t j = 0; j < chain.size(); ++j)
      EXPECT_EQ(sign(compare(v(chain[i]), v(chain[j]))), i < j ? -1 : i > j ? 1 : 0) << chain[i] << " vs " << chain[j];
}

TEST(Semver, CompareRanksBuildMetadataLast) {
  struct Row {
    const char* a;
    const char* b;
    int order;  // sign of compare(a, b)
  };
  // Without build metadata a version comes first. Build identifiers then compare like pre-release
  // ones, with values weighed across all identifiers before text breaks a tie, so '001' precedes
  // '1' but '001.5' follows '1.2'.
  const std::vector<Row> rows = {
      {"0.1.2", "0.1.2+build.7", -1},
      {"0.1.2+build.9", "0.1.2+build.10", -1},
      {"0.1.2+build.7", "0.1.2+build.7", 0},
      {"1.2.0+a", "1.2.0+b", -1},
      {"1.2.0+2", "1.2.0+10", -1},
      {"1.2.0+build", "1.2.0+build.1", -1},
      {"1.2.0+1", "1.2.0+a", -1},
      {"1.2.0+Z", "1.2.0+a", -1},
      {"1.2.0+99999999999999999999999", "1.2.0+100000000000000000000000", -1},
      {"1.2.0+001", "1.2.0+1", -1},     // same value: the texts decide
      {"1.2.0+001.5", "1.2.0+1.2", 1},  // values first, in every identifier
      {"1.2.0+exp.sha.5114f85", "1.2.0+exp.sha.5114f85", 0},
      // Everything else still comes first.
      {"1.2.0+zzz", "1.2.1", -1},
      {"1.2.0-rc.1+build.9", "1.2.0", -1},
      {"1.2.0-rc.1+build.9", "1.2.0-rc.2+build.1", -1},
      {"1.2.0-rc.1+build.2", "1.2.0-rc.1+build.10", -1},
      {"2.0.0", "1.9.9+build.99", 1},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(sign(compare(v(row.a), v(row.b))), row.order) << row.a << " vs " << row.b;
    EXPECT_EQ(sign(compare(v(row.b), v(row.a))), -row.order) << row.b << " vs " << row.a;
    // operator== must agree with compare, so versions differing only in build text are unequal.
    EXPECT_EQ(v(row.a) == v(row.b), row.order == 0) << row.a << " == " << row.b;
  }
}
