// The emulator's run loop over hand-assembled guest code: thread slices,
// idle skipping, timed interrupts, timer handlers and deferred calls, their
// hold while the guest has interrupts disabled, and guest-call stacks.
#include <gtest/gtest.h>

#include "fake_iop_host.h"
#include "iop_call_context.h"
#include "iop_emulator_impl.h"
#include "iop_guest_code.h"
#include "iop_guest_tables.h"

namespace kiln::iop::detail::testing {
namespace {

using kiln::iop::testing::FakeIopHost;

constexpr uint32_t kData = 0x6000;  // result words of the guest code
// The five-word thread description that startThread fills in for the create call.
constexpr uint32_t kBlock = 0x7000;

// Runs guest code in a whole emulator over a fake host. Guest code reaches the kernel libraries by
// calling the stub addresses, while the thbase, intrman and timrman helpers make the same library
// calls straight from the test, mainly for setup.
class RunLoop : public ::testing::Test {
protected:
    RunLoop() : emulator(host), stubs(emulator.memory(), 0x3000) {
        // The number is the function's index in its library, the same numbering the helpers below
        // take as their first argument.
        sleepThread = stubs.stub("thbase", 24);
        getSystemTime = stubs.stub("thbase", 34);
        delayThread = stubs.stub("thbase", 33);
        suspendIntr = stubs.stub("intrman", 17);
        resumeIntr = stubs.stub("intrman", 18);
        invokeInKmode = stubs.stub("intrman", 14);
        waitSema = stubs.stub("thsemap", 8);
    }

    IopMemory& memory() { return emulator.memory(); }
    uint32_t word(uint32_t index) { return memory().read32(kData + 4 * index); }

    // Builds a context with the arguments in place, runs the library function at the current cycle
    // and returns v0. The expectation fails if the library does not know the function number.
    uint32_t thbase(uint32_t function, uint32_t a0 = 0, uint32_t a1 = 0) {
        IopCpuContext context = callContext({a0, a1});
        EXPECT_TRUE(emulator.threads().thbaseHle(function, context, emulator.cycles()));
        return context.gpr[kRegV0];
    }
    uint32_t intrman(uint32_t function, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
        IopCpuContext context = callContext({a0, a1, a2, a3});
        EXPECT_TRUE(emulator.interrupts().intrmanHle(function, context, emulator));
        return context.gpr[kRegV0];
    }
    uint32_t timrman(uint32_t function, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
        IopCpuContext context = callContext({a0, a1, a2, a3});
        EXPECT_TRUE(emulator.timers().timrmanHle(function, context, emulator.cycles()));
        return context.gpr[kRegV0];
    }
    int32_t startThread(const GuestCode& code, uint32_t priority) {
        code.writeTo(memory());
        // The third word is the entry point, then come the stack size and the priority.
        const uint32_t block[5] = {0, 0, code.base(), 0x800, priority};
        for (uint32_t i = 0; i < 5; ++i) memory().write32(kBlock + 4 * i, block[i]);
        // Function 4 creates the thread and function 6 starts it. The thread runs no code until
        // the next emulator.run.
        auto id = static_cast<int32_t>(thbase(4, kBlock));
        EXPECT_GT(id, 0);
        EXPECT_EQ(thbase(6, static_cast<uint32_t>(id)), 0u);
        return id;
    }
    // An interrupt handler that stores the word at kData + 4 * copied into
    // kData + 4 * into, then the system time into the next two words.
    uint32_t recordingHandler(uint32_t at, uint32_t copied, uint32_t into) {
        GuestCode handler(at);
        // The call to the system time stub overwrites ra, so the handler must save it to find its
        // way back.
        handler << ADDIU(sp, sp, -8) << SW(ra, 4, sp);
        // The NOP after LW fills the load delay slot; t2 is not valid in the instruction right
        // after the load.
        handler.li(t1, kData) << LW(t2, static_cast<int32_t>(4 * copied), t1) << NOP
                              << SW(t2, static_cast<int32_t>(4 * into), t1);
        // a0 points at the two words that receive the 64-bit time, low word first.
        handler << ADDIU(a0, t1, static_cast<int32_t>(4 * (into + 1)));
        handler.call(getSystemTime);
        // The ADDIU sits in the delay slot of JR, so the stack is restored before the caller
        // resumes.
        handler << LW(ra, 4, sp) << NOP << JR(ra) << ADDIU(sp, sp, 8);
        return handler.writeTo(memory());
    }

