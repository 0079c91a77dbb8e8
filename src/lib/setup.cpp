#include "lib/setup.h"

#include "lib/config.h"
#include "lib/policy.h"
#include "shell/window.h"

namespace sorvanta_lib {

std::string shell_settings_json(const Endpoints& endpoints, const shell::semver::Version& version) {
  std::string app_url(endpoints.app_url.href());
  while (!app_url.empty() && app_url.back() == '/') app_url.pop_back();
  shell::Json settings = shell::Json::object();
  settings["appUrl"] = app_url;
  settings["version"] = shell::semver::version_text(version);
  settings["os"] = "linux";
  return shell::json_compact(settings);
}

std::string init_script(std::string_view settings_json, std::string_view bridge) {
  std::string script = "window.__SORVANTA_SHELL__ = ";
  script += settings_json;
  script += ";\n";
  script += bridge;
  return script;
}

shell::Status setup(shell::App& app) {
  // 1. Zoom reset.
  app.state<ShellState>().zoom_factor.set(1.0);

  // 4. The initialisation script.
  const Endpoints& endpoints = app.state<Endpoints>();
  std::string script = init_script(shell_settings_json(endpoints, app.context().package.version), bridge_script());

  // 5. The main window on the loader page.
  shell::WindowRequest request;
  request.label = "main";
  request.title = "Sorvanta";
  request.start_page = "index.html";
  request.width = 1280;
  request.height = 820;
  request.min_width = 420;
  request.min_height = 520;
  request.center = true;
  request.init_scripts.push_back(std::move(script));
  request.on_navigation = [app](const std::string& url) { return navigation_policy(app, url); };
  request.on_new_window = [app](const std::string& url) { new_window_policy(app, url); };
  request.on_page_load = [app](shell::WebviewWindow&, const shell::PageLoadEvent& event) {
    reset_ready_on_page_load(app, event);
  };
  auto window = app.create_window(std::move(request));
  if (!window) return window.error();

  return {};
}

}  // namespace sorvanta_lib
