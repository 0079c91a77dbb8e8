// The setup sequence: runs once, on the main thread, when the event loop exists.
#pragma once

#include <string>
#include <string_view>

#include "rules/state.h"
#include "shell/app.h"

namespace sorvanta_lib {

// {"appUrl","os","version"} as compact JSON with sorted keys; "appUrl" without trailing "/".
std::string shell_settings_json(const Endpoints& endpoints, const shell::semver::Version& version);

// The page global, then ";", a line feed and the bridge script.
std::string init_script(std::string_view settings_json, std::string_view bridge);

shell::Status setup(shell::App& app);

}  // namespace sorvanta_lib
