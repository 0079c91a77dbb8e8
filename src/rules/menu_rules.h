// The zoom steps of the View menu, over plain values; lib/menu.h applies them to the webview.
#pragma once

#include <array>
#include <functional>
#include <string_view>

#include "core/result.h"
#include "rules/state.h"

namespace sorvanta_lib {

inline constexpr std::array<double, 10> ZOOM_LEVELS = {0.5, 0.67, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0};

// The next zoom factor for "zoom_in", "zoom_out" or "zoom_reset"; any other id keeps the factor.
double zoom_target(double current, std::string_view id);

// One zoom step under the factor's lock: the factor changes only when apply succeeds.
void zoom_step(Locked<double>& factor, std::string_view id, const std::function<shell::Status(double)>& apply);

}  // namespace sorvanta_lib
