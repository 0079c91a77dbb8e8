#include "lib/links.h"

#include "rules/bridge_names.h"
#include "rules/labels.h"
#include "rules/state.h"
#include "shell/deep_link.h"
#include "shell/single_instance.h"
#include "shell/window.h"
#include "sorvanta/build_config.h"

namespace sorvanta_lib {

void focus_main_window(const shell::App& app) {
  auto window = app.find_window(MAIN_WINDOW);
  if (!window) return;
  (void)window->unminimize();
  (void)window->show();
  (void)window->focus();
}

void deliver_link(const shell::App& app, const std::string& link) {
  focus_main_window(app);
  ShellState& state = app.state<ShellState>();
  bool ready = state.ready.get();
  auto window = app.find_window(MAIN_WINDOW);
  if (window && ready) {
    (void)window->eval(deliver_script(link));
    return;
  }
  state.pending_links.with([&](std::vector<std::string>& links) { links.push_back(link); });
}

void handle_deep_links(const shell::App& app, const std::vector<shell::url::Url>& links) {
  for (const shell::url::Url& link : links) {
    if (link.scheme() == sorvanta_build::SCHEME) deliver_link(app, std::string(link.href()));
  }
}

void listen_for_links(const shell::App& app) {
  app.listen(shell::DEEP_LINK_NEW_URL_EVENT, [](const shell::App& app, const std::string& payload) {
    auto links = links_from_event(payload);
    if (!links) return;
    app.main_thread_send([app, links = std::move(*links)] { handle_deep_links(app, links); });
  });
  // Launches that came while start-up ran were kept for this moment.
  shell::single_instance_listening(app);
}

void on_second_instance(const shell::App& app, const std::vector<std::string>& args, const std::string&) {
  if (auto* state = app.try_state<shell::DeepLinkState>()) shell::deep_link_second_launch(app, *state, args);
  focus_main_window(app);
}

}  // namespace sorvanta_lib
