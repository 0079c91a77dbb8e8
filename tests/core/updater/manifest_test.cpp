/*
 * Checks that manifest_read turns an update manifest (JSON text) into one release record and that
 * update_offer decides whether that record is newer than the running version. Each test starts
 * from good(), a manifest that passes, and then edits one field, so every failure traces back to a
 * single change. Only the "linux-x86_64" platform entry is read; the other platform entries and
 * the top-level url/signature matter only as fallbacks. The signature is checked for a usable
 * minisign file shape but never verified here; minisign_test covers verification.
 */
#include "core/updater/manifest.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "test_support.h"

using shell::Json;
using shell::updater::manifest_read;
using shell::updater::update_offer;
using shell::updater::url_is_https;

namespace {

// A structurally valid signature file; its bytes never verify anything here.
std::string sample_signature() {
  // The signature line must be 74 bytes. The first two bytes 'E','D' are the algorithm tag, which
  // minisign_test shows on prehashed signatures. The remaining filler bytes only need the right
  // length.
  std::string sig_line(74, '\x11');
  sig_line[0] = 'E';
  sig_line[1] = 'D';
  std::string text = "untrusted comment: signature\n" + test_support::base64(sig_line) +
                     "\ntrusted comment: timestamp:1\n" + test_support::base64(std::string(64, '\x22')) + "\n";
  return test_support::base64(text);
}

// This manifest passes even though its darwin entry has the junk signature "x". That shows entries
// for other platforms are not checked.
Json good() {
  return Json{
      {"version", "1.3.0"},
      {"notes", "Fixes"},
      {"pub_date", "2024-05-01T00:00:00Z"},
      {"platforms",
       {{"linux-x86_64",
         {{"url", "https://downloads.sorvanta.example/1.3.0/Sorvanta.AppImage"}, {"signature", sample_signature()}}},
        {"darwin-aarch64", {{"url", "https://x.example/mac"}, {"signature", "x"}}}}}};
}

// Only used for the running versions in OffersOnlyNewerReleases, all of which are valid SemVer.
shell::semver::Version ver(const char* text) { return shell::semver::version_parse(text).value(); }

void expect_error(const std::string& body, const std::string& fragment) {
  auto m = manifest_read(body);
  // ASSERT_FALSE returns from this helper on success, so error() below is never read from an
  // accepted manifest.
  ASSERT_FALSE(m.ok()) << "accepted: " << body.substr(0, 200);
  EXPECT_NE(m.error().text.find(fragment), std::string::npos) << m.error().text;
}

}  // namespace

// The signature comes back as the same outer Base64 text it was given, not as decoded bytes.
TEST(Manifest, ReadsPlatformEntry) {
  auto m = manifest_read(good().dump());
  ASSERT_TRUE(m.ok()) << m.error().text;
  EXPECT_EQ(shell::semver::version_text(m->version), "1.3.0");
  EXPECT_EQ(m->url, "https://downloads.sorvanta.example/1.3.0/Sorvanta.AppImage");
  EXPECT_EQ(m->signature, sample_signature());
  EXPECT_EQ(m->notes, "Fixes");
  EXPECT_EQ(m->pub_date, "2024-05-01T00:00:00Z");
}

TEST(Manifest, ReadsTopLevelUrlWhenNoPlatformEntry) {
  Json j{{"version", "2.0.0"}, {"url", "https://d.example/a.AppImage"}, {"signature", sample_signature()}};
  auto m = manifest_read(j.dump());
  ASSERT_TRUE(m.ok()) << m.error().text;
  EXPECT_EQ(m->url, "https://d.example/a.AppImage");
  // When the manifest has no notes or pub_date, these fields come back unset rather than as empty
  // text.
  EXPECT_FALSE(m->notes);
  EXPECT_FALSE(m->pub_date);
  // A platforms object without our platform falls back to the top level too.
  j["platforms"] = {{"windows-x86_64", {{"url", "https://w.example/"}, {"signature", "s"}}}};
  ASSERT_TRUE(manifest_read(j.dump()).ok());
  // The platform entry wins over the top level.
  Json both = good();
  both["url"] = "https://other.example/top";
  both["signature"] = sample_signature();
  EXPECT_EQ(manifest_read(both.dump())->url, "https://downloads.sorvanta.example/1.3.0/Sorvanta.AppImage");
}

