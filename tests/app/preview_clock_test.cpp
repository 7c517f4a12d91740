// The real-time preview's clock on a clock of the test's own: when each
// frame is due, which late frames are dropped, and pauses and stalls.

#include "app/preview_clock.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrel {
namespace {

using Clock = PreviewClock::Clock;
using std::chrono::milliseconds;

TEST(PreviewClockTest, FramesAreDueAtTheStreamsRateAndLateOnesAreDropped) {
  // Arrival of each frame (ms after the first), whether it is shown, and
  // when (ms after the first), at 25 frames a second.
  struct Step {
    int arrives;
    bool shown;
    int at;
  };
  const std::vector<Step> steps = {
      {0, true, 0},                          // the first frame starts the clock
      {1, true, 40},                         // early: waits for its time
      {2, true, 80},      {130, true, 130},  // 10 ms late: shown at once
      {205, false, 0},                       // due at 160, later than a period: dropped
      {206, true, 206},                      // due at 200: a hair late, shown
      {220, true, 240},                      // back on time
      {2000, true, 2000},                    // a stall of over a second: the count starts again here
      {2001, true, 2040},
  };
  PreviewClock clock;
  clock.Start(25.0);
  const Clock::time_point t0{};
  int shown = 0, dropped = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.arrives);
    const PreviewClock::Decision d = clock.Next(t0 + milliseconds(s.arrives));
    EXPECT_EQ(d.show, s.shown);
    if (s.shown) {
      EXPECT_EQ(std::chrono::duration_cast<milliseconds>(d.at - t0).count(), s.at);
      ++shown;
    } else {
      ++dropped;
    }
  }
  EXPECT_EQ(clock.shown(), shown);
  EXPECT_EQ(clock.dropped(), dropped);
}

TEST(PreviewClockTest, APauseMovesTheClockAndNoPacingShowsEverythingAtOnce) {
  PreviewClock clock;
  clock.Start(30000.0 / 1001);
  const Clock::time_point t0{};
  EXPECT_TRUE(clock.Next(t0).show);
  clock.Pause(t0 + milliseconds(10));
  clock.Resume(t0 + milliseconds(510));
  // Frame 1 was due at 33 ms; 500 ms of pause later it is due at 533.
  const PreviewClock::Decision d = clock.Next(t0 + milliseconds(515));
  EXPECT_TRUE(d.show);
  EXPECT_EQ(std::chrono::duration_cast<milliseconds>(d.at - t0).count(), 533);
  EXPECT_EQ(clock.dropped(), 0);

  // The fast preview: no rate, every frame now.
  clock.Start(0);
  EXPECT_FALSE(clock.active());
  for (int i = 0; i < 3; ++i) {
    const Clock::time_point now = t0 + milliseconds(i);
    const PreviewClock::Decision fast = clock.Next(now);
    EXPECT_TRUE(fast.show);
    EXPECT_EQ(fast.at, now);
  }
}

}  // namespace
}  // namespace kestrel
