// Semantic Versioning 2.0.0: parsing, text and order.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace shell::semver {

struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // dot-separated identifiers, "" when none
  std::string build;  // dot-separated identifiers, "" when none
};

Result<Version> version_parse(std::string_view text);

// major.minor.patch, then "-pre" and "+build" when present.
std::string version_text(const Version& v);

// The order of releases: precedence of SemVer 2.0.0, then, when everything else
// ties, the build metadata compared the way pre-release parts are (identifier by
// identifier, numeric ones as numbers, a longer list after its own prefix). A
// version with build metadata ranks above the same version without any, so
// 1.2.0 < 1.2.0+build.7 < 1.2.0+build.10. Numeric identifiers that differ only
// in leading zeros ("001", "1") tie on their values and are then ordered by
// their text, so that only the same text compares equal.
std::strong_ordering compare(const Version& a, const Version& b);

// Precedence alone, as SemVer 2.0.0 defines it: build metadata is ignored.
std::strong_ordering precedence(const Version& a, const Version& b);

inline bool operator==(const Version& a, const Version& b) { return compare(a, b) == 0; }
inline std::strong_ordering operator<=>(const Version& a, const Version& b) { return compare(a, b); }

}  // namespace shell::semver
