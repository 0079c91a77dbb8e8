// What a click on, or the close of, one of the page's notifications does:
// the page is told when it can listen, else a clicked route becomes a link.
#pragma once

#include "linux_notifications/listener.h"
#include "rules/notification_dispatch_rules.h"
#include "shell/app.h"

namespace sorvanta_lib {

// Main thread only: the task the listener thread posts for each event.
void dispatch_notification_event(const sorvanta_notifications::NotificationEvent& event, const shell::App& app);

}  // namespace sorvanta_lib
