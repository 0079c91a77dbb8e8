// The page's answer to a click on, or the close of, one of its notifications,
// over plain values; lib/notification_dispatch.h carries it out on the main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "rules/notifications_rules.h"

namespace sorvanta_lib {

std::string clicked_script(const std::optional<std::string>& page_id, const std::optional<std::string>& route);
std::string closed_script(std::string_view page_id);
// The app link of an in-app route: "/chat/42" gives "sorvanta://chat/42".
std::string route_link(std::string_view route);

struct NotificationReply {
  std::optional<std::string> script;  // for the main window's page
  std::optional<std::string> link;    // for deliver_link
};

// The reply to an event, given what dispatch found: the page's ready flag
// and whether the main window exists. A click also focuses the window, always.
NotificationReply notification_reply(const sorvanta_notifications::NotificationEvent& event, bool ready,
                                     bool has_window);

}  // namespace sorvanta_lib
