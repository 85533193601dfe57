// The thread manager's handlers (thbase, thsemap, thevent) and its scheduling
// choices, driven directly: a "slice" here is pickNextThread, calls made with
// the picked thread's context, then finishThreadSlice.
#include <gtest/gtest.h>

#include "kiln/iop/detail/iop_memory.h"
#include "kiln/iop/detail/iop_thread_manager.h"

namespace kiln::iop::detail {
namespace {

// Stands in for the return address of a thread's start function: StartThread must put this very
// value in ra, and finishThreadSlice gets it to tell a thread that has returned from one that is
// merely out of its slice.
constexpr uint32_t kExit = 0x1FFFFF00;
constexpr uint32_t kBlock = 0x8000;   // creation and status blocks
constexpr uint32_t kResult = 0x9000;  // result words

// Each library numbers its functions on its own, so a number means nothing without the library: 10
// terminates a thread in thbase, waits on a flag in thevent, and is not handled at all in thsemap.
enum Library { kThbase, kThsemap, kThevent };

// Drives the manager without a CPU: tests change registers by hand where guest code would have
// run. Calls made through a picked thread's context act as that thread and may block it; calls
// through `outside` come from no thread, so a wait there has to answer at once.
class ThreadManagerTest : public ::testing::Test {
protected:
    // Passes arguments and takes the result through guest registers, as a guest call would. All
    // four argument registers are overwritten, so an argument left out reaches the handler as 0,
    // not as a leftover of the previous call.
    int32_t call(Library library, uint32_t function, IopCpuContext& context, uint32_t a0 = 0, uint32_t a1 = 0,
                 uint32_t a2 = 0, uint32_t a3 = 0) {
        context.gpr[kRegA0] = a0;
        context.gpr[kRegA1] = a1;
        context.gpr[kRegA2] = a2;
        context.gpr[kRegA3] = a3;
        // A handler that forgets to write its result leaves this pattern, which matches none of
        // the small ids, counts and zeroes the tests expect.
        context.gpr[kRegV0] = 0xDEADBEEF;
        bool handled = false;
        switch (library) {
        case kThbase: handled = threads.thbaseHle(function, context, now); break;
        case kThsemap: handled = threads.thsemapHle(function, context); break;
        case kThevent: handled = threads.theventHle(function, context); break;
        }
        // The handlers return false for a function number they do not know. Tests of unknown
        // numbers therefore call the handler directly, since going through here would fail them.
        EXPECT_TRUE(handled) << "function " << function;
        return static_cast<int32_t>(context.gpr[kRegV0]);
    }
    // From outside any thread slice (a start function, an RPC server).
    int32_t call(Library library, uint32_t function, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0,
                 uint32_t a3 = 0) {
        return call(library, function, outside, a0, a1, a2, a3);
    }

    int32_t createThread(uint32_t priority, uint32_t stackSize = 0x400, uint32_t entry = 0x2000) {
        // The creation block is five words: attr, option, entry address, stack size, priority. The
        // first two are arbitrary marks that later tests look for in the thread's record and
        // status block.
        const uint32_t block[5] = {0x02000000, 7, entry, stackSize, priority};
        for (uint32_t i = 0; i < 5; ++i) memory.write32(kBlock + 4 * i, block[i]);
        return call(kThbase, 4, kBlock);
    }
    int32_t startedThread(uint32_t priority) {
        int32_t id = createThread(priority);
        EXPECT_EQ(call(kThbase, 6, static_cast<uint32_t>(id), 0), 0);
        return id;
    }
    // 0xFF means there is no record with this id, which is how the tests recognise a deleted
    // thread.
    uint8_t state(int32_t id) const {
        const IopGuestThread* t = threads.findThread(id);
        return t == nullptr ? 0xFF : t->state;
    }
    // The initial count sits at offset 8 and the maximum at 12. The block shares its address with
    // the other creation helpers, so each creation overwrites the one before.
    int32_t createSemaphore(int32_t initial, int32_t max) {
        memory.write32(kBlock, 0);
        memory.write32(kBlock + 4, 0);
        memory.write32(kBlock + 8, static_cast<uint32_t>(initial));
        memory.write32(kBlock + 12, static_cast<uint32_t>(max));
        return call(kThsemap, 4, kBlock);
    }
    int32_t createEventFlag(uint32_t bits) {
        memory.write32(kBlock, 0);
        memory.write32(kBlock + 4, 0);
        memory.write32(kBlock + 8, bits);
        return call(kThevent, 4, kBlock);
    }
    // Picks the next thread, which must be `id`, and lets `body` run as its slice.
    template <typename Body>
    void slice(int32_t id, Body body) {
        // Picking is what makes a thread the running one, so the body must run between this call
        // and finishThreadSlice; otherwise calls with id 0 or calls that wait would find no
        // running thread.
        IopGuestThread* picked = threads.pickNextThread(now);
        // A failed ASSERT returns from this helper only: the body is skipped and the calling test
        // goes on, so its later expectations may fail as a consequence.
        ASSERT_NE(picked, nullptr);
        ASSERT_EQ(picked->id, id);
        body(picked->context);
        // Ending the slice settles the thread's state and may delete its record, so `picked` must
        // not be used after this line.
        threads.finishThreadSlice(*picked, kExit);
        EXPECT_EQ(threads.current(), nullptr);
    }

