// Replacing a running AppImage with new bytes in one atomic step.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "shell/result.h"

namespace shell::updater {

// Writes the bytes to a temporary file in the target's folder and renames it
// over the target. On any failure the temporary file is removed and the target
// is left as it was.
Status install_appimage(const std::string& target, std::span<const uint8_t> bytes);

}  // namespace shell::updater