// Each row applies one edit to a fresh good() and expects manifest_read's error text to contain
// the fragment. Removing "platforms" entirely still names the platform in the error, because
// good() has no top-level url to fall back on.
TEST(Manifest, RejectsBadManifests) {
  struct Row {
    std::function<void(Json&)> edit;
    std::string fragment;
  };
  const std::vector<Row> rows = {
      {[](Json& j) { j.erase("version"); }, "has no \"version\""},
      {[](Json& j) { j["version"] = 130; }, "\"version\" is not a string"},
      {[](Json& j) { j["version"] = nullptr; }, "\"version\" is not a string"},
      {[](Json& j) { j["version"] = "1.3"; }, "not a SemVer version"},
      {[](Json& j) { j["version"] = "v1.3.0"; }, "not a SemVer version"},
      {[](Json& j) { j["version"] = "01.3.0"; }, "not a SemVer version"},
      {[](Json& j) { j["version"] = "1.3.0-"; }, "not a SemVer version"},
      {[](Json& j) { j["version"] = ""; }, "not a SemVer version"},
      {[](Json& j) { j["notes"] = 5; }, "\"notes\" is not a string"},
      {[](Json& j) { j["pub_date"] = Json::array(); }, "\"pub_date\" is not a string"},
      {[](Json& j) { j["platforms"] = "linux-x86_64"; }, "\"platforms\" is not an object"},
      {[](Json& j) { j["platforms"]["linux-x86_64"] = "https://x.example"; }, "is not an object"},
      {[](Json& j) { j["platforms"].erase("linux-x86_64"); }, "no entry for platform \"linux-x86_64\""},
      {[](Json& j) { j.erase("platforms"); }, "no entry for platform \"linux-x86_64\""},
      {[](Json& j) { j["platforms"]["linux-x86_64"].erase("signature"); }, "has no \"signature\""},
      {[](Json& j) { j["platforms"]["linux-x86_64"].erase("url"); }, "has no \"url\""},
      {[](Json& j) { j["platforms"]["linux-x86_64"]["url"] = 7; }, "\"url\" is not a string"},
      {[](Json& j) { j["platforms"]["linux-x86_64"]["signature"] = Json::object(); }, "\"signature\" is not a string"},
      {[](Json& j) { j["platforms"]["linux-x86_64"]["url"] = "http://downloads.sorvanta.example/a"; },
       "not an https URL"},
      {[](Json& j) { j["platforms"]["linux-x86_64"]["url"] = "file:///tmp/a.AppImage"; }, "not an https URL"},
      {[](Json& j) { j["platforms"]["linux-x86_64"]["url"] = "ftp://x.example/a"; }, "not an https URL"},
      {[](Json& j) { j["platforms"]["linux-x86_64"]["url"] = "data:text/plain,hi"; }, "not an https URL"},
      {[](Json& j) { j["platforms"]["linux-x86_64"]["url"] = "https:///path"; }, "not an https URL"},
      {[](Json& j) { j["platforms"]["linux-x86_64"]["url"] = "/relative/a.AppImage"; }, "not an https URL"},
      {[](Json& j) { j["platforms"]["linux-x86_64"]["signature"] = ""; }, "signature is unusable"},
      {[](Json& j) { j["platforms"]["linux-x86_64"]["signature"] = "not base64!"; }, "signature is unusable"},
      {[](Json& j) { j["platforms"]["linux-x86_64"]["signature"] = test_support::base64("x\ny\nz\nw\n"); },
       "signature is unusable"},
  };
  // SCOPED_TRACE adds the row index to any failure message. Building a new good() for each row
  // keeps edits from piling up.
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    Json j = good();
    rows[i].edit(j);
    expect_error(j.dump(), rows[i].fragment);
  }
}

// Text that fails to parse reports "not valid JSON", while valid JSON that is not an object
// reports "not a JSON object". A trailing comma, text after the document, and stray 0xff 0xfe
// bytes all count as parse failures.
TEST(Manifest, RejectsNonObjectsAndBrokenJson) {
  expect_error("", "not valid JSON");
  expect_error("{", "not valid JSON");
  expect_error("{\"version\": \"1.3.0\",}", "not valid JSON");
  expect_error("[]", "not a JSON object");
  expect_error("\"1.3.0\"", "not a JSON object");
  expect_error("null", "not a JSON object");
  expect_error(good().dump() + "x", "not valid JSON");
  // The length is passed explicitly so the string holds exactly these four bytes.
  expect_error(std::string("\xff\xfe{}", 4), "not valid JSON");
}

