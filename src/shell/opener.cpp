#include "shell/opener.h"

#include <gio/gio.h>

namespace shell {

Status open_with_default_handler(const std::string& url) {
  g_autoptr(GError) error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error))
    return make_error(error ? error->message : "no default handler");
  return {};
}

Status OpenerPlugin::initialize(App& app, const Json*) {
  app.try_manage(std::make_shared<OpenerState>());
  return {};
}

}  // namespace shell