    // Members are built in this order, and it matters: the emulator takes the host, and the stub
    // area writes into the emulator's memory.
    FakeIopHost host;
    IopEmulator::Impl emulator;
    StubArea stubs;
    uint32_t sleepThread, getSystemTime, delayThread, suspendIntr, resumeIntr, invokeInKmode, waitSema;
};

TEST_F(RunLoop, IdleTimeIsSkippedToTheNextWakeUp) {
    // With no thread to run, the clock still advances by the full amount asked for and no
    // instruction is executed.
    emulator.run(1000);
    EXPECT_EQ(emulator.cycles(), 1000u);
    EXPECT_EQ(emulator.instructions(), 0u);

    // Wakes every millisecond (36,864 cycles), counts, and waits again.
    GuestCode ticker(0x1000);
    ticker.li(s0, kData);
    uint32_t loop = ticker.here();
    ticker.increment(s0).li(a0, 1000).call(delayThread).branchTo(loop);
    startThread(ticker, 10);
    // The spare 1000 cycles cover the loop's own instructions, which push each wake-up slightly
    // past a whole millisecond; without them the fifth could fall outside the run.
    emulator.run(36864 * 5 + 1000);
    EXPECT_EQ(word(0), 6u) << "at once, then after each of five delays";
    EXPECT_EQ(emulator.cycles(), 1000u + 36864 * 5 + 1000);
    EXPECT_LT(emulator.instructions(), 100u) << "the waits were skipped, not stepped";
}

TEST_F(RunLoop, EqualPrioritiesDoNotTakeTurns) {
    GuestCode first(0x1000);
    first.li(s0, kData);
    uint32_t loop = first.here();
    // The first thread sleeps once its count reaches 2000, while the second never gives up the
    // processor.
    first.increment(s0) << LW(t1, 0, s0) << NOP << SLTI(t1, t1, 2000);
    first.branchIf(BNE, t1, zero, loop).call(sleepThread).branchTo(loop);
    GuestCode second(0x1400);
    second.li(s0, kData + 4);
    loop = second.here();
    second.increment(s0).branchTo(loop);
    int32_t firstId = startThread(first, 10);
    int32_t secondId = startThread(second, 10);

    // A round of the first loop takes at least five instructions, so 2000 rounds do not fit into
    // 5000 cycles but do fit into the 25,000 of both runs.
    emulator.run(5000);
    EXPECT_LT(word(0), 2000u);
    EXPECT_EQ(word(1), 0u) << "the lower id ran every slice";
    emulator.run(20000);
    EXPECT_EQ(word(0), 2000u);
    EXPECT_GT(word(1), 0u) << "the second ran once the first slept";
    EXPECT_EQ(emulator.threads().findThread(firstId)->state, kThreadSleeping);
    EXPECT_EQ(emulator.threads().findThread(secondId)->state, kThreadReady);
}

TEST_F(RunLoop, ASoundDmaCompletionRaisesItsInterruptThroughTheTimedInterrupts) {
    // Copies the loop count in word 0 to word 1 and leaves the time of delivery in words 2 and 3.
    recordingHandler(0x2000, 0, 1);
    // Function 4 registers the handler for interrupt 40, the one channel 7 raises, and function 6
    // enables it.
    intrman(4, 40, 0, 0x2000, 0);
    intrman(6, 40);
    EXPECT_EQ(memory().read32(kIopInterruptMask), 0u) << "40 lies beyond I_MASK's 32 bits";
    // A guest call that starts channel 7 and then counts 200 times.
    GuestCode code(0x1000);
    // 0xBF801508 is the channel's control register seen through KSEG1. Its block register is left
    // at 0, which gives the shortest delay, 64 cycles.
    code.li(s0, kData).li(t1, 0x01000000).li(t2, 0xBF801508) << SW(t1, 0, t2);
    uint32_t loop = code.here();
    code.increment(s0) << LW(t1, 0, s0) << NOP << SLTI(t1, t1, 200);
    code.branchIf(BNE, t1, zero, loop) << JR(ra) << NOP;
    code.writeTo(memory());
    emulator.run(100);
    uint64_t start = emulator.cycles();
    emulator.runGuestCall(0x1000, 0, 0, 0, 0, 0, 10000);
    EXPECT_EQ(word(0), 200u);
    uint64_t delivered = word(2) | (uint64_t{word(3)} << 32);
    // The 5 allows for the instructions that lead up to the store. The upper bound of 30 also
    // leaves room for the handler's own instructions before it reads the clock.
    EXPECT_GE(delivered, start + 64 + 5) << "at least 64 cycles after the store";
    EXPECT_LT(delivered, start + 64 + 30) << "and soon after";
    EXPECT_GT(word(1), 0u);
    EXPECT_LT(word(1), 200u) << "inside the call's loop";
    EXPECT_TRUE(emulator.timedInterrupts().empty());

    // A disabled interrupt's completion is dropped, not kept for later.
    intrman(7, 40, 0);
    // The count must go back to 0, or the loop would leave after one round and not be running when
    // the completion falls due.
    memory().write32(kData, 0);
    // The loop never counts past 200, so this marker survives only if the handler does not run.
    memory().write32(kData + 4, 0xAAAA);
    emulator.runGuestCall(0x1000, 0, 0, 0, 0, 0, 10000);
    emulator.run(1000);
    EXPECT_EQ(word(1), 0xAAAAu);
    EXPECT_TRUE(emulator.timedInterrupts().empty());
}

TEST_F(RunLoop, ABlockingCallInANestedCallEndsOnlyTheNestedCall) {
    // The handler records the thread's count, sleeps, then would mark word 2.
    GuestCode handler(0x2000);
    handler << ADDIU(sp, sp, -8) << SW(ra, 4, sp);
    handler.li(t1, kData) << LW(t2, 0, t1) << NOP << SW(t2, 4, t1);
    // A nested call cannot be parked and resumed later, so blocking ends it here and the
    // instructions after this call are not reached.
    handler.call(sleepThread);
    handler.li(t1, kData) << ORI(t2, zero, 1) << SW(t2, 8, t1);
    handler << LW(ra, 4, sp) << NOP << JR(ra) << ADDIU(sp, sp, 8);
    handler.writeTo(memory());
    intrman(4, 40, 0, 0x2000, 0);
    intrman(6, 40);

    GuestCode thread(0x1000);
    // Starting channel 7 makes the handler interrupt this thread's own slice 64 cycles later.
    thread.li(s0, kData).li(t1, 0x01000000).li(t2, 0xBF801508) << SW(t1, 0, t2);
    uint32_t loop = thread.here();
    thread.increment(s0).branchTo(loop);
    int32_t id = startThread(thread, 10);

    emulator.run(200);
    // The sleep lands on the interrupted thread, but takes effect only when its slice ends.
    EXPECT_EQ(emulator.threads().findThread(id)->state, kThreadSleeping);
    EXPECT_EQ(word(2), 0u) << "the handler's call ended at its SleepThread";
    EXPECT_GT(word(1), 0u);
    EXPECT_GT(word(0), word(1)) << "the thread ran on to the end of its slice";
    uint32_t counted = word(0);
    emulator.run(5000);
    EXPECT_EQ(word(0), counted) << "and then slept";
    // Function 25 wakes the thread, which goes on counting from where it stopped.
    thbase(25, static_cast<uint32_t>(id));
    emulator.run(200);
    EXPECT_GT(word(0), counted);
}

// Interrupts disabled around a loop of 300: each kind of event falls due
// inside the loop and must reach its handler only after CpuResumeIntr.
TEST_F(RunLoop, EventsWaitWhileTheGuestHasInterruptsDisabled) {
    enum Kind { kTimedInterrupt, kDeferredCall, kTimerCompare };
    for (Kind kind : {kTimedInterrupt, kDeferredCall, kTimerCompare}) {
        SCOPED_TRACE(kind);
        // The loop below counts up from zeroed memory, so each kind starts from a reset. The stubs
        // are then written again and the fixture's addresses replaced, because recordingHandler
        // calls through getSystemTime.
        emulator.reset();
        StubArea fresh(memory(), 0x3000);
        suspendIntr = fresh.stub("intrman", 17);
        resumeIntr = fresh.stub("intrman", 18);
        getSystemTime = fresh.stub("thbase", 34);
        uint32_t handler = recordingHandler(0x2000, 0, 1);

        GuestCode thread(0x1000);
        // CpuSuspendIntr stores the previous state at kData + 16, word 4, which is clear of words
        // 1 to 3 that the handler writes.
        thread.li(s0, kData).li(a0, kData + 16).call(suspendIntr);
        // The start bit for channel 4 is set with interrupts already disabled, so its completion
        // at 64 cycles falls inside the loop.
        if (kind == kTimedInterrupt) thread.li(t1, 0x01000000).li(t2, 0xBF8010C8) << SW(t1, 0, t2);
        uint32_t loop = thread.here();
        thread.increment(s0) << LW(t1, 0, s0) << NOP << SLTI(t1, t1, 300);
        thread.branchIf(BNE, t1, zero, loop);
        // CpuResumeIntr takes the saved state by value, so it is loaded back from word 4 first.
        thread.li(t1, kData) << LW(a0, 16, t1) << NOP;
        thread.call(resumeIntr);
        // Spinning here keeps the thread busy and the count at 300. A handler that ran inside the
        // loop would have copied a smaller number.
        uint32_t spin = thread.here();
        thread.branchTo(spin);

        if (kind == kTimedInterrupt) {
            intrman(4, 36, 0, handler, 0);
            intrman(6, 36);
        } else if (kind == kDeferredCall) {
            emulator.scheduleDeferredCall(50, {handler, 0, 0});
        } else {
            // Function 4 allocates a counter, 20 sets the compare value 50 with its handler, 22
            // sets the counter up and 23 starts it.
            uint32_t timer = timrman(4, 1, 16, 1);
            EXPECT_EQ(timrman(20, timer, 50, handler, 0), 0u);
            EXPECT_EQ(timrman(22, timer, 1, 0, 1), 0u);
            EXPECT_EQ(timrman(23, timer), 0u);
        }
        startThread(thread, 10);
        emulator.run(3000);
        EXPECT_EQ(memory().read32(kData + 16), 1u) << "CpuSuspendIntr saved the enabled state";
        EXPECT_EQ(word(1), 300u) << "delivered once the loop was over, not dropped";
        EXPECT_EQ(memory().interruptControl(), 1u);
    }
}

TEST_F(RunLoop, ADeferredCallRunsOnceAtItsCycleWithItsArgument) {
    GuestCode callback(0x2000);
    // Word 0 takes a0, word 1 gp, word 2 counts the calls and word 3 onward receives the time.
    callback.li(t1, kData) << SW(a0, 0, t1) << SW(gp, 4, t1) << LW(t2, 8, t1) << NOP << ADDIU(t2, t2, 1)
                           << SW(t2, 8, t1) << ADDIU(sp, sp, -8) << SW(ra, 4, sp) << ADDIU(a0, t1, 12);
    callback.call(getSystemTime);
    callback << LW(ra, 4, sp) << NOP << JR(ra) << ADDIU(sp, sp, 8);
    callback.writeTo(memory());
    emulator.run(10);
    // The clock stands at 10, so the call is due at cycle 138. The fields are function, gp and
    // argument, as words 0 and 1 confirm.
    emulator.scheduleDeferredCall(emulator.cycles() + 128, {0x2000, 0x4444, 1});
    emulator.scheduleDeferredCall(emulator.cycles() + 50, {0, 0x4444, 2});  // no function: dropped
    // This ends at cycle 110, past the empty call due at 60 but short of 138, so one call is left.
    emulator.run(100);
    EXPECT_EQ(word(2), 0u);
    EXPECT_EQ(emulator.deferredCallCount(), 1u);
    emulator.run(1000);
    EXPECT_EQ(word(2), 1u);
    EXPECT_EQ(word(0), 1u) << "a0";
    EXPECT_EQ(word(1), 0x4444u) << "gp";
    EXPECT_GE(word(3), 138u);
    EXPECT_LT(word(3), 160u) << "a dozen instructions into the callback";
    EXPECT_EQ(emulator.deferredCallCount(), 0u);
}

TEST_F(RunLoop, TimerHandlersFireAtTheirCompareAndTheirAnswerRearmsThem) {
    // Answers 500 at its first call and 0 at its second; logs the time of each.
    GuestCode handler(0x2000);
    // t2 holds the number of earlier calls, and the time goes to kData + 8 + 8 * t2: words 2 and 3
    // for the first call, words 4 and 5 for the second.
    handler << ADDIU(sp, sp, -8) << SW(ra, 4, sp);
    handler.li(t1, kData) << LW(t2, 0, t1) << NOP << ADDIU(t3, t2, 1) << SW(t3, 0, t1) << SLL(t2, t2, 3)
                          << ADDU(a0, t1, t2) << ADDIU(a0, a0, 8);
    handler.call(getSystemTime);
    // Picks the answer without a branch. At count 1 the SLTI gives 1, negating it sets all bits,
    // and the mask leaves 500; at count 2 it gives 0, and so does the mask.
    handler.li(t1, kData) << LW(t2, 0, t1) << NOP << SLTI(t2, t2, 2) << SUB(v0, zero, t2) << ANDI(v0, v0, 500);
    handler << LW(ra, 4, sp) << NOP << JR(ra) << ADDIU(sp, sp, 8);
    handler.writeTo(memory());

    emulator.run(777);
    uint32_t timer = timrman(4, 1, 16, 1);
    // The id carries the counter's register address shifted right by 4 below a tag in the top
    // bits: 0x0BF80112 with 3 << 28 is 0x3BF80112.
    EXPECT_EQ(timer, (3u << 28) | (0xBF801120 >> 4)) << "counter 2 first";
    EXPECT_EQ(timrman(20, timer, 1000, 0x2000, 0), 0u);
    EXPECT_EQ(timrman(22, timer, 1, 0, 1), 0u);
    EXPECT_EQ(timrman(23, timer), 0u);
    emulator.run(5000);
    EXPECT_EQ(word(0), 2u);
    uint64_t first = word(2) | (uint64_t{word(3)} << 32);
    uint64_t second = word(4) | (uint64_t{word(5)} << 32);
    // The counter started at cycle 777 with compare 1000, so the first call is due at 1777. The
    // answer 500 moves the compare to 1500, due at 2277. The 20 spare cycles cover the handler's
    // instructions before it reads the clock.
    EXPECT_GE(first, 777u + 1000);
    EXPECT_LT(first, 777u + 1000 + 20);
    EXPECT_GE(second, 777u + 1500);
    EXPECT_LT(second, 777u + 1500 + 20);
    EXPECT_FALSE(emulator.timers().counter(2).running) << "the handler's 0 stopped it";
}

TEST_F(RunLoop, GuestCallsNestedDeeplyKeepTheirStacksAboveTheHeap) {
    // f(depth): records its sp at kData + 4 * depth, then calls itself one
    // level deeper through CpuInvokeInKmode until a call is refused.
    GuestCode f(0x1000);
    f.li(t1, kData) << SLL(t2, a0, 2) << ADDU(t1, t1, t2) << SW(sp, 0, t1);
    // s0 keeps this level's depth and belongs to the caller, so it is saved along with ra.
    f << ADDIU(sp, sp, -16) << SW(ra, 12, sp) << SW(s0, 8, sp) << ADDU(s0, a0, zero);
    // CpuInvokeInKmode takes the function in a0 and passes a1 on as its first argument, so the
    // next level sees depth + 1.
    f.li(a0, 0x1000) << ADDIU(a1, s0, 1);
    f.call(invokeInKmode);
    f << LW(ra, 12, sp) << LW(s0, 8, sp) << NOP << JR(ra) << ADDIU(sp, sp, 16);
    f.writeTo(memory());

    emulator.runGuestCall(0x1000, 0, 0, 0, 0, 0, 1'000'000);
    for (uint32_t depth = 0; depth < 7; ++depth) {
        // Depth 0 starts at 0x1FFEE0 and depth 6 at 0x1F3EE0.
        EXPECT_EQ(word(depth), 0x1FFEE0u - depth * 0x2000) << "8 KiB per level, depth " << depth;
    }
    EXPECT_EQ(word(7), 0x1F1EE0u) << "the first deep call starts below depth 6's stack";
    // Another 8 KiB step would give 0x1EFEE0, below the heap's end at 0x1F0000, so from here each
    // level is placed just under its caller: 16 bytes for the caller's frame, 64 more, then
    // rounded down to 16, which gives 0x1F1E90.
    EXPECT_EQ(word(8), ((0x1F1EE0u - 16) - 64) & ~0xFu) << "then a frame below its caller";
    uint32_t depth = 8;
    // Levels that never ran left their word at 0, so this finds the deepest one while checking
    // that each stack starts below the one before.
    while (word(depth + 1) != 0) {
        EXPECT_LT(word(depth + 1), word(depth));
        ++depth;
    }
    EXPECT_GE(word(depth), kIopHeapEnd + 0x200) << "no stack reaches into the heap";
    EXPECT_EQ(host.countLogLines("[IOP] guest call to 0x1000 refused: no stack left at depth " +
                                 std::to_string(depth + 1)),
              1u);
    // The refusal is reported once and not repeated as the levels unwind, and no guest context is
    // left current.
    EXPECT_EQ(host.logLines().size(), 1u);
    EXPECT_EQ(emulator.currentContext(), nullptr);
}

}  // namespace
}  // namespace kiln::iop::detail::testing
