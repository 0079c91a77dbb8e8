// The compiled-in configuration record the window shell is built from.
#pragma once

#include "shell/context.h"

namespace sorvanta_lib {

// The embedded asset table with the loader page.
const shell::AssetTable& embedded_assets();

// Assembles the record once per process; every value is a constant.
shell::Context build_context(const shell::AssetTable& assets);

// The bridge script joined behind the page global.
std::string_view bridge_script();

}  // namespace sorvanta_lib
