#include "shell/opener.h"

#include <gio/gio.h>

#include "shell/glib_error.h"

namespace shell {

Status open_with_default_handler(const std::string& url) {
  g_autoptr(GError) error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error))
    return error_from(error, "", "no default handler");
  return {};
}

Status OpenerPlugin::initialize(App& app, const Json*) {
  app.try_manage(std::make_shared<OpenerState>());
  return {};
}

}  // namespace shell