    // Must stay declared before `threads`, which is constructed from it: members are initialised
    // in declaration order and destroyed in reverse.
    IopMemory memory;
    IopThreadManager threads{memory};
    // Lives for the whole test, so registers that call() does not set, such as gp, keep what a
    // test puts there.
    IopCpuContext outside;
    // The clock in IOP cycles, handed to thbase calls and to pickNextThread. It moves only when a
    // test changes it, which makes wake times exact.
    uint64_t now = 1000;
};

TEST_F(ThreadManagerTest, CreateThreadClampsItsStackAndPriority) {
    struct Case {
        uint32_t stackSize, priority;
        uint32_t keptStack, keptPriority, blockBytes;
    };
    // Stack sizes are raised to at least 256 and priorities kept within 1 to 126. The allocation
    // is the kept size plus 64, rounded up to 16: 1000 + 64 = 1064 becomes 1072, while 256 + 64 =
    // 320 already fits.
    const Case cases[] = {
        {100, 0, 256, 1, 320},        // smallest stack, priority 0 means the highest
        {1000, 200, 1000, 126, 1072}, // lowest priority; the block is 64 bytes more, in 16s
        {0x800, 64, 0x800, 64, 0x840},
        {256, 0xFFFFFFFF, 256, 126, 320},  // unsigned compare
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stackSize);
        int32_t id = createThread(c.priority, c.stackSize);
        ASSERT_GT(id, 0);
        const IopGuestThread* t = threads.findThread(id);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->state, kThreadDormant);
        EXPECT_EQ(t->stackSize, c.keptStack);
        EXPECT_EQ(t->priority, c.keptPriority);
        EXPECT_EQ(t->initialPriority, c.keptPriority);
        EXPECT_EQ(t->attr, 0x02000000u);
        EXPECT_EQ(t->option, 7u);
        auto block = memory.findAllocation(t->stack);
        ASSERT_TRUE(block.has_value());
        EXPECT_EQ(block->address, t->stack);
        EXPECT_EQ(block->size, c.blockBytes);
    }

    // Leaves about 0x200 bytes of heap. A 0x1000 stack can't fit, but a request for 0x80 is raised
    // to 256 and needs 320 bytes, which does.
    ASSERT_NE(memory.allocate(memory.heapBytesLeft() - 0x200, 16), 0u);
    int32_t last = static_cast<int32_t>(std::size(cases));
    EXPECT_EQ(createThread(10, 0x1000), kIopNoMemory);
    // The four cases took ids 1 to 4 and the refused creation took 5, so this one gets 6. Only the
    // id is lost: the count below shows that no record stayed behind.
    EXPECT_EQ(createThread(10, 0x80), last + 2) << "the refused creation used up an id";
    EXPECT_EQ(threads.threadCount(), std::size(cases) + 1);
}

