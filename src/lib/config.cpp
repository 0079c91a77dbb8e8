#include "lib/config.h"

#include "sorvanta/build_config.h"

namespace sorvanta_assets {
extern const unsigned char index_html[];
extern const std::size_t index_html_size;
extern const unsigned char icon_32_rgba[];
extern const std::size_t icon_32_rgba_size;
extern const unsigned char bridge_js[];
extern const std::size_t bridge_js_size;
}  // namespace sorvanta_assets

namespace sorvanta_lib {

namespace b = sorvanta_build;

const shell::AssetTable& embedded_assets() {
  static const shell::Asset assets[] = {
      {"/index.html", "text/html", {sorvanta_assets::index_html, sorvanta_assets::index_html_size}},
  };
  static const shell::AssetTable table(assets);
  return table;
}

std::string_view bridge_script() {
  return {reinterpret_cast<const char*>(sorvanta_assets::bridge_js), sorvanta_assets::bridge_js_size};
}

shell::Context build_context(const shell::AssetTable& assets) {
  shell::Context c;
  c.product_name = b::PRODUCT_NAME;
  c.main_binary_name = b::MAIN_BINARY;
  c.version = b::VERSION;
  c.identifier = b::IDENTIFIER;
  c.frontend_dist = b::FRONTEND_DIST;
  for (const char* icon : b::BUNDLE_ICONS) c.bundle_icons.emplace_back(icon);

  shell::Json schemes = shell::Json::array({b::SCHEME});
  shell::Json deep_link = shell::Json::object();
  deep_link["desktop"] = shell::Json{{"schemes", schemes}};
  c.plugin_settings["deep-link"] = deep_link;
  shell::Json updater = shell::Json::object();
  updater["endpoints"] = shell::Json::array({b::UPDATE_ENDPOINT});
  updater["pubkey"] = b::UPDATE_PUBKEY;
  updater["windows"] = shell::Json{{"installMode", b::INSTALL_MODE}};
  c.plugin_settings["updater"] = updater;

  auto version = shell::semver::version_parse(b::VERSION);
  if (!version) shell::fatal(version.error().text);
  c.package = {b::PRODUCT_NAME, version.value(), b::DESCRIPTION, b::PACKAGE_NAME};

  c.assets = &assets;
  c.default_window_icon = shell::Image{
      32, 32, {sorvanta_assets::icon_32_rgba, sorvanta_assets::icon_32_rgba + sorvanta_assets::icon_32_rgba_size}};
  return c;
}

}  // namespace sorvanta_lib
