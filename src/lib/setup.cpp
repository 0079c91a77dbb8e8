#include "lib/setup.h"

#include "lib/config.h"
#include "lib/downloads.h"
#include "lib/links.h"
#include "lib/notification_dispatch.h"
#include "lib/policy.h"
#include "lib/tray.h"
#include "linux_notifications/listener.h"
#include "linux_notifications/notifications.h"
#include "rules/bridge_names.h"
#include "rules/labels.h"
#include "shell/deep_link.h"
#include "shell/window.h"
#include "sorvanta/build_config.h"
#include "updater/update_loop.h"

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
  std::string script = std::string("window.") + SHELL_GLOBAL + " = ";
  script += settings_json;
  script += ";\n";
  script += bridge;
  return script;
}

shell::Status setup(shell::App& app) {
  // 1. Zoom reset.
  app.state<ShellState>().zoom_factor.set(1.0);

  // 2. The session-bus path of notifications, with click-through; a line on failure.
  // The listener thread starts before the service is registered, so a thread
  // that cannot start leaves no service whose clicks would go unread.
  sorvanta_notifications::connect_notification_service(app, [&app](sorvanta_notifications::NotificationService& s) {
    return sorvanta_notifications::start_notification_listener(app, s, dispatch_notification_event);
  });

  // 3. The program as the desktop's handler of its link schemes, before the window; start-up goes
  // on without it.
  if (shell::Status registered = shell::deep_link_register_schemes(app.state<shell::DeepLinkState>()); !registered)
    shell::stderr_print(std::string("sorvanta: could not register ") + sorvanta_build::SCHEME +
                        ":// links: " + registered.error().text);

  // 4. The initialisation script.
  const Endpoints& endpoints = app.state<Endpoints>();
  std::string script = init_script(shell_settings_json(endpoints, app.context().package.version), bridge_script());

  // 5. The main window on the loader page.
  shell::WindowRequest request;
  request.label = MAIN_WINDOW;
  request.title = "Sorvanta";
  request.start_page = "index.html";
  // The loader page's first request goes to the web app.
  request.warm_up = endpoints.app_url.href();
  request.width = 1280;
  request.height = 820;
  request.min_width = 420;
  request.min_height = 520;
  request.center = true;
  request.init_scripts.push_back(std::move(script));
  request.on_navigation = [app](const shell::NavigationRequest& r) { return navigation_policy(app, r); };
  request.content_filters = navigation_filters(endpoints);
  // The way back to a page that the policy now refuses is a load like any other, which it stops.
  request.back_forward_cache = false;
  request.on_content_filter_error = [](const std::string& text) {
    shell::stderr_print("sorvanta: navigation filter unavailable: " + text);
  };
  request.on_new_window = [app](const std::string& url) { new_window_policy(app, url); };
  request.on_download = [app](shell::DownloadEvent& event) { return handle_download(app, event); };
  request.on_page_load = [app](shell::WebviewWindow&, const shell::PageLoadEvent& event) {
    reset_ready_on_page_load(app, event);
  };
  auto window = app.create_window(std::move(request));
  if (!window) return window.error();

  // 6. The tray icon; the program goes on without one.
  if (shell::Status tray = setup_tray(app); !tray)
    shell::stderr_print("sorvanta: tray unavailable: " + tray.error().text);

  // 7. The links the program was started with, queued for the page's handshake.
  if (auto launch = shell::deep_link_launch_urls(app.state<shell::DeepLinkState>()); launch && launch.value()) {
    handle_deep_links(app, *launch.value());
  }

  // 8. Links of later launches, delivered on the main thread like the handshake.
  listen_for_links(app);

  // 9. The update loop, only with a usable key and when running from an AppImage.
  if (sorvanta_updater::updater_gate(app.context().plugin_config("updater"), app.env().appimage))
    sorvanta_updater::start_updater(app);

  return {};
}

}  // namespace sorvanta_lib
