// Semantic Versioning 2.0.0: parsing, text and order.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace shell::semver {

struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // dot-separated identifiers, "" when none
  std::string build;  // dot-separated identifiers, "" when none
};

Result<Version> version_parse(std::string_view text);

// major.minor.patch, then "-pre" and "+build" when present.
std::string version_text(const Version& v);

// Precedence of SemVer 2.0.0; when everything else ties, the build metadata is
// compared last (lexically by identifier) so that the order is total.
std::strong_ordering compare(const Version& a, const Version& b);

// Precedence alone, as SemVer 2.0.0 defines it: build metadata is ignored.
std::strong_ordering precedence(const Version& a, const Version& b);

inline bool operator==(const Version& a, const Version& b) { return compare(a, b) == 0; }
inline std::strong_ordering operator<=>(const Version& a, const Version& b) { return compare(a, b); }

}  // namespace shell::semver
