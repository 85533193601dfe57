#pragma once
// Frame pacing for the window loop: holds frames to a target rate by sleeping at
// the end of each one, and measures the time from one frame end to the next.

#include <cstdint>

namespace kiln::platform {

class FrameClock {
public:
    // Frames per second; 0 or less: no limit.
    void setTargetRate(int framesPerSecond);
    int targetRate() const { return targetRate_; }

    // Ends a frame: waits for its deadline when a rate is set, then answers the
    // seconds since the previous end (0 for the first frame).
    double endFrame();
    double frameTime() const { return frameTime_; }
    std::uint64_t frames() const { return frames_; }

private:
    int targetRate_ = 0;
    std::int64_t periodNs_ = 0;
    std::int64_t deadline_ = 0;  // end of the current frame's slot
    std::int64_t lastEnd_ = 0;
    double frameTime_ = 0;
    std::uint64_t frames_ = 0;
};

}  // namespace kiln::platform
