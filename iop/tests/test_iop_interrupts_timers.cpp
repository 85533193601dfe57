// intrman, timrman and vblank handlers, driven directly.
#include <gtest/gtest.h>

#include "fake_iop_host.h"
#include "iop_call_context.h"
#include "iop_emulator_impl.h"
#include "kiln/iop/detail/iop_vblank.h"

namespace kiln::iop::detail {
namespace {

using kiln::iop::testing::FakeIopHost;

// Calls the handlers as the guest's imports would, with arguments in a register context and the
// result read back from v0. The timers are a separate state beside the emulator, and their clock
// is the now member, which the tests move by hand.
class Handlers : public ::testing::Test {
protected:
    Handlers() : emulator(host), memory(emulator.memory()) {}

    static IopCpuContext context(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t gp) {
        return testing::callContext({a0, a1, a2, a3}, gp);
    }
    int32_t intrman(uint32_t function, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0,
                    uint32_t gp = 0) {
        IopCpuContext c = context(a0, a1, a2, a3, gp);
        // The boolean says whether the function number is known at all; the guest's own result or
        // error code is in v0.
        EXPECT_TRUE(emulator.interrupts().intrmanHle(function, c, emulator)) << function;
        return static_cast<int32_t>(c.gpr[kRegV0]);
    }
    int32_t timrman(uint32_t function, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0,
                    uint32_t gp = 0) {
        IopCpuContext c = context(a0, a1, a2, a3, gp);
        EXPECT_TRUE(timers.timrmanHle(function, c, now)) << function;
        return static_cast<int32_t>(c.gpr[kRegV0]);
    }
    static uint32_t id(size_t counter) { return IopTimerState::timerId(counter); }

    // The order of these members matters: the emulator is built on the host, and memory refers
    // into the emulator.
    FakeIopHost host;
    IopEmulator::Impl emulator;
    IopMemory& memory;
    IopTimerState timers;
    // Not 0, so that a time counted from the start of a timer cannot pass for an absolute one.
    uint64_t now = 100;
};

TEST_F(Handlers, IntrmanKeepsHandlersEnablesAndTheCpuFlag) {
    EXPECT_EQ(intrman(4, 9, 1, 0x2000, 0x55, 0x8000), 0);
    const IopInterruptHandler* handler = emulator.interrupts().handler(9);
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->handler, 0x2000u);
    EXPECT_EQ(handler->argument, 0x55u);
    EXPECT_EQ(handler->gp, 0x8000u) << "the caller's gp";
    EXPECT_EQ(intrman(6, 9), 0);
    // Interrupt 36 is enabled without a bit in the mask register, which stays at 0x200 for
    // interrupt 9.
    EXPECT_EQ(intrman(6, 36), 0);
    EXPECT_EQ(memory.read32(kIopInterruptMask), 1u << 9) << "only interrupts below 32 have a mask bit";
    EXPECT_TRUE(emulator.interrupts().isEnabled(36));
    EXPECT_EQ(intrman(7, 9, 0x9000), 0);
    EXPECT_EQ(memory.read32(0x9000), 9u) << "DisableIntr writes the interrupt number";
    EXPECT_EQ(memory.read32(kIopInterruptMask), 0u);
    EXPECT_FALSE(emulator.interrupts().isEnabled(9));
    EXPECT_EQ(intrman(5, 9), 0);
    EXPECT_EQ(emulator.interrupts().handler(9), nullptr);

    // Function 9 turns interrupts on and 8 turns them off, so the first suspend below saves 1.
    EXPECT_EQ(intrman(9), 0);
    EXPECT_EQ(intrman(17, 0x9004), 0);
    EXPECT_EQ(memory.read32(0x9004), 1u) << "CpuSuspendIntr saves the state before it";
    EXPECT_FALSE(emulator.interrupts().interruptsEnabled());
    // A nested suspend saves 0, because interrupts are already off. Restoring that 0 leaves them
    // off, so an inner section does not end the outer one early.
    EXPECT_EQ(intrman(17, 0x9008), 0);
    EXPECT_EQ(memory.read32(0x9008), 0u);
    EXPECT_EQ(intrman(18, 1), 0);
    EXPECT_TRUE(emulator.interrupts().interruptsEnabled());
    EXPECT_EQ(intrman(18, 0), 0);
    EXPECT_FALSE(emulator.interrupts().interruptsEnabled());
    EXPECT_EQ(intrman(9), 0);
    EXPECT_EQ(intrman(8), 0);
    EXPECT_EQ(memory.read32(kIopInterruptControl), 0u);

