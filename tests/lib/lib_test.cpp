// The program's configuration record, shared state and page global.
#include <gtest/gtest.h>

#include <fstream>

#include "core/assets.h"
#include "lib/config.h"
#include "lib/setup.h"
#include "rules/state.h"
#include "sorvanta/build_config.h"

namespace {

using sorvanta_lib::build_context;
using sorvanta_lib::embedded_assets;

// The project's configuration file as it is in the tree, read when the test runs.
const shell::Json& conf() {
  // The file is opened and parsed once, on the first call, and the parsed document is kept for the
  // rest of the process; every later call returns that same object.
  static const shell::Json doc = [] {
    std::ifstream in(std::string(SORVANTA_SOURCE_DIR) + "/sorvanta.conf.json");
    return shell::Json::parse(in);
  }();
  return doc;
}

// Looks up a top-level key of the configuration file and reads it as a string, for comparing
// against the record built from the embedded assets.
std::string conf_text(const char* key) { return conf().at(key).get<std::string>(); }

TEST(Config, RecordHoldsTheBuildTimeValues) {
  shell::Context c = build_context(embedded_assets());
  EXPECT_EQ(c.product_name, conf_text("productName"));
  EXPECT_EQ(c.main_binary_name, conf_text("mainBinaryName"));
  EXPECT_EQ(c.version, conf_text("version"));
  // The version is also held in parsed form; printing it back must give exactly the file's text,
  // so a parse that dropped or altered a part would show here.
  EXPECT_EQ(shell::semver::version_text(c.package.version), conf_text("version"));
  EXPECT_EQ(c.package.name, conf_text("productName"));
  EXPECT_EQ(c.package.description, conf_text("description"));
  EXPECT_EQ(c.package.package_name, conf_text("packageName"));
  EXPECT_EQ(c.frontend_dist, conf_text("frontendDist"));
  EXPECT_EQ(c.bundle_icons, conf().at("bundle").at("icon").get<std::vector<std::string>>());
  EXPECT_EQ(c.identifier, conf_text("identifier"));
  EXPECT_NE(c.identifier.find('.'), std::string::npos);

  ASSERT_TRUE(c.default_window_icon);
  EXPECT_EQ(c.default_window_icon->width, 32u);
  EXPECT_EQ(c.default_window_icon->height, 32u);
  // 4096 bytes is 32 × 32 pixels at four bytes each: red, green, blue and alpha.
  EXPECT_EQ(c.default_window_icon->rgba.size(), 4096u);
  // Rounded, transparent corners around a white square.
  EXPECT_EQ(c.default_window_icon->rgba[3], 0);
  // Byte 3 is the alpha of the top-left pixel. Index (16 * 32 + 1) * 4 + 3 = 2055 is the alpha of
  // row 16, column 1, just inside the left edge halfway down, which must be fully opaque.
  EXPECT_EQ(c.default_window_icon->rgba[(16 * 32 + 1) * 4 + 3], 255);

  const shell::Json* deep = c.plugin_config("deep-link");
  ASSERT_NE(deep, nullptr);
  // Both sides are compared in compact form, so only the content of the deep-link section has to
  // match, not its whitespace.
  EXPECT_EQ(shell::json_compact(*deep), shell::json_compact(conf().at("plugins").at("deep-link")));
  const shell::Json* updater = c.plugin_config("updater");
  ASSERT_NE(updater, nullptr);
  std::vector<std::string> keys;
  for (auto& [k, v] : updater->items()) keys.push_back(k);
  // The updater section must hold exactly these three keys; the expected list is in the order the
  // keys are iterated, which is alphabetical here.
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));
  EXPECT_EQ((*updater)["windows"], conf().at("plugins").at("updater").at("windows"));
  ASSERT_TRUE((*updater)["endpoints"].is_array());
  EXPECT_EQ((*updater)["endpoints"].size(), 1u);
  std::string endpoint = (*updater)["endpoints"][0];
  // rfind with start 0 can only match at position 0, so this is a prefix check.
  EXPECT_EQ(endpoint.rfind("https://", 0), 0u);
  // 18 is the length of "/linux/latest.json", so this compares the endpoint's last 18 characters:
  // a suffix check.
  EXPECT_EQ(endpoint.substr(endpoint.size() - 18), "/linux/latest.json");
  // The endpoint and the key can be overridden when the build is configured.
  EXPECT_EQ(endpoint, sorvanta_build::UPDATE_ENDPOINT);
  EXPECT_EQ((*updater)["pubkey"], sorvanta_build::UPDATE_PUBKEY);
}

