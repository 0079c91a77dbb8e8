#include "lib/config.h"

#include <algorithm>

#include "core/acl.h"
#include "lib/commands.h"
#include "sorvanta/build_config.h"

namespace sorvanta_assets {
extern const unsigned char index_html[];
extern const std::size_t index_html_size;
extern const unsigned char icon_32_rgba[];
extern const std::size_t icon_32_rgba_size;
extern const unsigned char bridge_js[];
extern const std::size_t bridge_js_size;
extern const unsigned char capabilities_json[];
extern const std::size_t capabilities_json_size;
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

shell::acl::Registry permission_registry() {
  shell::acl::Manifest own;
  for (const char* kind : {"allow", "deny"}) {
    for (const PageCommand& row : page_commands()) {
      const std::string command = row.name;
      std::string id = std::string(kind) + "-" + command;
      std::replace(id.begin(), id.end(), '_', '-');
      shell::acl::Permission p{id, {}, {}};
      (kind[0] == 'a' ? p.allow : p.deny).push_back(command);
      own.permissions.push_back(std::move(p));
    }
  }
  shell::acl::Registry registry;
  registry[APP_MANIFEST] = std::move(own);
  // The shell's own command groups and plugins: nothing of theirs is granted.
  for (const char* name : {"core", "deep-link", "dialog", "notification", "opener", "updater", "window-state"})
    registry[name] = shell::acl::Manifest{};
  return registry;
}

std::vector<shell::acl::Capability> capabilities() {
  std::string_view text(reinterpret_cast<const char*>(sorvanta_assets::capabilities_json),
                        sorvanta_assets::capabilities_json_size);
  shell::Json doc = shell::Json::parse(text, nullptr, false);
  if (!doc.is_array()) shell::fatal("capabilities: not a list");
  std::vector<shell::acl::Capability> caps;
  for (const shell::Json& item : doc) {
    auto cap = shell::acl::capability_from_json(item);
    if (!cap) shell::fatal(cap.error().text);
    caps.push_back(std::move(cap).value());
  }
  return caps;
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

  auto table = shell::acl::resolve(permission_registry(), APP_MANIFEST, capabilities());
  if (!table) shell::fatal(table.error().text);
  c.acl = std::make_shared<const shell::acl::Resolved>(std::move(table).value());

  c.assets = &assets;
  c.default_window_icon = shell::Image{
      32, 32, {sorvanta_assets::icon_32_rgba, sorvanta_assets::icon_32_rgba + sorvanta_assets::icon_32_rgba_size}};
  return c;
}

}  // namespace sorvanta_lib
