/*
 * Parses, prints and orders Semantic Versioning strings. version_parse splits off build metadata
 * at the first '+', then the pre-release at the first '-' of what remains, and checks each with
 * valid_identifiers before parse_number reads the three numeric fields. compare_identifiers, built
 * on split_dots, orders dot-separated identifier lists. precedence applies it to pre-release only.
 * compare also ranks build metadata and finally breaks ties on raw text.
 */
#include "core/semver/semver.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace shell::semver {

namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool parse_number(std::string_view s, uint64_t& out) {
  // Rejects leading zeros such as "01" but accepts "0"; from_chars fails past 2^64-1, so
  // "18446744073709551616" is refused.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// Always returns at least one part and keeps empty ones: "1..2" gives "1", "", "2", and "" gives
// one empty part, which every caller rejects.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

bool valid_identifiers(std::string_view s, bool numeric_rule) {
  for (std::string_view id : split_dots(s)) {
    if (id.empty()) return false;
    for (char c : id)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
    // Leading zeros are refused only in numeric pre-release identifiers; build metadata passes
    // false, so "+007" is accepted.
    if (numeric_rule && is_digits(id) && id.size() > 1 && id[0] == '0') return false;
  }
  return true;
}

std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  auto pa = split_dots(a), pb = split_dots(b);
  for (size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    bool na = is_digits(pa[i]), nb = is_digits(pb[i]);
    if (na && nb) {
      // Equal-length digit strings order like numbers; no overflow for long ones.
      auto x = pa[i].substr(std::min(pa[i].find_first_not_of('0'), pa[i].size() - 1));
      auto y = pb[i].substr(std::min(pb[i].find_first_not_of('0'), pb[i].size() - 1));
      if (x.size() != y.size()) return x.size() <=> y.size();
      if (auto c = x.compare(y); c != 0) return c <=> 0;
    } else if (na != nb) {
      // A numeric identifier ranks below an alphanumeric one: "1" < "alpha".
      return na ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = pa[i].compare(pb[i]); c != 0) {
      return c <=> 0;
    }
  }
  // All shared identifiers are equal here, so the longer list wins: "alpha" < "alpha.1".
  return pa.size() <=> pb.size();
}

}  // namespace

Result<Version> version_parse(std::string_view text) {
  Version v;
  std::string_view core = text;
  // '+' is found before '-', so a hyphen inside build metadata, as in "1.0.0+build-5", stays part
  // of the build.
  if (size_t plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
    if (!valid_identifiers(v.build, false))
      return make_error("invalid build metadata in version '" + std::string(text) + "'");
  }
  if (size_t dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
    if (!valid_identifiers(v.pre, true))
      return make_error("invalid pre-release in version '" + std::string(text) + "'");
  }
  auto parts = split_dots(core);
  if (parts.size() != 3 || !parse_number(parts[0], v.major) || !parse_number(parts[1], v.minor) ||
      !parse_number(parts[2], v.patch))
    return make_error("invalid version '" + std::string(text) + "'");
  return v;
}

std::string version_text(const Version& v) {
  // Parsing refuses leading zeros, so printing a parsed version gives its numbers back exactly as
  // written.
  std::string s = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre.empty()) s += "-" + v.pre;
  if (!v.build.empty()) s += "+" + v.build;
  return s;
}

std::strong_ordering precedence(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A version without a pre-release outranks the same one with it: 1.0.0 > 1.0.0-rc.1.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  return a.pre.empty() ? std::strong_ordering::equal : compare_identifiers(a.pre, b.pre);
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (!a.pre.empty())
    if (auto c = compare_identifiers(a.pre, b.pre); c != 0) return c;
  if (a.build.empty() != b.build.empty())
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  // Both builds are empty here, and every earlier field was equal.
  if (a.build.empty()) return std::strong_ordering::equal;
  if (auto c = compare_identifiers(a.build, b.build); c != 0) return c;
  // Only build metadata may carry leading zeros: "+001" and "+1" tie above.
  return a.build.compare(b.build) <=> 0;
}

}  // namespace shell::semver