TEST(Config, LoaderPageIsTheOnlyAsset) {
  const shell::AssetTable& table = embedded_assets();
  ASSERT_EQ(table.all().size(), 1u);
  // The loader page is found by its path; the table stores it brotli-compressed, so it is
  // decompressed before its text is searched.
  const shell::Asset* page = table.resolve("index.html");
  ASSERT_NE(page, nullptr);
  auto html = shell::brotli_decompress(page->brotli);
  ASSERT_TRUE(html.ok());
  std::string text(html->begin(), html->end());
  for (const char* needle : {"<html lang=\"en\">", "Opening Sorvanta\xe2\x80\xa6", "You're offline",
                             "Sorvanta will open as soon as you're back online.", "Try again", "#111113", "#e4e4e7",
                             "/manifest.webmanifest?ping=", "/dashboard"})
    EXPECT_NE(text.find(needle), std::string::npos) << needle;
  // The web app's origin as this build was configured with it.
  const std::string origin = std::string("\"") + sorvanta_build::APP_ORIGIN + "\"";
  EXPECT_NE(text.find(origin), std::string::npos) << origin;
  // Any text left beginning with @SORVANTA_ would be a build constant that was never substituted
  // into the page.
  EXPECT_EQ(text.find("@SORVANTA_"), std::string::npos) << "an unfilled build constant";
}

TEST(State, InitialValuesAndEndpoints) {
  sorvanta_lib::ShellState s;
  EXPECT_TRUE(s.pending_links.get().empty());
  // A zoom factor of 0.0 is the value the state holds before anything sets one.
  EXPECT_EQ(s.zoom_factor.get(), 0.0);
  EXPECT_FALSE(s.ready.get());
  EXPECT_FALSE(s.sso_active.get());
  EXPECT_EQ(s.unread_count.get(), 0u);

  auto e = sorvanta_lib::make_endpoints("https://app.sorvanta.example", "api.sorvanta.example");
  // The parsed app URL gains a trailing slash in href, while both host strings are kept exactly as
  // given.
  EXPECT_EQ(e.app_url.href(), "https://app.sorvanta.example/");
  EXPECT_EQ(e.app_host, "app.sorvanta.example");
  EXPECT_EQ(e.api_host, "api.sorvanta.example");
  // An app URL that does not parse aborts the process with a message containing "valid app url";
  // EXPECT_DEATH runs the call in a child so the test itself survives.
  EXPECT_DEATH(sorvanta_lib::make_endpoints("not a url", "x"), "valid app url");
}

TEST(PageGlobal, SortedCompactAndWithoutTrailingSlash) {
  auto e = sorvanta_lib::make_endpoints("https://app.sorvanta.example", "api.sorvanta.example");
  auto v = shell::semver::version_parse("0.1.2");
  ASSERT_TRUE(v.ok());
  std::string json = sorvanta_lib::shell_settings_json(e, v.value());
  // The page global lists its keys alphabetically with no whitespace, and appUrl drops the
  // trailing slash that href carries.
  EXPECT_EQ(json, R"({"appUrl":"https://app.sorvanta.example","os":"linux","version":"0.1.2"})");
  auto pre = shell::semver::version_parse("1.0.0-rc.1+build.5");
  ASSERT_TRUE(pre.ok());
  // Pre-release and build metadata of the version are kept in the text unchanged.
  EXPECT_NE(sorvanta_lib::shell_settings_json(e, pre.value()).find(R"("version":"1.0.0-rc.1+build.5")"),
            std::string::npos);

  std::string script = sorvanta_lib::init_script(json, "BRIDGE();");
  // init_script puts the assignment first, then a semicolon and a newline, then the bridge script,
  // so the global is set before the bridge runs.
  EXPECT_EQ(script, "window.__SORVANTA_SHELL__ = " + json + ";\nBRIDGE();");
  EXPECT_EQ(script.rfind("window.__SORVANTA_SHELL__ = {", 0), 0u);
}

TEST(PageGlobal, BridgeIsJoinedBehindIt) {
  std::string_view bridge = sorvanta_lib::bridge_script();
  EXPECT_NE(bridge.find("SorvantaNative"), std::string_view::npos);
  // Neither placeholder prefix may remain in the bridge script, so every constant it uses has been
  // filled in.
  EXPECT_EQ(bridge.find("@SORVANTA_"), std::string_view::npos);
  EXPECT_EQ(bridge.find("@SHELL_"), std::string_view::npos);
}

}  // namespace
