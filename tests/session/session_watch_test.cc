#include "session/session_watch.h"

#include <gtest/gtest.h>

#include "support/fakes.h"

namespace tallyon {
namespace {

using testing::FakeDoor;

TEST(TimeLeftTest, CountsMinutesAcrossMidnight) {
  struct Case {
    ClockTime start;
    std::int16_t limit;
    ClockTime now;
    int left;
  };
  const Case cases[] = {
      {{23, 50, 0, 0}, 30, {0, 10, 0, 0}, 10},
      {{22, 50, 0, 0}, 90, {0, 10, 0, 0}, 10},
      {{12, 0, 0, 0}, 0, {12, 5, 59, 0}, -5},
      {{12, 0, 59, 0}, 60, {12, 1, 0, 0}, 59},
  };
  for (const Case& c : cases) {
    FakeDoor f;
    f.door.session.StartTime = c.start;
    f.door.session.TimeLimit = c.limit;
    f.clock.time = c.now;
    EXPECT_EQ(TimeLeft(f.door.platform.clock, f.door.session), c.left);
  }
}

}  // namespace
}  // namespace tallyon
