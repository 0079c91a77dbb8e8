#include "lib/commands.h"

#include "linux_notifications/notifications.h"
#include "rules/bridge_names.h"
#include "rules/labels.h"
#include "rules/state.h"
#include "shell/badge.h"
#include "shell/opener.h"
#include "shell/tray.h"
#include "shell/window.h"

namespace sorvanta_lib {

namespace {

void notify(shell::Invoke& call) {
  auto title = call.arg_text("title");
  if (!title) return call.reject(title.error().text);
  std::optional<std::string> rest[4];
  const char* keys[4] = {"body", "id", "route", "tag"};
  for (int i = 0; i < 4; ++i) {
    auto v = call.arg_optional_text(keys[i]);
    if (!v) return call.reject(v.error().text);
    rest[i] = std::move(v).value();
  }
  // Answered when the service (or the fallback) has, so the window paints on meanwhile.
  std::shared_ptr<shell::DeferredReply> reply = call.defer();
  sorvanta_notifications::send_notification_async(call.app,
                                                  {.title = std::move(title).value(),
                                                   .body = std::move(rest[0]),
                                                   .page_id = std::move(rest[1]),
                                                   .route = std::move(rest[2]),
                                                   .tag = std::move(rest[3])},
                                                  [reply](shell::Status shown) {
                                                    if (!shown) return reply->reject(shown.error().text);
                                                    reply->resolve();
                                                  });
}

void quit_app(shell::Invoke& call) {
  call.app.exit(0);
  call.resolve();
}

void bridge_ready(shell::Invoke& call) {
  auto* state = call.app.try_state<ShellState>();
  if (!state) return call.reject("state not managed for field `state` on command `bridge_ready`");
  state->ready.set(true);
  std::vector<std::string> links =
      state->pending_links.with([](std::vector<std::string>& v) { return std::exchange(v, {}); });
  call.resolve(shell::Json(links));
}

void open_external(shell::Invoke& call) {
  auto text = call.arg_text("url");
  if (!text) return call.reject(text.error().text);
  auto url = external_link(text.value());
  if (!url) return call.reject(url.error().text);
  shell::Status opened = shell::open_with_default_handler(url.value());
  if (!opened) return call.reject(opened.error().text);
  call.resolve();
}

void set_unread_count(shell::Invoke& call) {
  auto count = call.arg_u32("count");
  if (!count) return call.reject(count.error().text);
  uint32_t n = count.value();
  ShellState& state = call.app.state<ShellState>();
  bool changed = state.unread_count.with([n](uint32_t& stored) {
    if (stored == n) return false;
    stored = n;
    return true;
  });
  // The answer leaves first, so that the page's next call meets a free main
  // thread; the badge and the tooltip are set before this thread takes any
  // other event, so nothing that asks after the answer sees the old count.
  // Their errors are dropped either way.
  call.resolve();
  if (!changed) return;
  if (call.app.find_window(MAIN_WINDOW))
    (void)shell::launcher_badge_set(call.app.context().identifier + ".desktop",
                                    n > 0 ? std::optional<uint32_t>(n) : std::nullopt);
  if (auto tray = shell::tray_lookup(call.app, MAIN_TRAY)) (void)tray->set_tooltip(unread_tooltip(n));
}

}  // namespace

std::string unread_tooltip(uint32_t count) {
  if (count == 0) return "Sorvanta";
  if (count == 1) return "Sorvanta: 1 unread conversation";
  return "Sorvanta: " + std::to_string(count) + " unread conversations";
}

shell::Result<std::string> external_link(const std::string& text) {
  auto url = shell::url::url_parse(text);
  if (!url) return shell::make_error(url.error().text);
  std::string_view scheme = url->scheme();
  if (scheme != "http" && scheme != "https" && scheme != "mailto") return shell::make_error("unsupported link");
  return std::string(url->href());
}

bool command_dispatcher(shell::Invoke& call) {
  const std::string& name = call.command;
  if (name == NOTIFY_COMMAND) {
    notify(call);
  } else if (name == QUIT_APP_COMMAND) {
    quit_app(call);
  } else if (name == BRIDGE_READY_COMMAND) {
    bridge_ready(call);
  } else if (name == OPEN_EXTERNAL_COMMAND) {
    open_external(call);
  } else if (name == SET_UNREAD_COUNT_COMMAND) {
    set_unread_count(call);
  } else {
    return false;
  }
  return true;
}

}  // namespace sorvanta_lib
