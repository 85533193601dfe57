#include "platform/frame_clock.h"

#include <gtest/gtest.h>

#include "platform/process.h"

namespace kiln::platform {
namespace {

TEST(FrameClock, HoldsFramesToTheTargetRateWithoutCatchingUpAfterAStall) {
    FrameClock clock;
    clock.setTargetRate(100);
    // The first end already waits one period; each later one ends no earlier than
    // its own deadline, a period after the last. (A single frame may be shorter than
    // a period when the one before it ended late: the cadence is kept.)
    std::int64_t t0 = steadyNanoseconds();
    EXPECT_EQ(clock.endFrame(), 0.0);  // nothing to measure yet
    for (int i = 0; i < 5; ++i) clock.endFrame();
    EXPECT_GE(steadyNanoseconds() - t0, 60'000'000);

    // A frame that takes 50 ms is shown late, and the next ones are not rushed out
    // to make up for it: the cadence starts afresh from the late frame. (The sleep
    // is that frame's work, which the clock measures, not a wait for a thread.)
    sleepFor(50'000'000);
    t0 = steadyNanoseconds();
    EXPECT_GE(clock.endFrame(), 0.049);
    for (int i = 0; i < 3; ++i) clock.endFrame();
    EXPECT_GE(steadyNanoseconds() - t0, 30'000'000);
    EXPECT_EQ(clock.frames(), 10u);

    clock.setTargetRate(0);
    t0 = steadyNanoseconds();
    for (int i = 0; i < 100; ++i) clock.endFrame();
    // Unlimited: 100 frames in far less than one 100 Hz frame each would take.
    EXPECT_LT(steadyNanoseconds() - t0, 500'000'000);
}

}  // namespace
}  // namespace kiln::platform