    // These functions are accepted and answer 0 without doing anything checked here. The next
    // group is refused with false, which is a different outcome.
    for (uint32_t quiet : {3u, 15u, 16u, 23u, 24u, 25u, 28u, 30u}) EXPECT_EQ(intrman(quiet, 5), 0) << quiet;
    for (uint32_t unhandled : {0u, 2u, 10u, 13u, 19u, 22u, 26u, 27u, 29u, 31u}) {
        IopCpuContext c = context(0, 0, 0, 0, 0);
        EXPECT_FALSE(emulator.interrupts().intrmanHle(unhandled, c, emulator)) << unhandled;
    }
}

TEST_F(Handlers, InterruptsReachOnlyEnabledHandlers) {
    // The handler stores its argument at 0x9000 and answers 1.
    const uint32_t code[] = {0x3C080000, 0x35089000, 0xAD040000, 0x03E00008, 0x24020001};
    // The routine has to be in RAM before anything dispatches to it, and it serves twice: as
    // interrupt handler and as the function for CpuInvokeInKmode.
    memory.writeBlock(0x2000, code, sizeof code);
    EXPECT_FALSE(emulator.interrupts().dispatchInterrupt(40, emulator)) << "no handler";
    intrman(4, 40, 0, 0x2000, 0x77);
    EXPECT_FALSE(emulator.interrupts().dispatchInterrupt(40, emulator)) << "not enabled";
    intrman(6, 40);
    EXPECT_TRUE(emulator.interrupts().dispatchInterrupt(40, emulator));
    EXPECT_EQ(memory.read32(0x9000), 0x77u);
    // Enabled and registered, yet still refused, so address 0 counts as no handler.
    intrman(4, 41, 0, 0, 0);
    intrman(6, 41);
    EXPECT_FALSE(emulator.interrupts().dispatchInterrupt(41, emulator)) << "a handler at address 0";

    EXPECT_EQ(intrman(14, 0x2000, 0x99), 1) << "CpuInvokeInKmode answers the function's result";
    EXPECT_EQ(memory.read32(0x9000), 0x99u);
    EXPECT_EQ(intrman(14, 0, 0x99), 0);
}

TEST_F(Handlers, HardTimersAreAllocatedByFixedOrderAndFit) {
    struct Case {
        uint32_t source, size, prescale;
        int32_t expected;
    };
    const Case cases[] = {
        {1, 16, 1, static_cast<int32_t>(id(2))},  // counter 2 is tried first
        {1, 16, 1, static_cast<int32_t>(id(0))},
        {1, 16, 1, static_cast<int32_t>(id(1))},
        {1, 16, 1, kTimerNoCounter},
        {1, 32, 256, static_cast<int32_t>(id(5))},
        {1, 32, 257, kTimerNoCounter},           // beyond every maximum
        {4, 32, 1, static_cast<int32_t>(id(3))},  // the horizontal line: counter 3 of the 32-bit ones
        {1, 32, 1, static_cast<int32_t>(id(4))},
        {2, 16, 1, kTimerNoCounter},  // counter 0 had the pixel clock, and it is taken
    };
    // The rows share one timer state and build on each other: the fourth fails only because the
    // first three took the 16-bit counters. Changing their order changes the expected ids.
    for (const Case& c : cases) EXPECT_EQ(timrman(4, c.source, c.size, c.prescale), c.expected) << c.source;
    // The tag in the top four bits is one more than the counter's number, above the register
    // address shifted right by four. Counter 2 gives 0x3BF80112.
    EXPECT_EQ(id(2), (3u << 28) | (0xBF801120u >> 4));
    EXPECT_EQ(timers.counter(5).prescale, 256u);
    EXPECT_EQ(timers.counter(3).source, 4u);

    EXPECT_EQ(timrman(6, id(0)), 0);
    EXPECT_EQ(timrman(4, 2, 16, 1), static_cast<int32_t>(id(0))) << "freed, it fits the pixel clock";
    // An id is valid only when tag and address belong together: these have no tag, a tag past the
    // last counter, or the tag of one counter with the address of another.
    for (uint32_t bad : {0u, 0x0BF80112u, 0x7BF80112u, (3u << 28) | 0x0BF80111u, (1u << 28) | (0xBF801110u >> 4)}) {
        EXPECT_EQ(timrman(10, bad), kTimerIllegalId) << std::hex << bad;
    }
    timrman(6, id(1));
    EXPECT_EQ(timrman(8, id(1)), kTimerIllegalId) << "a freed counter's id is no longer valid";
}

TEST_F(Handlers, SetupStartAndStopCheckTheCounterState) {
    // On a fresh state this yields counter 2, so the limits below are that counter's. A refused
    // setup leaves it not set up and not running.
    uint32_t t = static_cast<uint32_t>(timrman(4, 1, 16, 1));
    EXPECT_EQ(timrman(23, t), kTimerNotSetUp);
    EXPECT_EQ(timrman(22, t, 1, 2, 1), kTimerIllegalGateMode);
    EXPECT_EQ(timrman(22, t, 2, 0, 1), kTimerIllegalSource);
    EXPECT_EQ(timrman(22, t, 1, 0, 16), kTimerIllegalPrescale) << "counter 2 divides by 8 at most";
    EXPECT_EQ(timrman(22, t, 1, 0, 0), kTimerIllegalPrescale);
    // The same code also answers the reverse case further down, where a handler is set while the
    // counter runs.
    EXPECT_EQ(timrman(24, t), kTimerRunningState) << "not running";
    EXPECT_EQ(timrman(22, t, 1, 7, 8), 0);
    EXPECT_EQ(timrman(23, t), 0);
    // The top bit says that the counter runs, and the low bits repeat the gate mode 7 from the
    // setup.
    EXPECT_EQ(static_cast<uint32_t>(timrman(8, t)), 0x80000007u);
    EXPECT_EQ(timrman(22, t, 1, 0, 1), kTimerCounterBusy);
    EXPECT_EQ(timrman(23, t), kTimerCounterBusy);
    EXPECT_EQ(timrman(20, t, 5, 0x2000, 0), kTimerRunningState);
    EXPECT_EQ(timrman(21, t, 0x2000, 0), kTimerRunningState);
    now += 8 * 1000;
    EXPECT_EQ(timrman(10, t), 1000) << "prescale 8";
    EXPECT_EQ(timrman(24, t), 0);
    now += 8 * 1000;
    EXPECT_EQ(timrman(10, t), 1000) << "a stopped counter keeps its count";
    // Stopping clears the status completely, gate mode included, while the count stays readable.
    EXPECT_EQ(timrman(8, t), 0);
    EXPECT_EQ(timrman(16, t), 6) << "counter 2 raises interrupt 6";

    EXPECT_EQ(timrman(13, 3, 0x1F), 0);
    // Only the low four bits of the 0x1F are kept. Number 11 below reads the same slot, since 11
    // modulo 8 is 3.
    EXPECT_EQ(timrman(14, 3), 0xF);
    EXPECT_EQ(timrman(14, 11), 0xF) << "the number is taken modulo 8";
    EXPECT_EQ(timrman(14, 2), 0);
    for (uint32_t quiet : {3u, 15u, 18u}) EXPECT_EQ(timrman(quiet, t), 0) << quiet;
    for (uint32_t unhandled : {2u, 19u, 25u}) {
        IopCpuContext c = context(t, 0, 0, 0, 0);
        EXPECT_FALSE(timers.timrmanHle(unhandled, c, now)) << unhandled;
    }
}

TEST_F(Handlers, CountsAndEventsFollowTheTickRateOfTheSource) {
    struct Case {
        const char* what;
        uint32_t counter, source, prescale, compare;
        uint64_t firstEvent;  // cycles after the start
    };
    // The first event is compare * prescale source ticks after the start, converted to IOP cycles
    // and rounded up, because the count is not reached any earlier. A compare of 0 matches only
    // after the 16-bit count has wrapped.
    const Case cases[] = {
        {"system clock", 2, 1, 1, 1000, 1000},
        {"prescaled by 8", 2, 1, 8, 1000, 8000},
        {"horizontal lines", 1, 4, 1, 1, 2343},  // ceil(36,864,000 / 15,734)
        {"pixel clock", 0, 2, 1, 27, 74},         // ceil(27 * 36,864,000 / 13,500,000) = ceil(73.728)
        {"compare 0 waits a whole period", 2, 1, 1, 0, 65536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Frees the counters taken by the previous case, so that allocation starts from its first
        // choice again.
        timers.resetTimers();
        // Allocate until the wanted counter comes up.
        int32_t t = 0;
        // Counters that come up first are left allocated, which pushes the next request on to
        // another one. A failure is not positive and ends the loop.
        while ((t = timrman(4, c.source, 16, c.prescale)) > 0 && static_cast<uint32_t>(t) != id(c.counter)) {}
        ASSERT_EQ(static_cast<uint32_t>(t), id(c.counter));
        // Has to come before the start, because a running counter refuses a new handler.
        timrman(20, id(c.counter), c.compare, 0x2000, 0);
        ASSERT_EQ(timrman(22, id(c.counter), c.source, 0, c.prescale), 0);
        ASSERT_EQ(timrman(23, id(c.counter)), 0);
        EXPECT_EQ(timers.earliestTimerEvent(~uint64_t{0}), now + c.firstEvent);
        EXPECT_EQ(timers.earliestTimerEvent(now), now) << "the limit when it is earlier";
    }

    timers.resetTimers();
    uint32_t t = static_cast<uint32_t>(timrman(4, 1, 32, 1));
    ASSERT_EQ(t, id(5));
    // Only an overflow handler is set, so the event due is the wrap of the 32-bit count: from
    // 0xFFFFFF00 that is 0x100 ticks away.
    timrman(21, t, 0x2000, 0);
    timrman(22, t, 1, 0, 1);
    timrman(9, t, 0xFFFFFF00);
    EXPECT_EQ(timers.earliestTimerEvent(~uint64_t{0}), kNoTimerEvent) << "not running: no event";
    timrman(7, t, 0x100);
    EXPECT_EQ(timers.earliestTimerEvent(~uint64_t{0}), now + 0x100) << "SetTimerMode counts on from the value set";
    now += 0x80;
    EXPECT_EQ(static_cast<uint32_t>(timrman(10, t)), 0xFFFFFF80u);
    timrman(11, t, 0x40);
    EXPECT_EQ(timrman(12, t), 0x40);
    // Mode 0 stops the counter, so no event remains although its handler is still set.
    timrman(7, t, 0);
    EXPECT_EQ(timers.earliestTimerEvent(~uint64_t{0}), kNoTimerEvent);
}

TEST_F(Handlers, VblankWaitsDelayTheThreadToTheNextFrameEdge) {
    struct Case {
        uint64_t now;
        uint64_t start, end;
    };
    // Frames begin every 615014 cycles and the vblank ends 38438 cycles into each. An edge falling
    // exactly on now is already past: at 38438 the next end is 653452.
    const Case cases[] = {
        {0, 615014, 38438},
        {100, 615014, 38438},
        {38438, 615014, 615014 + 38438},
        {615014, 1230028, 615014 + 38438},
        {615014 * 3 + 38437, 615014 * 4, 615014 * 3 + 38438},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nextVblankStart(c.now), c.start) << c.now;
        EXPECT_EQ(nextVblankEnd(c.now), c.end) << c.now;
    }

    IopThreadManager& threads = emulator.threads();
    // Describes a thread in guest memory. Function 4 creates it and answers its id, and function 6
    // makes it ready to run.
    const uint32_t block[5] = {0, 0, 0x1000, 0x400, 10};
    memory.writeBlock(0x8000, block, sizeof block);
    IopCpuContext c = context(0x8000, 0, 0, 0, 0);
    threads.thbaseHle(4, c, 0);
    auto thread = static_cast<int32_t>(c.gpr[kRegV0]);
    c = context(static_cast<uint32_t>(thread), 0, 0, 0, 0);
    threads.thbaseHle(6, c, 0);
    for (uint32_t function : {4u, 5u, 6u, 7u}) {
        IopGuestThread* running = threads.pickNextThread(615014);
        ASSERT_NE(running, nullptr) << function;
        EXPECT_TRUE(vblankHle(function, running->context, 615014, threads));
        EXPECT_TRUE(running->context.yieldRequested);
        // The wait is asked for inside the slice but takes effect when the slice is finished, so
        // the wake time is read after this.
        threads.finishThreadSlice(*running, kIopThreadExitAddress);
        bool start = function == 4 || function == 6;
        EXPECT_EQ(threads.earliestThreadWake(~uint64_t{0}), start ? 1230028u : 615014u + 38438) << function;
        // Both wake times lie before cycle 2,000,000, so this runs the thread once more and leaves
        // it ready. Still waiting, it could not be picked at 615014 on the next round.
        threads.pickNextThread(2'000'000);
        threads.finishThreadSlice(*threads.current(), kIopThreadExitAddress);
    }
    c = context(0, 0, 0, 0, 0);
    EXPECT_TRUE(vblankHle(4, c, 10, threads));
    EXPECT_EQ(c.gpr[kRegV0], 0u);
    EXPECT_FALSE(c.yieldRequested) << "outside a slice nothing waits";
    // Function 8 is accepted and function 10 is not known.
    EXPECT_TRUE(vblankHle(8, c, 10, threads));
    EXPECT_FALSE(vblankHle(10, c, 10, threads));
}

}  // namespace
}  // namespace kiln::iop::detail
