// Links as the page receives them: the delivery script, where a link goes,
// and the deep-link event's payload.
#include "rules/links_rules.h"

#include <gtest/gtest.h>

#include "reply_printers.h"

namespace {

using sorvanta_lib::LinkDelivery;
using sorvanta_lib::PageScript;
using sorvanta_lib::QueuedLink;

TEST(DeliverScript, TheLinkIsOneStringLiteral) {
  EXPECT_EQ(sorvanta_lib::deliver_script("sorvanta://chat/1"),
            R"(window.SorvantaNative && window.SorvantaNative._deliver("sorvanta://chat/1"))");
  EXPECT_EQ(sorvanta_lib::deliver_script("sorvanta://a\"b\\c');alert(1)//"),
            R"(window.SorvantaNative && window.SorvantaNative._deliver("sorvanta://a\"b\\c');alert(1)//"))");
  EXPECT_EQ(sorvanta_lib::deliver_script("s\n\x01\xE2\x80\xA8\xE2\x80\xA9"),
            R"(window.SorvantaNative && window.SorvantaNative._deliver("s\n\u0001\u2028\u2029"))");
}

struct DeliveryCase {
  std::string link;
  bool ready;
  bool window;
  LinkDelivery expected;
};

// Into the page only when it has done its handshake and its window exists;
// else the link waits, exactly as it came.
TEST(LinkDelivery, Table) {
  const std::vector<DeliveryCase> cases = {
      {"sorvanta://chat/1", true, true,
       PageScript{R"(window.SorvantaNative && window.SorvantaNative._deliver("sorvanta://chat/1"))"}},
      {"sorvanta://chat/1", false, true, QueuedLink{"sorvanta://chat/1"}},
      {"sorvanta://chat/1", true, false, QueuedLink{"sorvanta://chat/1"}},
      {"sorvanta://chat/1", false, false, QueuedLink{"sorvanta://chat/1"}},
      {"sorvanta://a\"b\\c", true, true,
       PageScript{R"(window.SorvantaNative && window.SorvantaNative._deliver("sorvanta://a\"b\\c"))"}},
      {"sorvanta://a\"b\\c", false, true, QueuedLink{"sorvanta://a\"b\\c"}},
      {"sorvanta://", true, true,
       PageScript{R"(window.SorvantaNative && window.SorvantaNative._deliver("sorvanta://"))"}},
      {"sorvanta://", false, false, QueuedLink{"sorvanta://"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sorvanta_lib::link_delivery(c.link, c.ready, c.window), c.expected)
        << c.link << " ready=" << c.ready << " window=" << c.window;
}

// The queue keeps the oldest: a link that finds it full is dropped, and the
// handshake that empties it makes room again.
TEST(QueueLink, AtMostTheBoundTheOldestKept) {
  std::vector<std::string> queue;
  for (size_t i = 0; i < sorvanta_lib::MAX_PENDING_LINKS; ++i)
    ASSERT_TRUE(sorvanta_lib::queue_link(queue, "sorvanta://chat/" + std::to_string(i))) << i;
  EXPECT_FALSE(sorvanta_lib::queue_link(queue, "sorvanta://late"));
  EXPECT_FALSE(sorvanta_lib::queue_link(queue, "sorvanta://chat/0"));
  ASSERT_EQ(queue.size(), 1024u);
  EXPECT_EQ(queue.front(), "sorvanta://chat/0");
  EXPECT_EQ(queue.back(), "sorvanta://chat/1023");
  queue.clear();
  EXPECT_TRUE(sorvanta_lib::queue_link(queue, "sorvanta://late"));
  EXPECT_EQ(queue, std::vector<std::string>{"sorvanta://late"});
}

TEST(LinksFromEvent, AListOfUrlTextsOrNothing) {
  auto ok = sorvanta_lib::links_from_event(R"(["sorvanta://chat/1","https://example.org/"])");
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[0].href(), "sorvanta://chat/1");
  EXPECT_EQ((*ok)[1].href(), "https://example.org/");
  for (const char* bad : {"", "{", "null", "{}", R"("sorvanta://chat/1")", "[1]", R"(["sorvanta://chat/1", null])",
                          R"(["sorvanta://chat/1", "not a url"])", R"([["sorvanta://chat/1"]])"}) {
    EXPECT_FALSE(sorvanta_lib::links_from_event(bad)) << bad;
  }
}

}  // namespace