TEST_F(ThreadManagerTest, StartThreadPreparesAFreshContext) {
    int32_t id = createThread(10, 1000, 0x4000);
    ASSERT_EQ(threads.findThread(id)->stack, 0xA0000u);
    // StartThread copies gp from the context of its caller, here the one outside any thread. It
    // has to be set before the start call to be seen in the new thread.
    outside.gpr[kRegGp] = 0x8800;
    IopGuestThread* t = const_cast<IopGuestThread*>(threads.findThread(id));
    // Dirties a register that StartThread has no reason to set, to show that the whole context is
    // cleared and not just the registers with a starting value.
    t->context.gpr[9] = 0x55;
    EXPECT_EQ(call(kThbase, 6, static_cast<uint32_t>(id), 0x1234), 0);
    EXPECT_EQ(t->state, kThreadReady);
    EXPECT_EQ(t->context.pc, 0x4000u);
    // The stack starts at 0xA0000 and is 1000 (0x3E8) bytes long, so it ends at 0xA03E8; sp is
    // that end rounded down to a multiple of 16.
    EXPECT_EQ(t->context.gpr[kRegSp], 0xA03E0u);
    EXPECT_EQ(t->context.gpr[kRegRa], kExit);
    EXPECT_EQ(t->context.gpr[kRegGp], 0x8800u) << "the caller's gp";
    EXPECT_EQ(t->context.gpr[kRegA0], 0x1234u);
    EXPECT_EQ(t->context.gpr[kRegA1], 0u);
    EXPECT_EQ(t->context.gpr[9], 0u) << "nothing of an earlier run stays";
    // The thread is already ready from the first start. This second start is still accepted and
    // replaces both arguments, where function 6 passes one argument and leaves a1 at 0.
    EXPECT_EQ(call(kThbase, 7, static_cast<uint32_t>(id), 3, 0x9990), 0);
    EXPECT_EQ(t->context.gpr[kRegA0], 3u);
    EXPECT_EQ(t->context.gpr[kRegA1], 0x9990u);
    EXPECT_EQ(call(kThbase, 6, 99, 0), kIopNotFound);
    EXPECT_EQ(call(kThbase, 5, 99), kIopNotFound);
}

// Ids rise in creation order, so `first` beats `second` on its id alone. There is no turn-taking
// among equals: a thread that stays ready is picked again each time, and the others run only once
// it waits or drops in priority.
TEST_F(ThreadManagerTest, TheLowestPriorityValueRunsAndTheLowerIdAmongEquals) {
    int32_t background = startedThread(20);
    int32_t first = startedThread(10);
    int32_t second = startedThread(10);
    for (int round = 0; round < 3; ++round) {
        slice(first, [](IopCpuContext&) {});  // still running at its end: ready again
    }
    slice(first, [&](IopCpuContext& c) { EXPECT_EQ(call(kThbase, 16, c), 0) << "rotating only ends the slice"; });
    slice(first, [&](IopCpuContext& c) {
        EXPECT_EQ(call(kThbase, 20, c), first);
        EXPECT_EQ(call(kThbase, 24, c), 0);
        EXPECT_TRUE(c.yieldRequested);
    });
    EXPECT_EQ(state(first), kThreadSleeping);
    // `second` falls from 10 to 30 and `first` is asleep, which leaves `background` at 20 as the
    // best ready thread for the next slice.
    slice(second, [&](IopCpuContext& c) { EXPECT_EQ(call(kThbase, 14, c, 0, 30), 0) << "id 0: itself"; });
    slice(background, [](IopCpuContext&) {});
    EXPECT_EQ(call(kThbase, 25, static_cast<uint32_t>(first)), 0);
    slice(first, [](IopCpuContext&) {});
    EXPECT_EQ(call(kThbase, 20), 0) << "no thread runs outside a slice";
}

