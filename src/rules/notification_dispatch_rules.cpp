/*
 * Turns a notification's click or close into the page's reply. Click and close reports go to the
 * bridge's entries with JSON strings, or null for a missing value. When the page is not listening,
 * a clicked route becomes an app link and goes the way of any other link.
 */
#include "rules/notification_dispatch_rules.h"

#include "core/json.h"
#include "rules/bridge_names.h"
#include "sorvanta/build_config.h"

namespace sorvanta_lib {

namespace {

using sorvanta_notifications::NotificationEvent;
using sorvanta_notifications::NotificationEventKind;

std::string json_or_null(const std::optional<std::string>& text) {
  return text ? shell::json_write_string(*text) : std::string("null");
}

}  // namespace

std::string clicked_script(const std::optional<std::string>& page_id, const std::optional<std::string>& route) {
  return native_call(NOTIFICATION_CLICKED_ENTRY) + json_or_null(page_id) + ", " + json_or_null(route) + ")";
}

std::string closed_script(std::string_view page_id) {
  return native_call(NOTIFICATION_CLOSED_ENTRY) + shell::json_write_string(page_id) + ")";
}

std::string route_link(std::string_view route) {
  return std::string(sorvanta_build::SCHEME) + ":/" + std::string(route);
}

NotificationReply notification_reply(const NotificationEvent& event, bool ready, bool has_window) {
  const bool listening = ready && has_window;
  if (event.kind == NotificationEventKind::Closed) {
    // A close without a page id means nothing to the page, not even as null.
    if (listening && event.page_id) return {.then = PageScript{closed_script(*event.page_id)}};
    return {};
  }
  // Every click brings the window forward, whatever the page gets.
  if (listening) return {.focus = true, .then = PageScript{clicked_script(event.page_id, event.route)}};
  // When no page is listening and there is no route, the click only focuses the window.
  if (!event.route) return {.focus = true, .then = std::monostate{}};
  // The visit widens link_delivery's variant into NotificationAction. Since listening is false
  // here, the result is always the queued link.
  return {.focus = true,
          .then = std::visit([](auto&& delivery) -> NotificationAction { return std::move(delivery); },
                             link_delivery(route_link(*event.route), ready, has_window))};
}

}  // namespace sorvanta_lib
