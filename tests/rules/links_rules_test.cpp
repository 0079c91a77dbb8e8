// Links as the page receives them: the delivery script and the deep-link event's payload.
#include "rules/links_rules.h"

#include <gtest/gtest.h>

namespace {

TEST(DeliverScript, TheLinkIsOneStringLiteral) {
  EXPECT_EQ(sorvanta_lib::deliver_script("sorvanta://chat/1"),
            R"(window.SorvantaNative && window.SorvantaNative._deliver("sorvanta://chat/1"))");
  EXPECT_EQ(sorvanta_lib::deliver_script("sorvanta://a\"b\\c');alert(1)//"),
            R"(window.SorvantaNative && window.SorvantaNative._deliver("sorvanta://a\"b\\c');alert(1)//"))");
  EXPECT_EQ(sorvanta_lib::deliver_script("s\n\x01\xE2\x80\xA8\xE2\x80\xA9"),
            R"(window.SorvantaNative && window.SorvantaNative._deliver("s\n\u0001\u2028\u2029"))");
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
