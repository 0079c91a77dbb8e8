// The record the window shell is built from: configuration fixed at build time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/assets.h"
#include "core/json.h"
#include "core/semver/semver.h"

namespace shell {

namespace acl {
struct Resolved;
}

struct Image {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;  // 8 bits per channel, rows top to bottom
};

struct PackageInfo {
  std::string name;
  semver::Version version;
  std::string description;
  std::string package_name;
};

struct Context {
  std::string product_name;
  std::string main_binary_name;
  std::string version;
  std::string identifier;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  std::map<std::string, Json> plugin_settings;  // plugin name -> its settings
  PackageInfo package;
  std::optional<Image> default_window_icon;
  const AssetTable* assets = nullptr;
  std::shared_ptr<const acl::Resolved> acl;

  const Json* plugin_config(const std::string& plugin) const {
    auto it = plugin_settings.find(plugin);
    return it == plugin_settings.end() ? nullptr : &it->second;
  }
};

}  // namespace shell
