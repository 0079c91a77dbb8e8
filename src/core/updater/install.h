// Replacing a running AppImage with new bytes in one atomic step.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"

namespace shell::updater {

// Writes the bytes to a temporary file ".<name>.update-<12 hex>" in the target's
// folder, gives it the target's permission bits (and u+x) and renames it over
// the target. On any failure the temporary file is removed and the target is
// left as it was. Stale temporary files of an earlier, killed install are
// removed first.
Status install_appimage(const std::string& target, std::span<const uint8_t> bytes);

// Removes the temporary files that an install into this target left behind
// when the process died: regular files of that exact name pattern, owned by
// this user and not held by a running install. Best effort, errors are
// ignored; returns the names removed.
std::vector<std::string> remove_stale_updates(const std::string& target);

// The mode an installed file gets in place of one with this mode.
mode_t installed_mode(mode_t replaced);

}  // namespace shell::updater
