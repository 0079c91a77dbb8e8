// The updater's configuration as the plugin settings give it.
#pragma once

#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace shell::updater {

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // https URLs of the manifest, first one used
  std::string pubkey;                  // Base64 of the minisign public key file text
};

Result<UpdaterSettings> updater_settings_read(const Json* settings);

}  // namespace shell::updater
