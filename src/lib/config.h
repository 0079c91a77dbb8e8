// The compiled-in configuration record the window shell is built from.
#pragma once

#include <string>
#include <vector>

#include "core/acl.h"
#include "core/context.h"

namespace sorvanta_lib {

// The embedded asset table with the loader page.
const shell::AssetTable& embedded_assets();

// Assembles the record once per process; every value is a constant.
shell::Context build_context(const shell::AssetTable& assets);

inline constexpr const char* APP_MANIFEST = "sorvanta";

// The permission manifests: the program's own and the shell's.
shell::acl::Registry permission_registry();
// The capabilities of the main window, compiled in from capabilities/.
std::vector<shell::acl::Capability> capabilities();

// The bridge script joined behind the page global.
std::string_view bridge_script();

}  // namespace sorvanta_lib
