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

void notify(shell::Invoke& call, NotifyArgs args) {
  // Answered when the service (or the fallback) has, so the window paints on meanwhile.
  std::shared_ptr<shell::DeferredReply> reply = call.defer();
  sorvanta_notifications::send_notification_async(call.app,
                                                  {.title = std::move(args.title),
                                                   .body = std::move(args.body),
                                                   .page_id = std::move(args.id),
                                                   .route = std::move(args.route),
                                                   .tag = std::move(args.tag)},
                                                  [reply](shell::Status shown) {
                                                    if (!shown) return reply->reject(shown.error().text);
                                                    reply->resolve();
                                                  });
}

void quit_app(shell::Invoke& call, shell::NoArgs) {
  call.app.exit(0);
  call.resolve();
}

void bridge_ready(shell::Invoke& call, shell::NoArgs) {
  auto* state = call.app.try_state<ShellState>();
  if (!state) return call.reject("state not managed for field `state` on command `bridge_ready`");
  state->ready.set(true);
  std::vector<std::string> links =
      state->pending_links.with([](std::vector<std::string>& v) { return std::exchange(v, {}); });
  call.resolve(shell::Json(links));
}

void open_external(shell::Invoke& call, OpenExternalArgs args) {
  auto url = external_link(args.url);
  if (!url) return call.reject(url.error().text);
  // Answered when the open has ended or its time is up; the window paints on meanwhile.
  std::shared_ptr<shell::DeferredReply> reply = call.defer();
  call.app.state<shell::OpenerState>().open(url.value(), [reply](shell::Status opened) {
    if (!opened) return reply->reject(opened.error().text);
    reply->resolve();
  });
}

void set_unread_count(shell::Invoke& call, SetUnreadCountArgs args) {
  uint32_t n = args.count;
  ShellState& state = call.app.state<ShellState>();
  bool changed = state.unread_count.with([n](uint32_t& stored) {
    if (stored == n) return false;
    stored = n;
    return true;
  });
  // The count stays stored whatever the badge and the tooltip do, and their
  // errors are dropped. The answer comes after them, so that a page that acts
  // on it finds both showing its count.
  if (changed) {
    if (call.app.find_window(MAIN_WINDOW))
      (void)shell::launcher_badge_set(call.app.context().identifier + ".desktop",
                                      n > 0 ? std::optional<uint32_t>(n) : std::nullopt);
    if (auto tray = shell::tray_lookup(call.app, MAIN_TRAY)) (void)tray->set_tooltip(unread_tooltip(n));
  }
  call.resolve();
}

template <class F>
struct HandlerArgs;
template <class Args>
struct HandlerArgs<void (*)(shell::Invoke&, Args)> {
  using type = Args;
};

// A command with its arguments read first; a failed read is the answer.
template <auto Handler>
void with_args(shell::Invoke& call) {
  using Args = typename HandlerArgs<decltype(Handler)>::type;
  auto args = shell::read_args<Args>(call);
  if (!args) return call.reject(args.error().text);
  Handler(call, std::move(args).value());
}

// In the order of the permission manifest, one row a line.
// clang-format off
constexpr PageCommand COMMANDS[] = {
    {BRIDGE_READY_COMMAND, with_args<bridge_ready>},
    {NOTIFY_COMMAND, with_args<notify>},
    {OPEN_EXTERNAL_COMMAND, with_args<open_external>},
    {QUIT_APP_COMMAND, with_args<quit_app>},
    {SET_UNREAD_COUNT_COMMAND, with_args<set_unread_count>},
};
// clang-format on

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

std::span<const PageCommand> page_commands() { return COMMANDS; }

bool command_dispatcher(shell::Invoke& call) {
  for (const PageCommand& command : COMMANDS) {
    if (call.command == command.name) {
      command.run(call);
      return true;
    }
  }
  return false;
}

}  // namespace sorvanta_lib
