// What the main thread does with a click or a close: the window focused, the
// reply given to the page or its route queued as a link.
#include <gtest/gtest.h>

#include "lib/notification_dispatch.h"
#include "notification_events.h"
#include "rules/state.h"

namespace {

using sorvanta_lib::ShellState;
using sorvanta_notifications::NotificationEvent;
using sorvanta_notifications::NotificationEventKind;

using test_support::clicked;
using test_support::closed;

// A headless app with a ShellState whose ready flag is set as given. There is never a window, so
// every delivery falls back to the queue.
shell::App make_app(bool ready) {
  shell::App app = shell::App::headless();
  app.manage(std::make_shared<ShellState>());
  app.state<ShellState>().ready.set(ready);
  return app;
}

std::vector<std::string> queued_links(const shell::App& app) { return app.state<ShellState>().pending_links.get(); }

TEST(DispatchNotificationEvent, ClickedNotReadyQueuesTheRoute) {
  shell::App app = make_app(false);
  sorvanta_lib::dispatch_notification_event(clicked("n1", "/chat/42"), app);
  EXPECT_EQ(queued_links(app), (std::vector<std::string>{"sorvanta://chat/42"}));
  sorvanta_lib::dispatch_notification_event(clicked("n1", "/chat/42"), app);
  EXPECT_EQ(queued_links(app), (std::vector<std::string>{"sorvanta://chat/42", "sorvanta://chat/42"}));
  EXPECT_FALSE(app.state<ShellState>().ready.get());
}

TEST(DispatchNotificationEvent, ClickedReadyWithoutAWindowQueuesTooAndKeepsReady) {
  shell::App app = make_app(true);
  sorvanta_lib::dispatch_notification_event(clicked(std::nullopt, "/"), app);
  EXPECT_EQ(queued_links(app), (std::vector<std::string>{"sorvanta://"}));
  EXPECT_TRUE(app.state<ShellState>().ready.get());
}

TEST(DispatchNotificationEvent, ClickedWithoutARouteOnlyFocuses) {
  for (bool ready : {false, true}) {
    shell::App app = make_app(ready);
    // A click with no route only focuses, so nothing is queued whether or not the page is ready.
    sorvanta_lib::dispatch_notification_event(clicked("n1", std::nullopt, "tag"), app);
    EXPECT_TRUE(queued_links(app).empty());
  }
}

TEST(DispatchNotificationEvent, ClosedDoesNothingWithoutAWindow) {
  for (bool ready : {false, true}) {
    shell::App app = make_app(ready);
    // A close queues nothing and leaves the ready flag unchanged, whether or not it has a
    // notification id.
    sorvanta_lib::dispatch_notification_event(closed(std::nullopt, "/chat/42"), app);
    sorvanta_lib::dispatch_notification_event(closed("n1", "/chat/42"), app);
    EXPECT_TRUE(queued_links(app).empty());
    EXPECT_EQ(app.state<ShellState>().ready.get(), ready);
  }
}

}  // namespace
