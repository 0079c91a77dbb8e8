// The reply to a click or a close: the page calls with their JSON arguments,
// the route handed on as a link when the page cannot listen, and nothing for
// a close the page could not place.
#include <gtest/gtest.h>

#include "notification_events.h"
#include "reply_printers.h"
#include "rules/notification_dispatch_rules.h"

namespace sorvanta_lib {

// gtest finds PrintTo through the type's namespace, so a failing comparison prints whether the
// reply focuses and which action follows.
void PrintTo(const NotificationReply& r, std::ostream* os) {
  *os << (r.focus ? "focus, then " : "no focus, then ") << ::testing::PrintToString(r.then);
}

}  // namespace sorvanta_lib

namespace {

using sorvanta_lib::notification_reply;
using sorvanta_lib::NotificationAction;
using sorvanta_lib::NotificationReply;
using sorvanta_lib::PageScript;
using sorvanta_lib::QueuedLink;
using sorvanta_notifications::NotificationEvent;
using sorvanta_notifications::NotificationEventKind;

using test_support::clicked;
using test_support::closed;

// Each present argument becomes a quoted JSON string and each missing one becomes null, in the
// order page id, then route.
TEST(NotificationScripts, ArgumentsAreJsonStringsOrNull) {
  EXPECT_EQ(sorvanta_lib::clicked_script("n1", "/chat/42"),
            R"(window.SorvantaNative && window.SorvantaNative._notificationClicked("n1", "/chat/42"))");
  EXPECT_EQ(sorvanta_lib::clicked_script("n1", std::nullopt),
            R"(window.SorvantaNative && window.SorvantaNative._notificationClicked("n1", null))");
  EXPECT_EQ(sorvanta_lib::clicked_script(std::nullopt, "/chat/42"),
            R"(window.SorvantaNative && window.SorvantaNative._notificationClicked(null, "/chat/42"))");
  EXPECT_EQ(sorvanta_lib::clicked_script(std::nullopt, std::nullopt),
            R"(window.SorvantaNative && window.SorvantaNative._notificationClicked(null, null))");
  EXPECT_EQ(sorvanta_lib::closed_script("n1"),
            R"(window.SorvantaNative && window.SorvantaNative._notificationClosed("n1"))");
}

TEST(NotificationScripts, QuotesAndBackslashesStayInsideTheString) {
  const std::string id = "a\"b\\c');alert(1)//";
  EXPECT_EQ(
      sorvanta_lib::clicked_script(id, "/chat/\"1\""),
      R"(window.SorvantaNative && window.SorvantaNative._notificationClicked("a\"b\\c');alert(1)//", "/chat/\"1\""))");
  EXPECT_EQ(sorvanta_lib::closed_script(id),
            R"(window.SorvantaNative && window.SorvantaNative._notificationClosed("a\"b\\c');alert(1)//"))");
  EXPECT_EQ(sorvanta_lib::closed_script("l\n\x01"),
            R"(window.SorvantaNative && window.SorvantaNative._notificationClosed("l\n\u0001"))");
}

TEST(RouteLink, TheRouteFollowsTheSchemeUnchanged) {
  EXPECT_EQ(sorvanta_lib::route_link("/chat/42"), "sorvanta://chat/42");
  EXPECT_EQ(sorvanta_lib::route_link("/chat/42?x=1"), "sorvanta://chat/42?x=1");
  EXPECT_EQ(sorvanta_lib::route_link("/"), "sorvanta://");
  EXPECT_EQ(sorvanta_lib::route_link("/a b\"c"), "sorvanta://a b\"c");
}

// The two helpers build expected replies with and without focusing the window.
NotificationReply focus_then(NotificationAction then) { return {.focus = true, .then = std::move(then)}; }
NotificationReply only(NotificationAction then) { return {.focus = false, .then = std::move(then)}; }
PageScript page(std::string script) { return {std::move(script)}; }
QueuedLink queued(std::string link) { return {std::move(link)}; }
// monostate is the action that does nothing after the reply.
const NotificationAction kNothing = std::monostate{};

// event is the click or close, ready says the page has done its handshake, window says its window
// exists, and expected is the reply.
struct ReplyCase {
  NotificationEvent event;
  bool ready;
  bool window;
  NotificationReply expected;
};

// Builds a readable line for each failing case from the event kind, both optional fields and the
// two flags.
std::string describe(const ReplyCase& c) {
  return std::string(c.event.kind == NotificationEventKind::Clicked ? "clicked" : "closed") +
         " id=" + testing::PrintToString(c.event.page_id) + " route=" + testing::PrintToString(c.event.route) +
         " ready=" + (c.ready ? "yes" : "no") + " window=" + (c.window ? "yes" : "no");
}

