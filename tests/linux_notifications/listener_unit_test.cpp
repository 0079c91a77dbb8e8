// The listener's reading of single signals against the remembered entries,
// without a bus: which messages make an event, and what they do to the list.
#include <gtest/gtest.h>

#include "linux_notifications/listener.h"

namespace {

using namespace sorvanta_notifications;

// Builds a bare signal on the notifications object path; a null body leaves the message with no
// body at all, which the skipping tests rely on.
MessagePtr signal_message(const char* member, GVariant* body, const char* interface = "org.freedesktop.Notifications") {
  MessagePtr message(g_dbus_message_new_signal("/org/freedesktop/Notifications", interface, member));
  if (body) g_dbus_message_set_body(message.get(), body);
  return message;
}

// The body is (us): the notification id, then the action key the user chose.
MessagePtr invoked(uint32_t id, const char* action) {
  return signal_message("ActionInvoked", g_variant_new("(us)", id, action));
}

// The body is (uu): the id, then the close reason; the reason defaults to 2, and the close test
// shows that no reason changes the outcome.
MessagePtr closed(uint32_t id, uint32_t reason = 2) {
  return signal_message("NotificationClosed", g_variant_new("(uu)", id, reason));
}

// Recorded in the order 3, 4, 5: entry 3 has all three fields, entry 4 has none and entry 5 lacks
// only the tag; several tests compare against exactly this order.
std::unique_ptr<Entries> listed() {
  auto entries = std::make_unique<Entries>();
  entries->record({3, "p3", "/chat/3", "t3"});
  entries->record({4, std::nullopt, std::nullopt, std::nullopt});
  entries->record({5, "p5", "/chat/5", std::nullopt});
  return entries;
}

// Reads the ids from a snapshot in list order, so one comparison checks both which entries remain
// and their order.
std::vector<uint32_t> ids(const Entries& entries) {
  std::vector<uint32_t> out;
  for (const auto& e : entries.snapshot()) out.push_back(e.dbus_id);
  return out;
}

TEST(EventForMessage, DefaultActionCopiesTheEntryAndKeepsIt) {
  auto entries_list = listed();
  Entries& entries = *entries_list;
  // Two rounds on the same id show that a click is repeatable: the entry stays in place, unlike
  // after a close.
  for (int round = 0; round < 2; ++round) {
    auto event = event_for_message(invoked(3, "default").get(), entries);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->kind, NotificationEventKind::Clicked);
    EXPECT_EQ(event->page_id, "p3");
    EXPECT_EQ(event->route, "/chat/3");
    EXPECT_EQ(event->tag, "t3");
  }
  // Both clicks left the list exactly as it was recorded.
  EXPECT_EQ(ids(entries), (std::vector<uint32_t>{3, 4, 5}));

  // Entry 4 was recorded with no fields; its click still gives an event, with all three fields
  // empty.
  auto bare = event_for_message(invoked(4, "default").get(), entries);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->page_id, std::nullopt);
  EXPECT_EQ(bare->route, std::nullopt);
  EXPECT_EQ(bare->tag, std::nullopt);
}

TEST(EventForMessage, OtherActionsAndUnlistedIdsMakeNothing) {
  auto entries_list = listed();
  Entries& entries = *entries_list;
  // Only the exact key "default" counts: empty, capitalised, trailing-space and other action keys
  // give no event.
  for (const char* action : {"", "Default", "default ", "reply", "Open"})
    EXPECT_FALSE(event_for_message(invoked(3, action).get(), entries)) << action;
  // Ids 99 and 0 were never recorded, so a default click on them gives nothing, and the list is
  // left whole.
  EXPECT_FALSE(event_for_message(invoked(99, "default").get(), entries));
  EXPECT_FALSE(event_for_message(invoked(0, "default").get(), entries));
  EXPECT_EQ(ids(entries), (std::vector<uint32_t>{3, 4, 5}));
}

