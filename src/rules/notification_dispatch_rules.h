// The page's answer to a click on, or the close of, one of its notifications,
// over plain values; lib/notification_dispatch.h carries it out on the main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "rules/links_rules.h"
#include "rules/notifications_rules.h"

namespace sorvanta_lib {

std::string clicked_script(const std::optional<std::string>& page_id, const std::optional<std::string>& route);
std::string closed_script(std::string_view page_id);
// The app link of an in-app route: "/chat/42" gives "sorvanta://chat/42".
std::string route_link(std::string_view route);

// What the page gets after the focus: nothing, a call in its page (the click
// or close report, or a link delivered), or a link queued for its handshake.
using NotificationAction = std::variant<std::monostate, PageScript, QueuedLink>;

struct NotificationReply {
  bool focus = false;  // the main window comes forward first: on every click
  NotificationAction then;
  bool operator==(const NotificationReply&) const = default;
};

// The whole reply to an event, on one reading of the page's ready flag and of
// whether the main window exists. A clicked route that the page cannot take
// now goes the way every link goes (link_delivery).
NotificationReply notification_reply(const sorvanta_notifications::NotificationEvent& event, bool ready,
                                     bool has_window);

}  // namespace sorvanta_lib
