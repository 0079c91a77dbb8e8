// The zoom steps of the View menu.
#include "rules/menu_rules.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

namespace {

using sorvanta_lib::zoom_target;

// Above 1.0 the steps are 1.1, 1.25, 1.5, 1.75 and 2.0. Another zoom in at 2.0 returns 2.0.
TEST(ZoomTarget, FiveStepsUpFromActualSizeThenStays) {
  double z = 1.0;
  std::vector<double> seen;
  for (int i = 0; i < 6; ++i) seen.push_back(z = zoom_target(z, "zoom_in"));
  EXPECT_EQ(seen, (std::vector<double>{1.1, 1.25, 1.5, 1.75, 2.0, 2.0}));
}

// Below 1.0 the steps are 0.9, 0.8, 0.67 and 0.5. Another zoom out at 0.5 returns 0.5.
TEST(ZoomTarget, FiveStepsDownFromActualSizeThenStays) {
  double z = 1.0;
  std::vector<double> seen;
  for (int i = 0; i < 5; ++i) seen.push_back(z = zoom_target(z, "zoom_out"));
  EXPECT_EQ(seen, (std::vector<double>{0.9, 0.8, 0.67, 0.5, 0.5}));
}

// A factor close to a table entry is stepped from that entry: 0.6705 reads as 0.67, so zooming in
// gives 0.8.
TEST(ZoomTarget, NearAnEntryCountsAsThatEntry) {
  EXPECT_EQ(zoom_target(1.0004, "zoom_in"), 1.1);
  EXPECT_EQ(zoom_target(1.0004, "zoom_out"), 0.9);
  EXPECT_EQ(zoom_target(0.6705, "zoom_in"), 0.8);
  EXPECT_EQ(zoom_target(1.2491, "zoom_out"), 1.1);
}

// A factor close to no entry, such as 1.3, 0.0 or 7.0, is stepped from 1.0.
TEST(ZoomTarget, NearNoEntryCountsAsActualSize) {
  EXPECT_EQ(zoom_target(1.3, "zoom_in"), 1.1);
  EXPECT_EQ(zoom_target(1.3, "zoom_out"), 0.9);
  EXPECT_EQ(zoom_target(0.0, "zoom_in"), 1.1);
  EXPECT_EQ(zoom_target(7.0, "zoom_out"), 0.9);
}

TEST(ZoomTarget, ResetIsAlwaysActualSize) {
  for (double z : {0.5, 0.67, 1.0, 1.3, 2.0, 0.0}) EXPECT_EQ(zoom_target(z, "zoom_reset"), 1.0);
}

// The callback receives the proposed factor, 1.5 from 1.25. When it returns an error, the stored
// factor is left as it was.
TEST(ZoomStep, AFailingRequestLeavesTheFactor) {
  sorvanta_lib::Locked<double> factor(1.25);
  std::vector<double> asked;
  sorvanta_lib::zoom_step(factor, "zoom_in", [&](double f) -> shell::Status {
    asked.push_back(f);
    return shell::make_error("the event loop is gone");
  });
  EXPECT_EQ(asked, (std::vector<double>{1.5}));
  EXPECT_EQ(factor.get(), 1.25);
}

TEST(ZoomStep, ASucceedingRequestStoresTheNewFactor) {
  sorvanta_lib::Locked<double> factor(1.25);
  sorvanta_lib::zoom_step(factor, "zoom_out", [](double) -> shell::Status { return {}; });
  EXPECT_EQ(factor.get(), 1.1);
  sorvanta_lib::zoom_step(factor, "zoom_reset", [](double) -> shell::Status { return {}; });
  EXPECT_EQ(factor.get(), 1.0);
}

// Inside the callback, a reader on another thread must still be blocked after 200 ms. This shows
// zoom_step holds the lock that get() needs until the request returns, and the reader then sees
// the new 1.1.
TEST(ZoomStep, TheLockIsHeldAcrossTheRequest) {
  sorvanta_lib::Locked<double> factor(1.0);
  std::future<double> reader;
  sorvanta_lib::zoom_step(factor, "zoom_in", [&](double) -> shell::Status {
    reader = std::async(std::launch::async, [&] { return factor.get(); });
    EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    return {};
  });
  EXPECT_EQ(reader.get(), 1.1);
}

}  // namespace