// Every click focuses; then the page is told when it listens (ready, with a
// window), else a route waits as a link for the handshake. A close is told
// only to a listening page, and only with a page id.
TEST(NotificationReply, Table) {
  const std::string both = R"(window.SorvantaNative && window.SorvantaNative._notificationClicked("n1", "/chat/42"))";
  const std::string id_only = R"(window.SorvantaNative && window.SorvantaNative._notificationClicked("n1", null))";
  const std::string route_only =
      R"(window.SorvantaNative && window.SorvantaNative._notificationClicked(null, "/chat/42"))";
  const std::string neither = R"(window.SorvantaNative && window.SorvantaNative._notificationClicked(null, null))";
  const std::string closed_n1 = R"(window.SorvantaNative && window.SorvantaNative._notificationClosed("n1"))";
  // The table covers every mix of present and missing page id and route, for both event kinds,
  // under each of the four ready and window states. The third argument in the "tag" row leaves the
  // reply unchanged.
  const std::vector<ReplyCase> cases = {
      // clicked, ready, with a window
      {clicked("n1", "/chat/42"), true, true, focus_then(page(both))},
      {clicked("n1", std::nullopt), true, true, focus_then(page(id_only))},
      {clicked(std::nullopt, "/chat/42"), true, true, focus_then(page(route_only))},
      {clicked(std::nullopt, std::nullopt), true, true, focus_then(page(neither))},
      {clicked("n1", "/chat/42", "tag"), true, true, focus_then(page(both))},
      // clicked, not ready, with a window
      {clicked("n1", "/chat/42"), false, true, focus_then(queued("sorvanta://chat/42"))},
      {clicked("n1", std::nullopt), false, true, focus_then(kNothing)},
      {clicked(std::nullopt, "/chat/42"), false, true, focus_then(queued("sorvanta://chat/42"))},
      {clicked(std::nullopt, std::nullopt), false, true, focus_then(kNothing)},
      {clicked("n1", "/"), false, true, focus_then(queued("sorvanta://"))},
      {clicked("n1", "/chat/42?x=1"), false, true, focus_then(queued("sorvanta://chat/42?x=1"))},
      // clicked, ready, no window
      {clicked("n1", "/chat/42"), true, false, focus_then(queued("sorvanta://chat/42"))},
      {clicked("n1", std::nullopt), true, false, focus_then(kNothing)},
      {clicked(std::nullopt, "/chat/42"), true, false, focus_then(queued("sorvanta://chat/42"))},
      {clicked(std::nullopt, std::nullopt), true, false, focus_then(kNothing)},
      // clicked, not ready, no window
      {clicked("n1", "/chat/42"), false, false, focus_then(queued("sorvanta://chat/42"))},
      {clicked("n1", std::nullopt), false, false, focus_then(kNothing)},
      {clicked(std::nullopt, "/chat/42"), false, false, focus_then(queued("sorvanta://chat/42"))},
      {clicked(std::nullopt, std::nullopt), false, false, focus_then(kNothing)},
      // closed, ready, with a window
      {closed("n1", "/chat/42"), true, true, only(page(closed_n1))},
      {closed("n1", std::nullopt), true, true, only(page(closed_n1))},
      {closed(std::nullopt, "/chat/42"), true, true, only(kNothing)},
      {closed(std::nullopt, std::nullopt), true, true, only(kNothing)},
      // closed, anything else: lost, and never a link
      {closed("n1", "/chat/42"), false, true, only(kNothing)},
      {closed("n1", std::nullopt), false, true, only(kNothing)},
      {closed(std::nullopt, "/chat/42"), false, true, only(kNothing)},
      {closed(std::nullopt, std::nullopt), false, true, only(kNothing)},
      {closed("n1", "/chat/42"), true, false, only(kNothing)},
      {closed("n1", std::nullopt), true, false, only(kNothing)},
      {closed(std::nullopt, "/chat/42"), true, false, only(kNothing)},
      {closed(std::nullopt, std::nullopt), true, false, only(kNothing)},
      {closed("n1", "/chat/42"), false, false, only(kNothing)},
      {closed("n1", std::nullopt), false, false, only(kNothing)},
      {closed(std::nullopt, "/chat/42"), false, false, only(kNothing)},
      {closed(std::nullopt, std::nullopt), false, false, only(kNothing)},
  };
  for (const auto& c : cases) EXPECT_EQ(notification_reply(c.event, c.ready, c.window), c.expected) << describe(c);
}

// A clicked route the page cannot take goes the way of every other link.
TEST(NotificationReply, AClickedRouteIsALinkDeliveredAsLinksAre) {
  // These are the three states in which the page cannot listen.
  for (auto [ready, window] : {std::pair{false, true}, std::pair{true, false}, std::pair{false, false}}) {
    NotificationReply reply = notification_reply(clicked("n1", "/chat/42"), ready, window);
    // link_delivery returns a variant. visit takes out whichever alternative it holds and wraps it
    // as a NotificationAction, so the click's follow-up must match a plain link's delivery
    // exactly.
    std::visit([&](const auto& delivery) { EXPECT_EQ(reply.then, NotificationAction(delivery)) << ready << window; },
               sorvanta_lib::link_delivery("sorvanta://chat/42", ready, window));
  }
}

}  // namespace