TEST_F(ThreadManagerTest, AThreadsStateAtTheEndOfItsSlice) {
    struct Case {
        const char* what;
        uint32_t function;  // thbase call made in the slice; 0 for none
        bool targetItself;
        bool returnToExit;  // the thread's code then returns to the exit address
        uint8_t expected;   // 0xFF: deleted
    };
    // Returning to the exit address ends a thread only if it is still running. In the last two
    // rows the call has already put it to sleep or into a delay, and that wait outlives the
    // return.
    const Case cases[] = {
        {"still running", 0, false, false, kThreadReady},
        {"its start function returned", 0, false, true, kThreadDormant},
        {"ExitThread", 8, false, false, kThreadDormant},
        {"ExitDeleteThread", 9, false, false, 0xFF},
        {"DeleteThread of itself", 5, true, false, 0xFF},
        {"TerminateThread of itself", 10, true, false, kThreadDormant},
        {"SuspendThread of itself", 29, true, false, kThreadSuspended},
        {"a tail-called SleepThread", 24, false, true, kThreadSleeping},
        {"a tail-called DelayThread", 33, false, true, kThreadDelayed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both are reset so that each case starts with an empty heap and no threads left from the
        // case before, which could otherwise be picked instead.
        threads.reset();
        memory.reset();
        int32_t id = startedThread(10);
        // Kept aside now because a deleted thread has no record to read it from after the slice.
        uint32_t stack = threads.findThread(id)->stack;
        slice(id, [&](IopCpuContext& context) {
            if (c.function != 0) {
                // For calls that do not name the thread, the argument is 100, which DelayThread
                // reads as microseconds; the sleep and exit calls take none.
                EXPECT_EQ(call(kThbase, c.function, context, c.targetItself ? static_cast<uint32_t>(id) : 100), 0);
                EXPECT_TRUE(context.yieldRequested) << "the slice ends at once";
                EXPECT_NE(threads.findThread(id), nullptr) << "the record lives until the slice ends";
            }
            if (c.returnToExit) context.pc = kExit;
        });
        EXPECT_EQ(state(id), c.expected);
        EXPECT_EQ(memory.findAllocation(stack).has_value(), c.expected != 0xFF) << "a deleted thread's stack is freed";
    }
}

// Follows the tail-called sleep to its end. The wake-up makes the thread ready with its pc still
// at the exit address, so it is picked once more, and only the end of that slice makes it dormant.
TEST_F(ThreadManagerTest, AWaitThatReturnedToTheExitAddressEndsTheThreadOnceItWakes) {
    int32_t id = startedThread(10);
    slice(id, [&](IopCpuContext& c) {
        call(kThbase, 24, c);
        c.pc = kExit;
    });
    ASSERT_EQ(state(id), kThreadSleeping);
    EXPECT_EQ(call(kThbase, 25, static_cast<uint32_t>(id)), 0);
    slice(id, [](IopCpuContext& c) { c.halted = true; });  // the step at the exit address halts it
    EXPECT_EQ(state(id), kThreadDormant);
    EXPECT_EQ(call(kThbase, 6, static_cast<uint32_t>(id), 0), 0) << "a dormant thread starts again";
    EXPECT_EQ(state(id), kThreadReady);
}

// The two wake-ups reach a thread that is not asleep and are counted: 2. The sleep uses one and
// returns at once, leaving 1. Function 27 answers that count and clears it, so 28 then answers 0.
TEST_F(ThreadManagerTest, WakeupsCountWhileTheThreadIsAwake) {
    int32_t id = startedThread(10);
    EXPECT_EQ(call(kThbase, 25, static_cast<uint32_t>(id)), 0);
    EXPECT_EQ(call(kThbase, 26, static_cast<uint32_t>(id)), 0);
    slice(id, [&](IopCpuContext& c) {
        EXPECT_EQ(call(kThbase, 24, c), 0);
        EXPECT_FALSE(c.yieldRequested) << "a counted wake-up is used up instead of sleeping";
    });
    EXPECT_EQ(call(kThbase, 27, static_cast<uint32_t>(id)), 1);
    EXPECT_EQ(call(kThbase, 28, static_cast<uint32_t>(id)), 0);
    EXPECT_EQ(call(kThbase, 24), 0) << "outside a slice nothing sleeps";
    EXPECT_EQ(call(kThbase, 27, 77), kIopNotFound);
}

// Being released is told apart from a normal wake-up by the result: the waiting call first left 0
// in v0, and the release replaces it with kIopNotFound in the saved context, which the thread sees
// when it resumes.
TEST_F(ThreadManagerTest, ReleasedWaitsAnswerAnError) {
    int32_t sleeper = startedThread(10);
    int32_t waiter = startedThread(11);
    int32_t sema = createSemaphore(0, 1);
    // The sleeper has the better priority, so it must be asleep before the waiter can be picked at
    // all.
    slice(sleeper, [&](IopCpuContext& c) { call(kThbase, 24, c); });
    slice(waiter, [&](IopCpuContext& c) { EXPECT_EQ(call(kThsemap, 8, c, static_cast<uint32_t>(sema)), 0); });
    for (int32_t id : {sleeper, waiter}) {
        EXPECT_EQ(call(kThbase, 18, static_cast<uint32_t>(id)), 0);
        EXPECT_EQ(state(id), kThreadReady);
        EXPECT_EQ(static_cast<int32_t>(threads.findThread(id)->context.gpr[kRegV0]), kIopNotFound);
    }
    // The released waiter leaves the count untouched: it neither took one nor gave one back.
    EXPECT_EQ(threads.findSemaphore(sema)->count, 0);
    EXPECT_EQ(call(kThbase, 19, static_cast<uint32_t>(waiter)), 0) << "a thread that does not wait stays as it is";
    EXPECT_EQ(state(waiter), kThreadReady);
}

TEST_F(ThreadManagerTest, ReferThreadStatusWritesTheStatusBlock) {
    int32_t id = startedThread(12);
    outside.gpr[kRegGp] = 0;
    slice(id, [&](IopCpuContext& c) {
        EXPECT_EQ(call(kThbase, 22, c, 0, kResult), 0) << "id 0: the running thread";
        // Offset 8 holds the state as the guest sees it: 1 while the thread runs, and 4 in the
        // later check, once the delay has ended its slice.
        EXPECT_EQ(memory.read32(kResult + 8), 1u) << "running";
        call(kThbase, 33, c, 10);
    });
    EXPECT_EQ(call(kThbase, 23, static_cast<uint32_t>(id), kResult), 0);
    const IopGuestThread& t = *threads.findThread(id);
    // The entry 0x2000 and stack size 0x400 are createThread's defaults. The initial and the
    // current priority are both 12 because nothing changed the priority after creation.
    const uint32_t expected[12] = {0x02000000, 7, 4, 0x2000, t.stack, 0x400, 0, 12, 12, 2, 0, 0};
    for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(memory.read32(kResult + 4 * i), expected[i]) << "word " << i;
    EXPECT_EQ(call(kThbase, 22, static_cast<uint32_t>(id), 0), kIopNotFound) << "no block";
    EXPECT_EQ(call(kThbase, 22, 0, kResult), kIopNotFound) << "no running thread";
}

TEST_F(ThreadManagerTest, DelaysAndClocksCountIopCycles) {
    int32_t id = startedThread(10);
    struct Case {
        uint32_t microseconds;
        uint64_t cycles;
    };
    // One microsecond is 36.864 cycles, which gives 37. A delay of 0 still lasts one cycle, so the
    // thread really leaves the ready state for a moment.
    for (Case c : {Case{0, 1}, Case{1, 37}, Case{1000, 36864}, Case{1'000'000, 36'864'000}}) {
        SCOPED_TRACE(c.microseconds);
        slice(id, [&](IopCpuContext& context) { call(kThbase, 33, context, c.microseconds); });
        EXPECT_EQ(state(id), kThreadDelayed);
        EXPECT_EQ(threads.earliestThreadWake(~uint64_t{0}), now + c.cycles);
        // One cycle early nothing may be picked. The thread is not woken by a call: the next
        // slice, at exactly the due time, picks it while its state is still delayed.
        EXPECT_EQ(threads.pickNextThread(now + c.cycles - 1), nullptr);
        now += c.cycles;
        EXPECT_EQ(threads.earliestThreadWake(now - 1), now - 1) << "the limit when it is earlier";
    }
    slice(id, [](IopCpuContext&) {});

    // Needs more than 32 bits, so that both words of the written clock are checked: the low word
    // comes first and the high word, here 1, follows.
    now = 0x123456789ull;
    EXPECT_EQ(call(kThbase, 34, kResult), 0);
    EXPECT_EQ(memory.read32(kResult), 0x23456789u);
    EXPECT_EQ(memory.read32(kResult + 4), 1u);
    // 1500 microseconds × 36.864 cycles = 55296, which fits in the low word.
    EXPECT_EQ(call(kThbase, 39, 1500, kResult), 0);
    EXPECT_EQ(memory.read32(kResult), 55296u);
    EXPECT_EQ(memory.read32(kResult + 4), 0u);

    struct Conversion {
        uint64_t clock;
        uint32_t seconds, microseconds;
    };
    // The second row is three and a half seconds: 18,432,000 is half of the 36,864,000 cycles in a
    // second and comes back as 500,000 microseconds.
    const Conversion conversions[] = {
        {36'864'000, 1, 0},
        {36'864'000ull * 3 + 18'432'000, 3, 500'000},
        // clock × 1,000,000 passes 2^64 here; the answer must not wrap.
        {36'864'000ull * 1'000'000'000ull, 1'000'000'000, 0},
    };
    for (const Conversion& c : conversions) {
        SCOPED_TRACE(c.clock);
        memory.write32(kBlock, static_cast<uint32_t>(c.clock));
        memory.write32(kBlock + 4, static_cast<uint32_t>(c.clock >> 32));
        EXPECT_EQ(call(kThbase, 40, kBlock, kResult, kResult + 4), 0);
        EXPECT_EQ(memory.read32(kResult), c.seconds);
        EXPECT_EQ(memory.read32(kResult + 4), c.microseconds);
    }
}

// A signal with waiters gives its count straight to the waiter with the lowest priority value,
// then the lowest id, so the count stays 0. `highLater` is created before `highFirst` and so has
// the lower id.
TEST_F(ThreadManagerTest, SemaphoresCountSignalsAndWakeTheirBestWaiter) {
    int32_t low = startedThread(20);
    int32_t highLater = startedThread(5);
    int32_t highFirst = startedThread(5);
    int32_t sema = createSemaphore(1, 2);
    ASSERT_GT(sema, 0);
    EXPECT_EQ(threads.findSemaphore(sema)->max, 2);

    // The semaphore starts at 1, so the first wait takes that count and returns; the second finds
    // 0 and blocks.
    slice(highLater, [&](IopCpuContext& c) {
        EXPECT_EQ(call(kThsemap, 8, c, static_cast<uint32_t>(sema)), 0);
        EXPECT_FALSE(c.yieldRequested) << "a count was there";
        EXPECT_EQ(call(kThsemap, 8, c, static_cast<uint32_t>(sema)), 0);
        EXPECT_TRUE(c.yieldRequested);
    });
    slice(highFirst, [&](IopCpuContext& c) { call(kThsemap, 8, c, static_cast<uint32_t>(sema)); });
    slice(low, [&](IopCpuContext& c) { call(kThsemap, 8, c, static_cast<uint32_t>(sema)); });
    EXPECT_EQ(call(kThsemap, 11, static_cast<uint32_t>(sema), kResult), 0);
    EXPECT_EQ(memory.read32(kResult + 12), 2u);
    EXPECT_EQ(memory.read32(kResult + 16), 0u);
    EXPECT_EQ(memory.read32(kResult + 20), 3u) << "three waiters";

    EXPECT_EQ(call(kThsemap, 6, static_cast<uint32_t>(sema)), 0);
    EXPECT_EQ(state(highLater), kThreadReady) << "priority 5 and the lower id of the two";
    EXPECT_EQ(state(highFirst), kThreadWaitingSemaphore);
    EXPECT_EQ(threads.findSemaphore(sema)->count, 0);

    // Signals with nobody waiting count up to the maximum and no further.
    int32_t free = createSemaphore(0, 2);
    EXPECT_EQ(call(kThsemap, 7, static_cast<uint32_t>(free)), 0);
    EXPECT_EQ(call(kThsemap, 6, static_cast<uint32_t>(free)), 0);
    EXPECT_EQ(call(kThsemap, 6, static_cast<uint32_t>(free)), kIopNotFound) << "at its maximum with no waiter";
    EXPECT_EQ(threads.findSemaphore(free)->count, 2);

    // At its maximum with a waiter the signal still hands the waiter a count.
    // No call sequence leaves a count with a waiter, so the count is set here.
    const_cast<IopSemaphore*>(threads.findSemaphore(sema))->count = 2;
    EXPECT_EQ(call(kThsemap, 6, static_cast<uint32_t>(sema)), 0);
    EXPECT_EQ(state(highFirst), kThreadReady);
    // The signal adds nothing at the maximum of 2, and the woken waiter takes one: 2 - 1 = 1. The
    // poll below uses up that last count and the next one is refused.
    EXPECT_EQ(threads.findSemaphore(sema)->count, 1);

    EXPECT_EQ(call(kThsemap, 9, static_cast<uint32_t>(sema)), 0);
    EXPECT_EQ(call(kThsemap, 9, static_cast<uint32_t>(sema)), kIopSemaphoreZero);
    EXPECT_EQ(call(kThsemap, 8, static_cast<uint32_t>(sema)), kIopSemaphoreZero) << "outside a slice: as a poll";

    // `low` is the only waiter left by now, as the two earlier signals woke the others.
    EXPECT_EQ(call(kThsemap, 5, static_cast<uint32_t>(sema)), 0);
    EXPECT_EQ(state(low), kThreadReady) << "a deleted semaphore's waiter wakes";
    EXPECT_EQ(static_cast<int32_t>(threads.findThread(low)->context.gpr[kRegV0]), kIopNotFound);
    for (uint32_t function : {5u, 6u, 8u, 9u, 11u}) {
        EXPECT_EQ(call(kThsemap, function, static_cast<uint32_t>(sema), kResult), kIopNotFound) << function;
    }
    // The id follows on from `free` although the first semaphore is gone: ids of deleted
    // semaphores are not handed out again.
    EXPECT_EQ(createSemaphore(0, -5), free + 1);
    EXPECT_EQ(threads.findSemaphore(free + 1)->max, 1) << "a maximum below 2 becomes 1";
    IopCpuContext context;
    EXPECT_FALSE(threads.thsemapHle(10, context));
}

TEST_F(ThreadManagerTest, EventFlagWaitsAreMetByTheirPatternAndMode) {
    struct Case {
        const char* what;
        uint32_t initial, waitBits, mode, setBits;
        bool wakes;
        uint32_t result, flagAfter;
    };
    // Mode bit 0x01 asks for any of the bits instead of all, and 0x10 clears the flag on waking.
    // The result is the whole flag before the clear: in the last row 0x8 | 0x2 = 0xA meets 0x6
    // through bit 0x2, 0xA is reported, and even the unrelated 0x8 is cleared.
    const Case cases[] = {
        {"AND: all bits", 0x1, 0x3, 0x00, 0x2, true, 0x3, 0x3},
        {"AND with clear", 0x1, 0x3, 0x10, 0x2, true, 0x3, 0x0},
        {"AND: one bit is not enough", 0x0, 0x3, 0x00, 0x2, false, 0, 0x2},
        {"OR: any bit", 0x0, 0x6, 0x01, 0x4, true, 0x4, 0x4},
        {"OR with clear", 0x8, 0x6, 0x11, 0x2, true, 0xA, 0x0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        threads.reset();
        memory.reset();
        int32_t id = startedThread(10);
        int32_t flag = createEventFlag(c.initial);
        // A mark that shows the result word is written only when the wait is met, not when it
        // begins.
        memory.write32(kResult, 0xFFFF);
        slice(id, [&](IopCpuContext& context) {
            EXPECT_EQ(call(kThevent, 10, context, static_cast<uint32_t>(flag), c.waitBits, c.mode, kResult), 0);
            EXPECT_TRUE(context.yieldRequested);
        });
        EXPECT_EQ(state(id), kThreadWaitingEventFlag);
        // The wait has already left 0 in v0, so the register is marked again to show that waking
        // writes the 0 itself and that a failed match leaves it alone.
        const_cast<IopGuestThread*>(threads.findThread(id))->context.gpr[kRegV0] = 0x77;
        EXPECT_EQ(call(kThevent, 6, static_cast<uint32_t>(flag), c.setBits), 0);
        EXPECT_EQ(state(id), c.wakes ? kThreadReady : kThreadWaitingEventFlag);
        EXPECT_EQ(memory.read32(kResult), c.wakes ? c.result : 0xFFFFu);
        EXPECT_EQ(threads.findThread(id)->context.gpr[kRegV0], c.wakes ? 0u : 0x77u);
        EXPECT_EQ(threads.findEventFlag(flag)->bits, c.flagAfter);
    }
}

TEST_F(ThreadManagerTest, EventFlagCallsAnswerAtOnceWhenTheyCannotWait) {
    int32_t flag = createEventFlag(0x5);
    EXPECT_EQ(call(kThevent, 10, static_cast<uint32_t>(flag), 0x4, 0, kResult), 0) << "met at once";
    EXPECT_EQ(memory.read32(kResult), 0x5u);
    // The flag is 0x5 and the wait wants both bits of 0x3; bit 1 is missing, so the poll fails.
    // The same bits in OR mode pass below through bit 0.
    EXPECT_EQ(call(kThevent, 11, static_cast<uint32_t>(flag), 0x3, 0, kResult), kIopEventFlagCondition);
    EXPECT_EQ(call(kThevent, 11, static_cast<uint32_t>(flag), 0x3, 1, 0), 0) << "OR: bit 0 is set";
    EXPECT_EQ(call(kThevent, 10, static_cast<uint32_t>(flag), 0x2, 0, 0), kIopEventFlagCondition)
        << "outside a slice nothing waits";
    EXPECT_EQ(call(kThevent, 8, static_cast<uint32_t>(flag), 0x4), 0);
    // The argument is a mask of bits to keep, not to clear: 0x5 & 0x4 = 0x4.
    EXPECT_EQ(threads.findEventFlag(flag)->bits, 0x4u) << "ClearEventFlag keeps the bits given";

    // A wait for no bits could only end with the flag's deletion.
    int32_t id = startedThread(10);
    slice(id, [&](IopCpuContext& c) {
        EXPECT_EQ(call(kThevent, 10, c, static_cast<uint32_t>(flag), 0, 0, 0), kIopEventFlagCondition);
        EXPECT_FALSE(c.yieldRequested);
        EXPECT_EQ(call(kThevent, 11, c, static_cast<uint32_t>(flag), 0, 1, 0), kIopEventFlagCondition);
    });
    EXPECT_EQ(state(id), kThreadReady);

    EXPECT_EQ(call(kThevent, 13, static_cast<uint32_t>(flag), kResult), 0);
    // Words 2 and 3 both show the current bits, 4 after the clear, and not the 0x5 the flag was
    // created with. The last word counts the waiters.
    const uint32_t status[5] = {0, 0, 4, 4, 0};
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(memory.read32(kResult + 4 * i), status[i]) << i;
    for (uint32_t function : {5u, 6u, 8u, 10u, 11u, 13u}) {
        EXPECT_EQ(call(kThevent, function, 99, 1, 0, 0), kIopNotFound) << function;
    }
    EXPECT_EQ(threads.setEventFlagBits(99, 1), false);
}

// Waiters are served in priority order and each is tested against the flag as the one before left
// it. `first` takes bit 0 without clearing, `second` takes and clears it, so `third` finds 0 and
// goes on waiting.
TEST_F(ThreadManagerTest, SetEventFlagStopsWakingOnceAClearingWaiterTookTheBits) {
    int32_t flag = createEventFlag(0);
    int32_t first = startedThread(10);
    int32_t second = startedThread(11);
    int32_t third = startedThread(12);
    slice(first, [&](IopCpuContext& c) { call(kThevent, 10, c, static_cast<uint32_t>(flag), 1, 0x00, 0); });
    slice(second, [&](IopCpuContext& c) { call(kThevent, 10, c, static_cast<uint32_t>(flag), 1, 0x10, 0); });
    slice(third, [&](IopCpuContext& c) { call(kThevent, 10, c, static_cast<uint32_t>(flag), 1, 0x00, 0); });
    EXPECT_EQ(call(kThevent, 14, static_cast<uint32_t>(flag), kResult), 0);
    EXPECT_EQ(memory.read32(kResult + 16), 3u);
    EXPECT_TRUE(threads.setEventFlagBits(flag, 1));
    EXPECT_EQ(state(first), kThreadReady);
    EXPECT_EQ(state(second), kThreadReady);
    EXPECT_EQ(state(third), kThreadWaitingEventFlag) << "the second waiter cleared the flag";

    // Deleting the flag must wake whoever still waits on it, with an error in v0, because no later
    // set could reach them.
    EXPECT_EQ(call(kThevent, 5, static_cast<uint32_t>(flag)), 0);
    EXPECT_EQ(state(third), kThreadReady);
    EXPECT_EQ(static_cast<int32_t>(threads.findThread(third)->context.gpr[kRegV0]), kIopNotFound);
    EXPECT_EQ(threads.findEventFlag(flag), nullptr);
}

TEST_F(ThreadManagerTest, ResetForgetsEverything) {
    startedThread(10);
    createSemaphore(0, 1);
    createEventFlag(0);
    threads.reset();
    EXPECT_EQ(threads.threadCount(), 0u);
    // Ids start again at 1 for threads, semaphores and event flags, each kind counting on its own.
    EXPECT_EQ(createThread(10), 1);
    EXPECT_EQ(createSemaphore(0, 1), 1);
    EXPECT_EQ(threads.createEventFlag(2, 0, 0x29), 1);
    EXPECT_EQ(threads.pickNextThread(now), nullptr) << "created, not started";
    IopCpuContext context;
    EXPECT_FALSE(threads.thbaseHle(42, context, now));
    EXPECT_FALSE(threads.theventHle(12, context));
}

}  // namespace
}  // namespace kiln::iop::detail
