/*
 * Checks updater_settings_read, which takes a pointer to already parsed JSON and returns endpoints
 * and a public key or an error. A null pointer means the settings are missing. "endpoints" must be
 * a non-empty array of https URL strings, and "pubkey" must be a non-empty string. Other keys,
 * such as "windows", are ignored, and the pubkey text is returned unchanged.
 */
#include "core/updater/settings.h"

#include <gtest/gtest.h>

using shell::Json;
using shell::updater::updater_settings_read;

TEST(UpdaterSettings, ReadsEndpointsAndKey) {
  Json j = Json::parse(R"({"endpoints": ["https://a.example/latest.json", "https://b.example/l.json"],
                           "pubkey": "UldR", "windows": {"installMode": "passive"}})");
  auto s = updater_settings_read(&j);
  ASSERT_TRUE(s.ok()) << s.error().text;
  EXPECT_EQ(s->endpoints, (std::vector<std::string>{"https://a.example/latest.json", "https://b.example/l.json"}));
  EXPECT_EQ(s->pubkey, "UldR");
}

TEST(UpdaterSettings, RejectsMissingOrIllFormed) {
  struct Row {
    const char* json;
    const char* fragment;
  };
  // Each row should fail with an error that mentions the fragment: a non-object, an absent, empty
  // or wrongly typed field, or an endpoint that is not https.
  const std::vector<Row> rows = {
      {"[]", "not a JSON object"},
      {"null", "not a JSON object"},
      {R"({"pubkey": "k"})", "\"endpoints\""},
      {R"({"endpoints": [], "pubkey": "k"})", "\"endpoints\""},
      {R"({"endpoints": "https://a.example", "pubkey": "k"})", "\"endpoints\""},
      {R"({"endpoints": [5], "pubkey": "k"})", "not a string"},
      {R"({"endpoints": ["http://a.example/l.json"], "pubkey": "k"})", "not an https URL"},
      {R"({"endpoints": ["https://a.example/l.json"]})", "\"pubkey\""},
      {R"({"endpoints": ["https://a.example/l.json"], "pubkey": 3})", "\"pubkey\""},
      {R"({"endpoints": ["https://a.example/l.json"], "pubkey": ""})", "\"pubkey\""},
  };
  // Each row's JSON is parsed into a local value so the settings reader gets a real object to
  // point at.
  for (const auto& row : rows) {
    Json j = Json::parse(row.json);
    auto s = updater_settings_read(&j);
    ASSERT_FALSE(s.ok()) << row.json;
    EXPECT_NE(s.error().text.find(row.fragment), std::string::npos) << row.json << " -> " << s.error().text;
  }
  // This case has no JSON at all, and the exact message is checked.
  auto missing = updater_settings_read(nullptr);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, "updater settings are missing");
}
