// The launcher badge: the count that docks show on the program's launcher.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"

namespace shell {

// Emits com.canonical.Unity.LauncherEntry.Update for "application://<desktop id>"
// on the session bus: the count, or none to clear the badge. The signal is
// queued, not flushed; signals leave in the order they were emitted.
Status launcher_badge_set(const std::string& desktop_id, std::optional<uint32_t> count);

}  // namespace shell
