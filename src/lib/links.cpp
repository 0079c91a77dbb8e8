#include "lib/links.h"

#include "lib/bridge_names.h"
#include "lib/labels.h"
#include "lib/state.h"
#include "shell/deep_link.h"
#include "shell/json.h"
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

std::string deliver_script(std::string_view link) {
  std::string literal = shell::json_write_string(link);
  // JSON allows these two line separators raw; older script engines do not.
  std::string safe;
  for (size_t i = 0; i < literal.size(); ++i) {
    if (literal.compare(i, 3, "\xE2\x80\xA8") == 0 || literal.compare(i, 3, "\xE2\x80\xA9") == 0) {
      safe += literal[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      safe.push_back(literal[i]);
    }
  }
  return native_call(DELIVER_ENTRY) + safe + ")";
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

std::optional<std::vector<shell::url::Url>> links_from_event(const std::string& payload) {
  shell::Json list = shell::Json::parse(payload, nullptr, false);
  if (!list.is_array()) return std::nullopt;
  std::vector<shell::url::Url> links;
  for (const shell::Json& item : list) {
    if (!item.is_string()) return std::nullopt;
    auto parsed = shell::url::url_parse(item.get_ref<const std::string&>());
    if (!parsed) return std::nullopt;
    links.push_back(std::move(parsed).value());
  }
  return links;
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
