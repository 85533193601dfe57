#include "platform/float_trap.h"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace kiln::platform {
namespace {

struct Recorded {
    std::vector<FloatTrapEvent> events;
};

void record(const FloatTrapEvent& e, void* user) { static_cast<Recorded*>(user)->events.push_back(e); }

TEST(FloatTrap, KindsAndMaskingFollowTheSavedMxcsr) {
    EXPECT_EQ(classifyFloatTrap(0x1F80 | 0x01), FloatTrapKind::InvalidOperation);
    EXPECT_EQ(classifyFloatTrap(0x1F80 | 0x04), FloatTrapKind::DivideByZero);
    EXPECT_EQ(classifyFloatTrap(0x1F80 | 0x08), FloatTrapKind::Other);
    // A stale invalid flag (masked) does not hide an unmasked division by zero.
    EXPECT_EQ(classifyFloatTrap((0x1F80 & ~(1u << 9)) | 0x05), FloatTrapKind::DivideByZero);
    EXPECT_STREQ(floatTrapKindText(FloatTrapKind::InvalidOperation), "invalid (NaN)");
    EXPECT_STREQ(floatTrapKindText(FloatTrapKind::DivideByZero), "divide by zero");
    EXPECT_STREQ(floatTrapKindText(FloatTrapKind::Other), "float trap");
    EXPECT_EQ(maskAllFloatTraps(0x6005), 0x7F80u);  // rounding bits kept, flags cleared
}

TEST(FloatTrap, UnmaskedDivisionByZeroOnAThreadIsCaughtReportedAndMasked) {
    Recorded recorded;
    FloatTrapHandler& handler = FloatTrapHandler::processDefault();
    ASSERT_TRUE(handler.install(record, &recorded));
    const std::uint64_t before = handler.trapCount();

    float result = 0;
    std::uint32_t after = 0;
    std::thread t([&] {
        volatile float one = 1.0f, zero = 0.0f;
        unmaskFloatTraps(true, true);
        result = one / zero;  // traps, then runs again masked
        after = readMxcsr();
        volatile float again = one / zero;  // masked now: no second trap
        (void)again;
    });
    t.join();

    ASSERT_EQ(recorded.events.size(), 1u);
    EXPECT_EQ(recorded.events[0].kind, FloatTrapKind::DivideByZero);
    EXPECT_EQ(recorded.events[0].mxcsr & (1u << 9), 0u);  // it was unmasked when it fired
    EXPECT_NE(recorded.events[0].hostPc, nullptr);
    EXPECT_TRUE(std::isinf(result));
    EXPECT_EQ(after & 0x1F80u, 0x1F80u);  // everything masked on that thread afterwards
    EXPECT_EQ(handler.trapCount(), before + 1);

    // The invalid-operation trap reports its own kind.
    std::thread u([&] {
        volatile float zero = 0.0f;
        unmaskFloatTraps(true, false);
        result = zero / zero;
    });
    u.join();
    ASSERT_EQ(recorded.events.size(), 2u);
    EXPECT_EQ(recorded.events[1].kind, FloatTrapKind::InvalidOperation);
    EXPECT_TRUE(std::isnan(result));
    handler.uninstall();
    EXPECT_FALSE(handler.installed());
}

// A real division, trapped by the processor: UBSan must not catch it first.
__attribute__((noinline, no_sanitize("integer-divide-by-zero"))) int divide(int a, int b) {
    volatile int x = a, y = b;
    return x / y;
}

// The handler passes a trap it does not own to the one before it: the
// default action, which kills the process, or under AddressSanitizer its own
// handler, which reports the FPE and exits (or aborts, as abort_on_error asks).
bool diedOfTheDivision(int status) {
#if defined(__SANITIZE_ADDRESS__)
    return (WIFEXITED(status) && WEXITSTATUS(status) == 1) || (WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
#else
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGFPE;
#endif
}

TEST(FloatTrapDeathTest, IntegerDivisionByZeroIsNotSwallowed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#if defined(__SANITIZE_ADDRESS__)
    const char* said = "AddressSanitizer: FPE";
#else
    const char* said = "";
#endif
    EXPECT_EXIT(
        {
            Recorded recorded;
            FloatTrapHandler::processDefault().install(record, &recorded);
            volatile int zero = 0;
            std::printf("%d\n", divide(1, zero));
        },
        diedOfTheDivision, said);
}

}  // namespace
}  // namespace kiln::platform
