#include "shell/opener.h"

#include <gio/gio.h>

#include "core/acceleration.h"
#include "shell/glib_error.h"

namespace shell {

Status open_with_default_handler(const std::string& url) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GAppLaunchContext) launch = g_app_launch_context_new();
  if (compositing_variable_is_ours()) g_app_launch_context_unsetenv(launch, COMPOSITING_OFF_VARIABLE);
  if (!g_app_info_launch_default_for_uri(url.c_str(), launch, &error))
    return error_from(error, "", "no default handler");
  return {};
}

Status OpenerPlugin::initialize(App& app, const Json*) {
  app.try_manage(std::make_shared<OpenerState>());
  return {};
}

}  // namespace shell