TEST(EventForMessage, CloseTakesTheEntryOutOnce) {
  auto entries_list = listed();
  Entries& entries = *entries_list;
  // Closing 4 gives a Closed event carrying the entry's empty fields and removes it; closing 4
  // again then finds nothing.
  auto event = event_for_message(closed(4, 1).get(), entries);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->kind, NotificationEventKind::Closed);
  EXPECT_EQ(event->page_id, std::nullopt);
  EXPECT_EQ(ids(entries), (std::vector<uint32_t>{3, 5}));
  EXPECT_FALSE(event_for_message(closed(4).get(), entries));

  // Every reason counts the same.
  for (uint32_t reason : {1u, 2u, 3u, 4u, 77u}) {
    // A fresh list for each reason, so entry 5 is present every time it is closed.
    auto more_list = listed();
    Entries& more = *more_list;
    auto e = event_for_message(closed(5, reason).get(), more);
    ASSERT_TRUE(e) << reason;
    EXPECT_EQ(e->page_id, "p5");
    EXPECT_EQ(e->route, "/chat/5");
    EXPECT_EQ(ids(more), (std::vector<uint32_t>{3, 4})) << reason;
  }
  // A click after the close finds nothing.
  auto after_list = listed();
  Entries& after = *after_list;
  // Once the close has removed 5, a default click on 5 is treated like any unlisted id.
  ASSERT_TRUE(event_for_message(closed(5).get(), after));
  EXPECT_FALSE(event_for_message(invoked(5, "default").get(), after));
}

TEST(EventForMessage, WrongShapesAndOtherMembersAreSkipped) {
  auto entries_list = listed();
  Entries& entries = *entries_list;
  // Each message below is wrong in one way: a mismatched or signed first field, a missing or extra
  // field, no body, an unknown member, or a member name in the wrong case.
  std::vector<MessagePtr> skipped;
  skipped.push_back(signal_message("ActionInvoked", g_variant_new("(uu)", 3u, 1u)));
  skipped.push_back(signal_message("ActionInvoked", g_variant_new("(s)", "default")));
  skipped.push_back(signal_message("ActionInvoked", g_variant_new("(uss)", 3u, "default", "x")));
  skipped.push_back(signal_message("ActionInvoked", g_variant_new("(is)", 3, "default")));
  skipped.push_back(signal_message("ActionInvoked", nullptr));
  skipped.push_back(signal_message("NotificationClosed", g_variant_new("(us)", 3u, "x")));
  skipped.push_back(signal_message("NotificationClosed", g_variant_new("(u)", 3u)));
  skipped.push_back(signal_message("NotificationClosed", g_variant_new("(uuu)", 3u, 1u, 1u)));
  skipped.push_back(signal_message("NotificationClosed", g_variant_new("(iu)", 3, 1u)));
  skipped.push_back(signal_message("NotificationClosed", nullptr));
  skipped.push_back(signal_message("ActivationToken", g_variant_new("(us)", 3u, "token")));
  skipped.push_back(signal_message("actioninvoked", g_variant_new("(us)", 3u, "default")));
  skipped.push_back(signal_message("notificationclosed", g_variant_new("(uu)", 3u, 1u)));
  for (const auto& m : skipped) {
    // The printed message goes into the failure text, so a failing expectation shows which message
    // gave an event.
    g_autofree gchar* text = g_dbus_message_print(m.get(), 0);
    EXPECT_FALSE(event_for_message(m.get(), entries)) << text;
  }
  // A message without a member at all.
  MessagePtr nameless(g_dbus_message_new());
  // A message made with no member but a well-formed click body; it must not be read as
  // ActionInvoked.
  g_dbus_message_set_body(nameless.get(), g_variant_new("(us)", 3u, "default"));
  EXPECT_FALSE(event_for_message(nameless.get(), entries));
  // No skipped message removed anything.
  EXPECT_EQ(ids(entries), (std::vector<uint32_t>{3, 4, 5}));
}

TEST(EntriesTake, RemovesOnlyThatOneAndKeepsTheOrder) {
  auto entries_list = listed();
  Entries& entries = *entries_list;
  // take hands back the removed entry itself, with its fields.
  auto taken = entries.take(4);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->dbus_id, 4u);
  EXPECT_EQ(ids(entries), (std::vector<uint32_t>{3, 5}));
  // A second take of the same id and a take of an unknown id both come back empty.
  EXPECT_FALSE(entries.take(4));
  EXPECT_FALSE(entries.take(42));
  // Taking 3 returns its page id and leaves only 5, still in place.
  EXPECT_EQ(entries.take(3)->page_id, "p3");
  EXPECT_EQ(ids(entries), (std::vector<uint32_t>{5}));
}

}  // namespace
