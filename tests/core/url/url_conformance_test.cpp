// Runs every case of the web-platform-tests URL test data (data/urltestdata.json).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "core/url/url.h"

namespace shell::url {
namespace {

using nlohmann::json;

bool is_surrogate_escape(std::string_view s, std::size_t i, unsigned lo, unsigned hi) {
  if (s.substr(i, 2) != "\\u" || s.size() < i + 6) return false;
  const unsigned v = std::stoul(std::string(s.substr(i + 2, 4)), nullptr, 16);
  return v >= lo && v <= hi;
}

// The data holds lone surrogates, which a browser turns into U+FFFD before
// parsing; the JSON reader rejects them, so do that replacement first.
std::string replace_lone_surrogates(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // A high escape directly followed by a low one is a valid pair: all 12 characters are copied
    // and i moves 11, with the loop's ++i making 12.
    if (is_surrogate_escape(text, i, 0xd800, 0xdbff) && is_surrogate_escape(text, i + 6, 0xdc00, 0xdfff)) {
      out.append(text.substr(i, 12));
      i += 11;
    } else if (is_surrogate_escape(text, i, 0xd800, 0xdfff)) {
      out += "\\uFFFD";
      i += 5;
    } else {
      out.append(text.substr(i, 2));
      ++i;
    }
  }
  return out;
}

// Builds the "input | base" key that expected_failures() uses, writing a null base as "<no base>".
std::string case_key(const json& c) {
  const std::string base = c["base"].is_null() ? "<no base>" : c["base"].get<std::string>();
  return c["input"].get<std::string>() + " | " + base;
}

// Cases that libidn2's IDNA rules decide differently from what browsers do.
// Keyed by input and base; a case here that starts passing fails the test.
const std::map<std::string, std::string>& expected_failures() {
  static const std::map<std::string, std::string> kList = {
      {"ftp://%e2%98%83 | about:blank", "libidn2 bans symbols such as U+2603 in labels; browsers allow them"},
      {"https://%e2%98%83 | about:blank", "libidn2 bans symbols such as U+2603 in labels; browsers allow them"},
  };
  return kList;
}

// Empty when the case passes, else what differed.
std::string run_case(const json& c) {
  // When the base does not parse, the case passes only if it expects failure; otherwise that is
  // reported as the difference.
  std::optional<Url> base;
  if (c["base"].is_string()) {
    auto b = url_parse(c["base"].get<std::string>());
    if (!b) return c.contains("failure") ? "" : "base failed to parse";
    base = std::move(b).value();
  }
  const auto r = url_parse(c["input"].get<std::string>(), base ? &*base : nullptr);
  // A case with a failure key passes exactly when the input does not parse.
  if (c.contains("failure")) return r ? "parsed to " + std::string(r->href()) + ", expected failure" : "";
  if (!r) return "failed: " + r.error().text;
  // Compares the values the script-facing API would show, one per field; each mismatch is
  // appended, so an empty result means every listed field matched.
  const Url::Api api = r->api();
  const std::pair<const char*, std::string> fields[] = {
      {"href", api.href()},         {"origin", api.origin()},     {"protocol", api.protocol()},
      {"username", api.username()}, {"password", api.password()}, {"host", api.host()},
      {"hostname", api.hostname()}, {"port", api.port()},         {"pathname", api.pathname()},
      {"search", api.search()},     {"hash", api.hash()},
  };
  std::string diff;
  for (const auto& [name, got] : fields) {
    // Only the fields the case lists are compared.
    if (!c.contains(name)) continue;
    const auto want = c[name].get<std::string>();
    if (got != want) diff += std::string(name) + ": got \"" + got + "\", want \"" + want + "\"; ";
  }
  return diff;
}

TEST(UrlConformance, AllCasesOfTheSharedTestData) {
  std::ifstream in(URL_TESTDATA);
  ASSERT_TRUE(in) << "cannot open " << URL_TESTDATA;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const json data = json::parse(replace_lone_surrogates(text));
  std::size_t cases = 0, expected = 0;
  std::set<std::string> seen;
  for (const auto& c : data) {
    // Entries that are not objects are neither run nor counted.
    if (!c.is_object()) continue;
    ++cases;
    const std::string key = case_key(c);
    // Every key is kept so the loop below can tell whether each listed failure still appears in
    // the data.
    seen.insert(key);
    const std::string diff = run_case(c);
    const auto it = expected_failures().find(key);
    if (it != expected_failures().end()) {
      ++expected;
      EXPECT_FALSE(diff.empty()) << "expected failure now passes, remove it from the list: " << key;
    } else {
      EXPECT_TRUE(diff.empty()) << key << "\n  " << diff;
    }
  }
  // A listed failure whose case is gone from the data fails the test, so the list cannot hold
  // stale keys.
  for (const auto& [key, reason] : expected_failures()) {
    EXPECT_TRUE(seen.count(key)) << "expected failure not in the data: " << key;
  }
  // A floor on the count, so an empty or wrong data file cannot pass by running nothing.
  EXPECT_GT(cases, 500u);
  std::cout << cases << " cases, " << expected << " expected failures\n";
}

}  // namespace
}  // namespace shell::url
