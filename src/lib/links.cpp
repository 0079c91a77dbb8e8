/*
 * Brings the main window forward and routes sorvanta: links to the page. deliver_link reads
 * readiness and the window once, link_delivery chooses a script or a queued link, and a carry_out
 * overload acts on that choice. Second launches and deep-link events feed deliver_link on the main
 * thread.
 */
#include "lib/links.h"

#include <variant>

#include "rules/bridge_names.h"
#include "rules/labels.h"
#include "rules/state.h"
#include "shell/deep_link.h"
#include "shell/single_instance.h"
#include "shell/window.h"
#include "sorvanta/build_config.h"

namespace sorvanta_lib {

void focus_main_window(const shell::App& app) { focus_window(app.find_window(MAIN_WINDOW).get()); }

void focus_window(shell::WebviewWindow* window) {
  if (!window) return;
  (void)window->unminimize();
  (void)window->show();
  (void)window->focus();
}

void carry_out(ShellState&, shell::WebviewWindow* window, const PageScript& action) {
  if (window) (void)window->eval(action.script);
}

// The push happens inside pending_links.with, and the answer from queue_link, such as a full
// queue, is dropped.
void carry_out(ShellState& state, shell::WebviewWindow*, const QueuedLink& action) {
  state.pending_links.with([&](std::vector<std::string>& links) { (void)queue_link(links, action.link); });
}

void deliver_link(const shell::App& app, const std::string& link) {
  ShellState& state = app.state<ShellState>();
  const bool ready = state.ready.get();
  std::shared_ptr<shell::WebviewWindow> window = app.find_window(MAIN_WINDOW);
  // Every link brings the window forward, whether it is handed over or queued.
  focus_window(window.get());
  // The variant that link_delivery returns selects the carry_out overload at compile time.
  std::visit([&](const auto& action) { carry_out(state, window.get(), action); },
             link_delivery(link, ready, window != nullptr));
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
    // A payload that does not parse is ignored; the parsed links move into the main-thread task
    // together with a copy of app.
    app.run_on_main_thread([app, links = std::move(*links)] { handle_deep_links(app, links); });
  });
  // Launches that came while start-up ran were kept for this moment.
  shell::single_instance_listening(app);
}

void on_second_instance(const shell::App& app, const std::vector<std::string>& args, const std::string&) {
  // The link step runs only when DeepLinkState is managed; the window is focused either way.
  if (auto* state = app.try_state<shell::DeepLinkState>()) shell::deep_link_second_launch(app, *state, args);
  focus_main_window(app);
}

}  // namespace sorvanta_lib
