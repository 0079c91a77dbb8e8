/*
 * Steps the zoom factor through ZOOM_LEVELS: zoom_target picks the next level, and zoom_step
 * passes it to the caller's apply function while it holds the factor's lock.
 */
#include "rules/menu_rules.h"

#include <algorithm>
#include <cmath>

namespace sorvanta_lib {

double zoom_target(double current, std::string_view id) {
  // A factor that matches no level counts as 1.0 (index 4), so zooming in from 1.3 gives 1.1.
  size_t i = 4;
  for (size_t k = 0; k < ZOOM_LEVELS.size(); ++k) {
    if (std::fabs(ZOOM_LEVELS[k] - current) <= 0.001) {
      i = k;
      break;
    }
  }
  if (id == "zoom_in") return ZOOM_LEVELS[std::min<size_t>(i, 8) + 1];
  if (id == "zoom_out") return ZOOM_LEVELS[std::max<size_t>(i, 1) - 1];
  if (id == "zoom_reset") return 1.0;
  return current;
}

void zoom_step(Locked<double>& factor, std::string_view id, const std::function<shell::Status(double)>& apply) {
  // Held across the request: the factor is always one the webview took.
  factor.with([&](double& current) {
    double target = zoom_target(current, id);
    if (apply(target)) current = target;
  });
}

}  // namespace sorvanta_lib