TEST(Manifest, SurvivesHugeAndDeepInput) {
  // Within the fetch limit, but absurd: must be an error, not a crash.
  expect_error(std::string(200000, '['), "not valid JSON");
  // 200000 balanced nested brackets are reported as a non-object rather than as broken JSON, so
  // this depth does not stop the reader.
  expect_error(std::string(200000, '[') + std::string(200000, ']'), "not a JSON object");
  Json j = good();
  // Notes of 900 KiB are accepted; nothing in the reader limits them at that size.
  j["notes"] = std::string(900 * 1024, 'n');
  EXPECT_TRUE(manifest_read(j.dump()).ok());
}

// An offer is expected only when the offered version ranks above the running one. A pre-release
// ranks below its release: 1.2.0-rc.1 is not offered to 1.2.0. Numeric parts compare as numbers:
// beta.2 < beta.11 and 1.9.0 < 1.10.0. Numeric identifiers rank below alphanumeric ones: 1.2.0-1 <
// 1.2.0-alpha. A shorter identifier list that is a prefix ranks lower: alpha < alpha.1.
TEST(Manifest, OffersOnlyNewerReleases) {
  struct Row {
    const char* running;
    const char* offered;
    bool offer;
  };
  const std::vector<Row> rows = {
      {"1.2.0", "1.3.0", true},
      {"1.2.0", "1.1.0", false},
      {"1.2.0", "1.2.0", false},
      {"1.2.0", "1.2.1-beta.1", true},
      {"1.2.0-beta.2", "1.2.0", true},
      {"1.2.0", "1.2.0-rc.1", false},
      {"1.2.0-beta.2", "1.2.0-beta.11", true},
      {"1.2.0-beta.11", "1.2.0-beta.2", false},
      {"1.2.0-alpha", "1.2.0-beta", true},
      {"1.2.0-1", "1.2.0-alpha", true},
      {"1.2.0-alpha", "1.2.0-alpha.1", true},
      {"1.2.0-alpha.1", "1.2.0-alpha", false},
      {"1.2.0+b.1", "1.2.1+b.0", true},
      {"0.9.9", "1.0.0", true},
      // Build metadata is compared last; only the same text is no update.
      {"0.1.2", "0.1.2+build.7", true},
      {"0.1.2+build.7", "0.1.2", false},
      {"0.1.2+build.9", "0.1.2+build.10", true},
      {"0.1.2+build.10", "0.1.2+build.9", false},
      {"0.1.2+build.7", "0.1.2+build.7", false},
      {"0.1.2+build.7", "0.1.2+build.7.1", true},
      {"0.1.2+build.7", "0.1.2-rc.1+build.9", false},
      {"0.1.2-rc.1+build.9", "0.1.2", true},
      {"0.1.2-rc.1+b.1", "0.1.2-rc.1+b.2", true},
      {"1.9.0", "1.10.0", true},
      {"2.0.0", "10.0.0", true},
  };
  // Only the version is rewritten, so url and signature stay those of the linux entry and can be
  // compared below.
  for (const auto& row : rows) {
    Json j = good();
    j["version"] = row.offered;
    auto m = manifest_read(j.dump());
    ASSERT_TRUE(m.ok()) << m.error().text;
    auto u = update_offer(*m, ver(row.running));
    EXPECT_EQ(u.has_value(), row.offer) << "running " << row.running << ", offered " << row.offered;
    // The offer carries both versions as text and copies the url and signature from the manifest
    // unchanged.
    if (u) {
      EXPECT_EQ(u->version, row.offered);
      EXPECT_EQ(u->current_version, row.running);
      EXPECT_EQ(u->url, m->url);
      EXPECT_EQ(u->signature, m->signature);
    }
  }
}

TEST(Manifest, HttpsUrls) {
  // The scheme is matched without regard to case; user info, port, query, fragment and IP-literal
  // hosts are allowed.
  for (const char* ok : {"https://a.example", "https://a.example/x.AppImage", "HTTPS://A.example/x",
                         "https://u@a.example:8443/p?q#f", "https://127.0.0.1/x", "https://[::1]/x"})
    EXPECT_TRUE(url_is_https(ok)) << ok;
  // Rejected cases include a missing host (even when user info or a port is present), a missing
  // "//", a leading space and a space inside the URL.
  for (const char* bad :
       {"", "https://", "https:///x", "http://a.example", "https:a.example", "ftp://a.example", "file:///etc/passwd",
        " https://a.example", "https://a.example/ x", "https://:443/x", "https://u@/x", "javascript:alert(1)"})
    EXPECT_FALSE(url_is_https(bad)) << bad;
}
