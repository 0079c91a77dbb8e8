#include "lib/notification_dispatch.h"

#include <variant>

#include "lib/links.h"
#include "rules/labels.h"
#include "rules/state.h"
#include "shell/window.h"

namespace sorvanta_lib {

namespace {

using sorvanta_notifications::NotificationEvent;

// A reply with nothing for the page.
void carry_out(ShellState&, shell::WebviewWindow*, std::monostate) {}

}  // namespace

void dispatch_notification_event(const NotificationEvent& event, const shell::App& app) {
  ShellState& state = app.state<ShellState>();
  // One view of the page and of the window for the whole reply.
  const bool ready = state.ready.get();
  std::shared_ptr<shell::WebviewWindow> window = app.find_window(MAIN_WINDOW);
  const NotificationReply reply = notification_reply(event, ready, window != nullptr);
  if (reply.focus) focus_window(window.get());
  std::visit([&](const auto& action) { carry_out(state, window.get(), action); }, reply.then);
}

}  // namespace sorvanta_lib
