/*
 * Exercises thread names, deadline sleeps and symbol lookup on the running process itself. The
 * symbol test captures a stack through a helper with external linkage and turns the addresses back
 * into names.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <thread>

namespace kiln::platform {
namespace {

TEST(Process, ThreadNamesAreSetPerThreadAndCutToFifteenBytes) {
    std::string inside;
    std::thread t([&] {
        setCurrentThreadName("GameThread");
        inside = currentThreadName();
    });
    t.join();
    EXPECT_EQ(inside, "GameThread");
    std::thread u([&] {
        // Linux keeps 16 bytes for a thread name, including the terminator, so 15 characters
        // survive.
        setCurrentThreadName("AVeryLongThreadNameIndeed");
        inside = currentThreadName();
    });
    u.join();
    EXPECT_EQ(inside, "AVeryLongThread");
    EXPECT_NE(currentThreadName(), "GameThread");  // this thread kept its own
}

TEST(Process, SleepsNeverEndBeforeTheirDeadline) {
    for (std::int64_t ns : {0LL, 100'000LL, 1'000'000LL, 3'000'000LL}) {
        const std::int64_t deadline = steadyNanoseconds() + ns;
        // Both sleeps may overshoot but must not wake early, so only the lower bound is checked.
        preciseSleepUntil(deadline);
        EXPECT_GE(steadyNanoseconds(), deadline);
        const std::int64_t d2 = steadyNanoseconds() + ns;
        sleepUntil(d2);
        EXPECT_GE(steadyNanoseconds(), d2);
    }
    const std::int64_t t0 = steadyNanoseconds();
    // A negative duration and a deadline long past must return at once; 50 ms leaves room for a
    // busy machine.
    sleepFor(-5);  // nothing to wait for
    sleepUntil(0);
    EXPECT_LT(steadyNanoseconds() - t0, 50'000'000);
}

}  // namespace

// Exported (the test links with exported symbols) so the lookup can find them.
__attribute__((noinline)) std::vector<void*> kilnCaptureFromHere() {
    std::vector<void*> frames = captureStackAddresses(16);
    // Keeps a statement after the capture call, so it cannot become a tail call that removes this
    // function's frame.
    asm volatile("");
    return frames;
}

namespace {

TEST(Process, SymbolNamesForCodeAddresses) {
    const auto* fn = reinterpret_cast<const char*>(&kilnCaptureFromHere);
    EXPECT_EQ(symbolNameForAddress(fn), "kiln::platform::kilnCaptureFromHere()+0x0");
    EXPECT_EQ(symbolNameForAddress(fn + 4), "kiln::platform::kilnCaptureFromHere()+0x4");
    EXPECT_EQ(symbolNameForAddress(nullptr), "?");
    int local = 0;
    EXPECT_EQ(symbolNameForAddress(&local), "?");  // stack, no symbol

    const auto frames = kilnCaptureFromHere();
    ASSERT_FALSE(frames.empty());
    // The innermost frame is the function that asked.
    EXPECT_EQ(symbolNameForAddress(frames[0]).rfind("kiln::platform::kilnCaptureFromHere()+0x", 0), 0u)
        << symbolNameForAddress(frames[0]);
}

}  // namespace
}  // namespace kiln::platform
