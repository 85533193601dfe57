/*
 * Holds frames to a target rate by sleeping to absolute deadlines, and measures the time between
 * frame ends.
 */
#include "platform/frame_clock.h"

#include "platform/process.h"

namespace kiln::platform {

void FrameClock::setTargetRate(int framesPerSecond) {
    targetRate_ = framesPerSecond > 0 ? framesPerSecond : 0;
    // 60 frames per second gives 16666666 ns; 0 means no limit.
    periodNs_ = targetRate_ > 0 ? 1'000'000'000 / targetRate_ : 0;
    deadline_ = 0;
}

double FrameClock::endFrame() {
    std::int64_t now = steadyNanoseconds();
    if (periodNs_ > 0) {
        if (deadline_ == 0) deadline_ = (lastEnd_ != 0 ? lastEnd_ : now) + periodNs_;
        if (now < deadline_) {
            preciseSleepUntil(deadline_);
            now = steadyNanoseconds();
            // Stepping from the old deadline, not from now, keeps a late wake-up from adding
            // drift.
            deadline_ += periodNs_;
        } else if (now - deadline_ > periodNs_) {
            // More than a whole frame late: start a fresh cadence instead of racing to catch up.
            deadline_ = now + periodNs_;
        } else {
            deadline_ += periodNs_;
        }
    }
    // The first frame has no predecessor and reports 0.
    frameTime_ = lastEnd_ != 0 ? static_cast<double>(now - lastEnd_) * 1e-9 : 0.0;
    lastEnd_ = now;
    ++frames_;
    return frameTime_;
}

}  // namespace kiln::platform
