// What the navigation policy relies on beyond the shared test data.
#include <gtest/gtest.h>

#include "core/url/url.h"

namespace shell::url {
namespace {

// Records a non-fatal failure naming the input and the parser's error text, then returns a default
// Url so the test goes on; a null base means the input must parse on its own.
Url parse_ok(std::string_view input, const Url* base = nullptr) {
  auto r = url_parse(input, base);
  EXPECT_TRUE(r.ok()) << input << ": " << (r ? "" : r.error().text);
  return r ? std::move(r).value() : Url{};
}

// The app's own scheme still splits into host, path, query and segments, and its scheme is
// lowercased when parsed.
TEST(UrlCases, AppScheme) {
  const Url u = parse_ok("sorvanta://chat/123?x=1");
  EXPECT_EQ(u.scheme(), "sorvanta");
  EXPECT_EQ(u.host(), "chat");
  EXPECT_EQ(u.path(), "/123");
  EXPECT_EQ(u.query(), "x=1");
  EXPECT_EQ(u.path_segments(), std::vector<std::string>{"123"});
  EXPECT_EQ(parse_ok("SORVANTA://chat/1").scheme(), "sorvanta");
}

struct HrefCase {
  const char* input;
  const char* base;
  const char* href;
};

TEST(UrlCases, Serialisation) {
  // Covers lowercasing of scheme and host, an empty path written as "/", the default port 443
  // dropped, and a path resolved against a base.
  const HrefCase cases[] = {
      {"HTTPS://Example.COM", nullptr, "https://example.com/"},
      {"https://app.example:443/x", nullptr, "https://app.example/x"},
      {"/login", "https://app.example/", "https://app.example/login"},
  };
  for (const auto& c : cases) {
    // The optional keeps the parsed base alive for the pointer passed to the parse below.
    std::optional<Url> base;
    if (c.base) base = parse_ok(c.base);
    EXPECT_EQ(parse_ok(c.input, base ? &*base : nullptr).href(), c.href) << c.input;
  }
}

// These schemes keep their path opaque: there are no segments and no host, and url_host gives an
// empty string when the host is missing.
TEST(UrlCases, OpaquePaths) {
  const Url mail = parse_ok("mailto:a@b.example");
  EXPECT_TRUE(mail.has_opaque_path());
  EXPECT_FALSE(mail.path_segments());
  EXPECT_FALSE(mail.host());
  EXPECT_EQ(url_host(mail), "");
  const Url data = parse_ok("data:text/plain,x");
  EXPECT_TRUE(data.has_opaque_path());
  EXPECT_FALSE(data.path_segments());
}

TEST(UrlCases, PortAndQuery) {
  // port() is empty for the scheme's default port; query() is present but empty after a bare "?",
  // and absent when there is no "?".
  EXPECT_FALSE(parse_ok("https://app.example:443/x").port());
  EXPECT_EQ(parse_ok("https://app.example/a?").query(), "");
  EXPECT_FALSE(parse_ok("https://app.example/a").query());
}

struct OriginCase {
  const char* input;
  const char* origin;
};

// A non-default port stays in the origin; a blob URL takes the origin of the URL it wraps.
TEST(UrlCases, Origins) {
  const OriginCase cases[] = {
      {"https://app.example:8443/x", "https://app.example:8443"},
      {"blob:https://a.example/uuid", "https://a.example"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ok(c.input).origin(), c.origin) << c.input;
}

}  // namespace
}  // namespace shell::url
