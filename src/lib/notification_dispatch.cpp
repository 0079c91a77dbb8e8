#include "lib/notification_dispatch.h"

#include "lib/links.h"
#include "rules/bridge_names.h"
#include "rules/labels.h"
#include "rules/state.h"
#include "shell/window.h"
#include "sorvanta/build_config.h"

namespace sorvanta_lib {

namespace {

using sorvanta_notifications::NotificationEvent;
using sorvanta_notifications::NotificationEventKind;

}  // namespace

void dispatch_notification_event(const NotificationEvent& event, const shell::App& app) {
  // Read once, so the whole reply is decided on one view of the page.
  const bool ready = app.state<ShellState>().ready.get();
  if (event.kind == NotificationEventKind::Clicked) focus_main_window(app);
  std::shared_ptr<shell::WebviewWindow> window = app.find_window(MAIN_WINDOW);
  NotificationReply reply = notification_reply(event, ready, window != nullptr);
  if (reply.script && window) (void)window->eval(std::move(*reply.script));
  if (reply.link) deliver_link(app, *reply.link);
}

}  // namespace sorvanta_lib
