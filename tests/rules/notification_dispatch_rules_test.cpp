// The reply to a click or a close: the page calls with their JSON arguments,
// the route handed on as a link when the page cannot listen, and nothing for
// a close the page could not place.
#include <gtest/gtest.h>

#include "notification_events.h"
#include "rules/notification_dispatch_rules.h"

namespace {

using sorvanta_lib::notification_reply;
using sorvanta_notifications::NotificationEvent;
using sorvanta_notifications::NotificationEventKind;

using test_support::clicked;
using test_support::closed;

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

TEST(NotificationReply, ClickedReadyWithAWindowTellsThePage) {
  auto reply = notification_reply(clicked("n1", "/chat/42", "tag"), true, true);
  EXPECT_EQ(reply.script, R"(window.SorvantaNative && window.SorvantaNative._notificationClicked("n1", "/chat/42"))");
  EXPECT_EQ(reply.link, std::nullopt);

  auto no_route = notification_reply(clicked("n1", std::nullopt), true, true);
  EXPECT_EQ(no_route.script, R"(window.SorvantaNative && window.SorvantaNative._notificationClicked("n1", null))");
  EXPECT_EQ(no_route.link, std::nullopt);

  auto no_id = notification_reply(clicked(std::nullopt, "/chat/42"), true, true);
  EXPECT_EQ(no_id.script, R"(window.SorvantaNative && window.SorvantaNative._notificationClicked(null, "/chat/42"))");
}

TEST(NotificationReply, ClickedElseTheRouteBecomesALink) {
  for (auto [ready, window] : {std::pair{false, true}, std::pair{true, false}, std::pair{false, false}}) {
    auto reply = notification_reply(clicked("n1", "/chat/42"), ready, window);
    EXPECT_EQ(reply.script, std::nullopt) << ready << window;
    EXPECT_EQ(reply.link, "sorvanta://chat/42") << ready << window;
    auto bare = notification_reply(clicked("n1", std::nullopt), ready, window);
    EXPECT_EQ(bare.script, std::nullopt);
    EXPECT_EQ(bare.link, std::nullopt);
  }
}

TEST(NotificationReply, ClosedOnlyWithAPageIdAndAListeningPage) {
  auto reply = notification_reply(closed("n1", "/chat/42"), true, true);
  EXPECT_EQ(reply.script, R"(window.SorvantaNative && window.SorvantaNative._notificationClosed("n1"))");
  EXPECT_EQ(reply.link, std::nullopt);
  for (auto [ready, window] :
       {std::pair{true, true}, std::pair{false, true}, std::pair{true, false}, std::pair{false, false}}) {
    auto none = notification_reply(closed(std::nullopt, "/chat/42"), ready, window);
    EXPECT_EQ(none.script, std::nullopt);
    EXPECT_EQ(none.link, std::nullopt);
  }
  for (auto [ready, window] : {std::pair{false, true}, std::pair{true, false}, std::pair{false, false}}) {
    auto lost = notification_reply(closed("n1", "/chat/42"), ready, window);
    EXPECT_EQ(lost.script, std::nullopt);
    EXPECT_EQ(lost.link, std::nullopt);
  }
}

}  // namespace
