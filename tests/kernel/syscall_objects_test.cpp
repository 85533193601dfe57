// Thread, semaphore and event-flag syscalls: the order in which each family
// checks its arguments (a failed call leaves every object as it was), and
// what the calls do to the kernel objects and their waiters.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "ee_sync_syscalls.h"
#include "ee_thread_syscalls.h"
#include "syscall_fixture.h"

namespace {

using namespace ps2_syscalls;

// The tests drive the thread, semaphore and event-flag handlers directly, with thread 1 as the
// usual caller, and compare return codes, kernel records and ready queues. Argument checks are
// tables of ErrorCase rows run by expectAll, followed by a look at the objects to show that failed
// calls changed nothing. Tests of waiting put other threads to sleep with blockAs, let thread 1
// end the wait, and read the woken thread's v0 from its saved context. Parameter and result blocks
// share the scratch area at fixed offsets, so a block must be used before the next one of its kind
// is written.
struct ErrorCase {
  const char* what;
  SyscallHandler handler;
  std::vector<uint32_t> args;
  int32_t expected;
};

class SyscallObjects : public SyscallFixture {
 protected:
  // An initializer_list cannot be built from a vector of run-time length, so each length has its
  // own call. The default branch reads four elements and must not be reached with fewer or more
  // than that; call sets the registers left over to 0.
  SyscallCall callWith(const ErrorCase& c) {
    std::initializer_list<uint32_t> none{};
    switch (c.args.size()) {
      case 0: return call(c.handler, none);
      case 1: return call(c.handler, {c.args[0]});
      case 2: return call(c.handler, {c.args[0], c.args[1]});
      case 3: return call(c.handler, {c.args[0], c.args[1], c.args[2]});
      default: return call(c.handler, {c.args[0], c.args[1], c.args[2], c.args[3]});
    }
  }

  // A failing call must also return normally. If one blocked, thread 1 would no longer be current
  // and the rows after it would not test what they name.
  void expectAll(const std::vector<ErrorCase>& cases) {
    for (const ErrorCase& c : cases) {
      const SyscallCall r = callWith(c);
      EXPECT_EQ(r.v0, c.expected) << c.what;
      EXPECT_FALSE(r.transferred) << c.what;
    }
  }

  // The thread parameter block at kScratch.
  uint32_t threadBlock(uint32_t entry, uint32_t stack, uint32_t size, uint32_t priority) {
    // The block is always the one at kScratch, and its address is returned so that the call can
    // stand inside an argument list. A second call overwrites the first block.
    writeWords(kScratch, {0, entry, stack, size, 0x1234, priority, 0, 0x77, 0x88});
    return kScratch;
  }
  // The block holds the maximum at offset 4 and the initial count at offset 8, the reverse of the
  // parameter order. A negative count goes in as its 32-bit pattern, so -1 is stored as
  // 0xFFFFFFFF.
  int32_t createSema(int32_t initial, int32_t max) {
    writeWords(kScratch + 0x100, {0, static_cast<uint32_t>(max), static_cast<uint32_t>(initial), 0, 0, 0});
    return v0(CreateSema, {kScratch + 0x100});
  }
  // The attribute is the first word and the initial bits are the third. Attribute 2 lets more than
  // one thread wait on the flag.
  int32_t createFlag(uint32_t attr, uint32_t bits) {
    writeWords(kScratch + 0x200, {attr, 0, bits});
    return v0(CreateEventFlag, {kScratch + 0x200});
  }

  // Writes id, state, priority, suspend count and wake-up count of every thread from 1 to 15 into
  // one string, so a single comparison finds a changed, added or missing thread. Ids from 16 up
  // would go unnoticed.
  std::string threadStates() {
    std::string out;
    for (int32_t id = 1; id < 16; ++id) {
      if (const EeThread* t = s->findThread(id)) {
        out += std::to_string(id) + ":" + std::to_string(static_cast<int>(t->state)) + "/" +
               std::to_string(t->priority) + "/" + std::to_string(t->suspendCount) + "/" +
               std::to_string(t->wakeupCount) + " ";
      }
    }
    return out;
  }
};

// No test creates enough objects to reach this id.
constexpr uint32_t kUnknown = 99;
constexpr uint32_t kNoFunction = 0x00400000;

TEST_F(SyscallObjects, ThreadCallsCheckTheirArgumentsInOrderAndChangeNothingWhenTheyFail) {
  const uint32_t dormant = static_cast<uint32_t>(v0(CreateThread, {threadBlock(kernel_guest::kWorker, 0, 0, 10)}));
  // CreateThread accepts an entry without a function; only StartThread refuses it, which the -1
  // below shows.
  const uint32_t noEntry = static_cast<uint32_t>(v0(CreateThread, {threadBlock(kNoFunction, 0, 0, 10)}));
  const uint32_t ready = static_cast<uint32_t>(readyThread(10));
  const uint32_t sleeper = static_cast<uint32_t>(readyThread(10));
  // The sleeper puts a waiting thread into the snapshot beside the dormant and ready ones. blockAs
  // makes thread 1 current again, so id 1 means the caller in the rows below.
  blockAs(static_cast<int32_t>(sleeper), SleepThread, {});
  ASSERT_GT(static_cast<int32_t>(dormant), 1);
  const std::string before = threadStates();

  // A block that breaks the block rules and has a bad priority is refused
  // for the block.
  const uint32_t badStackAndPriority = threadBlock(kernel_guest::kWorker, 0x1FFFF00, 0x1000, 128);
  std::vector<ErrorCase> cases = {
      {"CreateThread without a block", CreateThread, {0}, -1},
      {"CreateThread unaligned block", CreateThread, {kScratch + 2}, -1},
      {"CreateThread stack past RDRAM before priority", CreateThread, {badStackAndPriority}, -1},
  };
  // These rows must run before the next threadBlock call, which rewrites the block that the third
  // row points to.
  expectAll(cases);
  threadBlock(kernel_guest::kWorker, 0, 0, 128);
  // The codes tell the checks apart: -403 bad priority, -406 id 0 or the caller itself, -407
  // unknown id, -413 dormant, -414 not dormant, -415 not suspended, -416 not waiting. A row with
  // two errors shows by its code which check comes first, such as unknown id and priority 128
  // giving -403.
  cases = {
      {"CreateThread priority 128", CreateThread, {kScratch}, -403},
      {"DeleteThread 1", DeleteThread, {1}, -406},
      {"DeleteThread 0", DeleteThread, {0}, -406},
      {"DeleteThread unknown", DeleteThread, {kUnknown}, -407},
      {"DeleteThread not dormant", DeleteThread, {ready}, -414},
      {"StartThread unknown", StartThread, {kUnknown}, -407},
      {"StartThread not dormant (checked before the entry)", StartThread, {ready}, -414},
      {"StartThread entry without a function", StartThread, {noEntry}, -1},
      {"TerminateThread 0", TerminateThread, {0}, -406},
      {"TerminateThread the caller", TerminateThread, {1}, -406},
      {"TerminateThread unknown", TerminateThread, {kUnknown}, -407},
      {"TerminateThread dormant", TerminateThread, {dormant}, -413},
      {"ChangeThreadPriority priority before id", ChangeThreadPriority, {kUnknown, 128}, -403},
      {"ChangeThreadPriority negative priority", ChangeThreadPriority, {ready, 0xFFFFFFFF}, -403},
      {"ChangeThreadPriority unknown", ChangeThreadPriority, {kUnknown, 5}, -407},
      {"iChangeThreadPriority unknown", iChangeThreadPriority, {kUnknown, 5}, -407},
      {"RotateThreadReadyQueue 128", RotateThreadReadyQueue, {128}, -403},
      {"ReleaseWaitThread 0", ReleaseWaitThread, {0}, -406},
      {"ReleaseWaitThread unknown", ReleaseWaitThread, {kUnknown}, -407},
      {"ReleaseWaitThread not waiting", ReleaseWaitThread, {ready}, -416},
      {"iReleaseWaitThread not waiting", iReleaseWaitThread, {dormant}, -416},
      {"ReferThreadStatus unknown before the block", ReferThreadStatus, {kUnknown, 3}, -407},
      {"ReferThreadStatus block past RDRAM", ReferThreadStatus, {ready, 0x1FFFFD4}, -1},
      {"WakeupThread 0", WakeupThread, {0}, -406},
      {"WakeupThread the caller", WakeupThread, {1}, -406},
      {"WakeupThread unknown", WakeupThread, {kUnknown}, -407},
      {"WakeupThread dormant", WakeupThread, {dormant}, -413},
      {"iWakeupThread dormant", iWakeupThread, {dormant}, -413},
      {"CancelWakeupThread unknown", CancelWakeupThread, {kUnknown}, -407},
      {"iCancelWakeupThread 0", iCancelWakeupThread, {0}, -406},
      {"SuspendThread unknown", SuspendThread, {kUnknown}, -407},
      {"SuspendThread dormant", SuspendThread, {dormant}, -413},
      {"ResumeThread 0", ResumeThread, {0}, -406},
      {"ResumeThread unknown", ResumeThread, {kUnknown}, -407},
      {"ResumeThread not suspended", ResumeThread, {ready}, -415},
  };
  expectAll(cases);
  EXPECT_EQ(threadStates(), before);
  // Only 0x2C bytes lie between this address and the end of RDRAM. The word is still 0, so the
  // status block was refused as a whole and not written in part.
  EXPECT_EQ(word(0x1FFFFD4), 0u);
}

TEST_F(SyscallObjects, SemaphoreCallsCheckTheirArgumentsInOrder) {
  // One semaphore stands at its maximum and the other at zero, so that a signal to the first and a
  // poll of the second must fail.
  const uint32_t full = static_cast<uint32_t>(createSema(1, 1));
  const uint32_t empty = static_cast<uint32_t>(createSema(0, 2));
  writeWords(kScratch + 0x300, {0, 0, 0, 0, 0, 0});
  const std::vector<ErrorCase> cases = {
      {"CreateSema without a block", CreateSema, {0}, -1},
      {"DeleteSema unknown", DeleteSema, {kUnknown}, -408},
      {"iDeleteSema unknown", iDeleteSema, {kUnknown}, -408},
      {"SignalSema unknown", SignalSema, {kUnknown}, -408},
      {"iSignalSema unknown", iSignalSema, {kUnknown}, -408},
      {"SignalSema at the maximum without waiters", SignalSema, {full}, -420},
      {"WaitSema unknown", WaitSema, {kUnknown}, -408},
      {"PollSema unknown", PollSema, {kUnknown}, -408},
      {"PollSema count 0", PollSema, {empty}, -419},
      {"ReferSemaStatus unknown", ReferSemaStatus, {kUnknown, kScratch + 0x300}, -408},
      {"ReferSemaStatus block past RDRAM", ReferSemaStatus, {full, 0x1FFFFF0}, -1},
  };
  expectAll(cases);
  // Bad counts.
  EXPECT_EQ(createSema(0, 0), -1);
  // The count must lie between 0 and the maximum, and the line above shows that a maximum of 0 is
  // refused too.
  EXPECT_EQ(createSema(-1, 2), -1);
  EXPECT_EQ(createSema(3, 2), -1);
  EXPECT_EQ(s->findSema(static_cast<int32_t>(full))->count, 1);
  EXPECT_EQ(s->findSema(static_cast<int32_t>(empty))->count, 0);
  // Only the two semaphores made at the start exist, so no refused creation left a record.
  EXPECT_EQ(s->semaphoreIds().size(), 2u);
}

TEST_F(SyscallObjects, EventFlagCallsCheckModePatternIdWaiterAndResultAddressInThatOrder) {
  // The first flag takes a single waiter and gets one, blocked on bit 0x4, which is not set. The
  // second allows several and has none, so its rows get past the waiter check and reach the result
  // address.
  const uint32_t single = static_cast<uint32_t>(createFlag(0, 0x1));
  const uint32_t multi = static_cast<uint32_t>(createFlag(2, 0x0));
  const int32_t waiter = readyThread(10);
  blockAs(waiter, WaitEventFlag, {single, 0x4, 0, 0});

  // Wait and poll must refuse alike. Most rows also break the rules checked later: the first has a
  // bad mode, pattern 0, an unknown id and an unaligned address, so -405 can only mean that the
  // mode is checked first. The row for a second waiter fails with -422 although bit 1 is already
  // set, so that check comes before the condition.
  for (SyscallHandler h : {WaitEventFlag, PollEventFlag}) {
    const std::vector<ErrorCase> cases = {
        {"mode 0x02 before everything", h, {kUnknown, 0, 0x02, 3}, -405},
        {"pattern 0 before the id", h, {kUnknown, 0, 0x00, 3}, -423},
        {"unknown flag", h, {kUnknown, 1, 0x00, 3}, -409},
        {"a second waiter without attr 2 before the result address", h, {single, 1, 0x01, 3}, -422},
        {"unaligned result address", h, {multi, 1, 0x01, 0x1FFFFFE}, -1},
        {"result address past RDRAM", h, {multi, 1, 0x01, 0x2000000 - 2}, -1},
    };
    expectAll(cases);
  }
  // The first row passes 0 as result address and gets -421, not -1, so 0 is accepted and means
  // that no result is wanted.
  const std::vector<ErrorCase> more = {
      {"PollEventFlag condition not met", PollEventFlag, {multi, 1, 0x01, 0}, -421},
      {"CreateEventFlag without a block", CreateEventFlag, {0}, -1},
      {"SetEventFlag unknown", SetEventFlag, {kUnknown, 1}, -409},
      {"iSetEventFlag unknown", iSetEventFlag, {kUnknown, 1}, -409},
      {"ClearEventFlag unknown", ClearEventFlag, {kUnknown, 0}, -409},
      {"DeleteEventFlag unknown", DeleteEventFlag, {kUnknown}, -409},
      {"ReferEventFlagStatus unknown", ReferEventFlagStatus, {kUnknown, kScratch}, -409},
      {"ReferEventFlagStatus block past RDRAM", ReferEventFlagStatus, {single, 0x1FFFFE8}, -1},
  };
  expectAll(more);
  EXPECT_EQ(s->findEventFlag(static_cast<int32_t>(single))->bits, 0x1u);
  // The waiter from the start is still the only one, so none of the refused waits joined the
  // queue.
  EXPECT_EQ(s->findEventFlag(static_cast<int32_t>(single))->waiters, std::deque<int32_t>{waiter});
  EXPECT_EQ(s->findEventFlag(static_cast<int32_t>(multi))->waiters.size(), 0u);
}

TEST_F(SyscallObjects, SignalSemaWakesTheFirstWaiterEvenWhenTheCountIsAtItsMaximum) {
  const int32_t id = createSema(0, 1);
  const int32_t first = readyThread(10);
  const int32_t second = readyThread(10);
  blockAs(first, WaitSema, {static_cast<uint32_t>(id)});
  blockAs(second, WaitSema, {static_cast<uint32_t>(id)});
  // Waiters are served before the maximum is looked at.
  s->findSema(id)->count = 1;
  // The count was set to the maximum by hand above. A signal that looked at the maximum first
  // would return -420 here; instead it returns the semaphore's id, and the woken thread finds the
  // same id in v0.
  EXPECT_EQ(v0(SignalSema, {static_cast<uint32_t>(id)}), id);
  EXPECT_EQ(s->findThread(first)->state, EeThreadState::Ready);
  EXPECT_EQ(resultOf(*s->findThread(first)), id);
  EXPECT_TRUE(s->findThread(second)->isWaiting());
  // The signal went to the waiter and not into the count, which therefore stays at 1.
  EXPECT_EQ(s->findSema(id)->count, 1);
  // No waiter left but the second: one more signal wakes it; then the count
  // is at its maximum and the next signal fails.
  EXPECT_EQ(v0(iSignalSema, {static_cast<uint32_t>(id)}), id);
  EXPECT_EQ(s->findThread(second)->state, EeThreadState::Ready);
  EXPECT_EQ(v0(SignalSema, {static_cast<uint32_t>(id)}), -420);
}

TEST_F(SyscallObjects, WaitAndPollSemaTakeTheCountAndBlockOnlyAtZero) {
  const int32_t id = createSema(1, 3);
  // The count of 1 is taken and the call returns the id without blocking. The poll then fails at
  // 0, a signal brings the count back to 1, and the second poll takes it again, so the next wait
  // has to block.
  EXPECT_EQ(call(WaitSema, {static_cast<uint32_t>(id)}).v0, id);
  EXPECT_EQ(s->findSema(id)->count, 0);
  EXPECT_EQ(v0(PollSema, {static_cast<uint32_t>(id)}), -419);
  EXPECT_EQ(v0(SignalSema, {static_cast<uint32_t>(id)}), id);
  EXPECT_EQ(v0(PollSema, {static_cast<uint32_t>(id)}), id);
  const int32_t waiter = readyThread(10);
  blockAs(waiter, WaitSema, {static_cast<uint32_t>(id)});
  EXPECT_EQ(s->findThread(waiter)->waitKind, EeWaitKind::Sema);
  // The status block has the maximum and the initial count at the offsets used for creation. The
  // initial count stays 1 although the current count is 0.
  EXPECT_EQ(v0(ReferSemaStatus, {static_cast<uint32_t>(id), kScratch}), 0);
  EXPECT_EQ(word(kScratch + 0), 0u);   // count
  EXPECT_EQ(word(kScratch + 4), 3u);   // maximum
  EXPECT_EQ(word(kScratch + 8), 1u);   // initial
  EXPECT_EQ(word(kScratch + 12), 1u);  // waiting threads
  // ReleaseWaitThread ends the wait with -418 and takes it off the waiters.
  EXPECT_EQ(v0(ReleaseWaitThread, {static_cast<uint32_t>(waiter)}), 0);
  // The code is written into the waiter's saved v0, so it sees -418 as the result of its WaitSema.
  EXPECT_EQ(resultOf(*s->findThread(waiter)), -418);
  EXPECT_TRUE(s->findSema(id)->waiters.empty());
}

// The two groups have priorities 20 and 30, so each wakes into a ready queue of its own, and the
// order of that queue is the order of waking.
TEST_F(SyscallObjects, DeletingWakesTheWaitersInFifoOrderWith425) {
  const int32_t sema = createSema(0, 1);
  const int32_t flag = createFlag(2, 0);
  std::vector<int32_t> semaWaiters, flagWaiters;
  for (int i = 0; i < 3; ++i) semaWaiters.push_back(readyThread(20));
  for (int i = 0; i < 3; ++i) flagWaiters.push_back(readyThread(30));
  // They join in another order than they were made.
  for (int i : {2, 0, 1}) blockAs(semaWaiters[i], WaitSema, {static_cast<uint32_t>(sema)});
  for (int i : {1, 2, 0}) blockAs(flagWaiters[i], WaitEventFlag, {static_cast<uint32_t>(flag), 1, 0, 0});

  EXPECT_EQ(v0(DeleteSema, {static_cast<uint32_t>(sema)}), sema);
  const std::deque<int32_t> semaOrder = {semaWaiters[2], semaWaiters[0], semaWaiters[1]};
  EXPECT_EQ(s->readyQueue(20), semaOrder);
  for (int32_t id : semaWaiters) EXPECT_EQ(resultOf(*s->findThread(id)), -425);
  EXPECT_EQ(s->findSema(sema), nullptr);

  // Deleting a flag returns 0, whereas deleting a semaphore returned its id.
  EXPECT_EQ(v0(DeleteEventFlag, {static_cast<uint32_t>(flag)}), 0);
  const std::deque<int32_t> flagOrder = {flagWaiters[1], flagWaiters[2], flagWaiters[0]};
  EXPECT_EQ(s->readyQueue(30), flagOrder);
  for (int32_t id : flagWaiters) EXPECT_EQ(resultOf(*s->findThread(id)), -425);
}

struct ModeCase {
  // The bits the flag starts with, then the pattern and mode passed to the call.
  uint32_t bits, pattern, mode;
  bool met;
  // The bits left in the flag after the call; they equal the starting bits when the condition is
  // not met.
  uint32_t after;
};

// Mode bit 0x01 asks for any bit of the pattern instead of all, 0x10 clears the pattern's bits
// when the condition is met, and 0x20 clears every bit. For bits 0x6, pattern 0x2 and mode 0x11
// the condition is met by 0x2 and the flag keeps 0x6 without 0x2, which is 0x4.
TEST_F(SyscallObjects, EventFlagModesDecideTheConditionAndTheClear) {
  const ModeCase cases[] = {
      {0x3, 0x1, 0x00, true, 0x3},   // AND, all bits there, no clear
      {0x1, 0x3, 0x00, false, 0x1},  // AND, one missing
      {0x1, 0x3, 0x01, true, 0x1},   // OR
      {0x4, 0x3, 0x01, false, 0x4},
      {0x6, 0x2, 0x11, true, 0x4},   // clear the pattern's bits
      {0x6, 0x2, 0x20, true, 0x0},   // clear all
      {0x6, 0x2, 0x31, true, 0x0},   // clear all wins
  };
  for (const ModeCase& c : cases) {
    for (bool poll : {true, false}) {
      const uint32_t id = static_cast<uint32_t>(createFlag(0, c.bits));
      // The marker value shows whether the call wrote a result at all; the unmet cases expect it
      // untouched.
      writeWords(kScratch + 0x400, {0xDEADBEEF});
      // Waits run on a thread of their own, so that thread 1 never blocks.
      const int32_t waiter = readyThread(10);
      if (!poll) actAs(waiter);
      const SyscallCall r = call(poll ? PollEventFlag : WaitEventFlag, {id, c.pattern, c.mode, kScratch + 0x400});
      if (!poll) {
        // A wait that returned leaves its thread running, so it must give up the processor before
        // thread 1 can be made current. A wait that blocked has already done so.
        if (!r.transferred) s->releaseCurrentThread(false);
        ASSERT_TRUE(s->makeThreadCurrent(1));
      }
      const std::string what = std::string(poll ? "poll" : "wait") + " bits " + std::to_string(c.bits) +
                               " pattern " + std::to_string(c.pattern) + " mode " + std::to_string(c.mode);
      EXPECT_EQ(s->findEventFlag(static_cast<int32_t>(id))->bits, c.after) << what;
      if (c.met) {
        EXPECT_EQ(r.v0, 0) << what;
        EXPECT_FALSE(r.transferred) << what;
        EXPECT_EQ(word(kScratch + 0x400), c.bits) << what;  // the bits before the clear
      } else if (poll) {
        EXPECT_EQ(r.v0, -421) << what;
        EXPECT_EQ(word(kScratch + 0x400), 0xDEADBEEFu) << what;
      } else {
        EXPECT_TRUE(r.transferred) << what;
        EXPECT_TRUE(s->findThread(waiter)->isWaiting()) << what;
        EXPECT_EQ(word(kScratch + 0x400), 0xDEADBEEFu) << what;
      }
      // Deleting the flag also ends the wait of a thread still blocked on it, so no waiter is
      // carried into the next round.
      EXPECT_EQ(v0(DeleteEventFlag, {id}), 0);
    }
  }
}

TEST_F(SyscallObjects, AnEarlierWaiterThatClearsTheBitsLeavesTheNextOneWaiting) {
  const uint32_t flag = static_cast<uint32_t>(createFlag(2, 0));
  const int32_t first = readyThread(10);
  const int32_t second = readyThread(10);
  // Both threads wait for bits 0 and 1 together and ask for them to be cleared, so one set of 0x3
  // can satisfy only one of them.
  blockAs(first, WaitEventFlag, {flag, 0x3, 0x10, kScratch});
  blockAs(second, WaitEventFlag, {flag, 0x3, 0x10, kScratch + 4});
  writeWords(kScratch, {0, 0});
  // The waiters are tried in order against the current bits. The first sees 0x3, stores it and
  // clears it, and the second is then tried against 0 and stays.
  EXPECT_EQ(v0(SetEventFlag, {flag, 0x3}), 0);
  EXPECT_EQ(s->findThread(first)->state, EeThreadState::Ready);
  EXPECT_EQ(resultOf(*s->findThread(first)), 0);
  EXPECT_EQ(word(kScratch), 0x3u);
  EXPECT_TRUE(s->findThread(second)->isWaiting());
  EXPECT_EQ(word(kScratch + 4), 0u);
  EXPECT_EQ(s->findEventFlag(static_cast<int32_t>(flag))->bits, 0u);
  EXPECT_EQ(s->findEventFlag(static_cast<int32_t>(flag))->waiters, std::deque<int32_t>{second});
  // The second is served by the next set, through the interrupt form.
  EXPECT_EQ(v0(iSetEventFlag, {flag, 0x7}), 0);
  // The second waiter gets all the bits that were set, 0x7, and clears only its pattern 0x3, which
  // leaves 0x4.
  EXPECT_EQ(word(kScratch + 4), 0x7u);
  EXPECT_EQ(s->findEventFlag(static_cast<int32_t>(flag))->bits, 0x4u);
}

TEST_F(SyscallObjects, AWaitResultInTheScratchpadIsWritten) {
  uint8_t* scratchpad = runtime.memory().scratchpad();
  ASSERT_NE(scratchpad, nullptr);
  const uint32_t flag = static_cast<uint32_t>(createFlag(0, 0x5));
  // Bit 0x1 is already set, so the call itself writes the result; 0x70000100 is offset 0x100 of
  // the scratchpad.
  EXPECT_EQ(v0(WaitEventFlag, {flag, 0x1, 0x01, 0x70000100}), 0);
  uint32_t written = 0;
  std::memcpy(&written, scratchpad + 0x100, 4);
  EXPECT_EQ(written, 0x5u);
  const int32_t waiter = readyThread(10);
  blockAs(waiter, WaitEventFlag, {flag, 0x8, 0x01, 0x70000200});
  // Here the result is written on behalf of a blocked thread, by the call that wakes it. The bits
  // are 0x5 with 0x8 added, so 0xD is stored.
  EXPECT_EQ(v0(SetEventFlag, {flag, 0x8}), 0);
  std::memcpy(&written, scratchpad + 0x200, 4);
  EXPECT_EQ(written, 0xDu);
}

TEST_F(SyscallObjects, ATerminatedThreadStartedAgainGetsAFreshStack) {
  // Stack address 0 leaves the stack to the kernel, which allocates 0x1000 bytes when the thread
  // starts and records that it owns them.
  const uint32_t id = static_cast<uint32_t>(v0(CreateThread, {threadBlock(kernel_guest::kSpinner, 0, 0x1000, 10)}));
  ASSERT_EQ(v0(StartThread, {id, 1}), 0);
  EeThread* t = s->findThread(static_cast<int32_t>(id));
  ASSERT_TRUE(t->ownsStack);
  const uint32_t firstStack = t->stack;
  ASSERT_NE(firstStack, 0u);
  // The stack grows down, so the stack pointer starts at the upper end, rounded down to 16 bytes.
  EXPECT_EQ(gprLow32(t->context, ee_reg::kSp), (firstStack + 0x1000) & ~0xFu);

  EXPECT_EQ(v0(TerminateThread, {id}), 0);
  EXPECT_EQ(t->state, EeThreadState::Dormant);
  // Terminating gives the stack back and forgets its address but keeps its size, which the next
  // start needs to allocate a new one.
  EXPECT_FALSE(t->ownsStack);
  EXPECT_EQ(t->stack, 0u);
  EXPECT_EQ(t->stackSize, 0x1000);
  // Something else takes the freed block; the restart must not share it.
  const uint32_t other = runtime.guestMalloc(0x1000, 16);
  EXPECT_EQ(v0(StartThread, {id, 2}), 0);
  EXPECT_TRUE(t->ownsStack);
  EXPECT_NE(t->stack, 0u);
  // Two blocks are apart when either one ends at or before the start of the other.
  EXPECT_TRUE(t->stack + 0x1000 <= other || other + 0x1000 <= t->stack) << "the stack overlaps a live block";
}

TEST_F(SyscallObjects, SleepWakeSuspendAndResumeMoveTheThreadBetweenStates) {
  const int32_t id = readyThread(10);
  const uint32_t u = static_cast<uint32_t>(id);
  // A wake-up for a thread that is not asleep is counted and consumed by its
  // next sleep, which then returns at once.
  EXPECT_EQ(v0(WakeupThread, {u}), 0);
  EXPECT_EQ(s->findThread(id)->wakeupCount, 1);
  actAs(id);
  const SyscallCall slept = call(SleepThread, {});
  EXPECT_FALSE(slept.transferred);
  EXPECT_EQ(slept.v0, 0);
  EXPECT_EQ(s->findThread(id)->wakeupCount, 0);
  // Now it sleeps; suspended while asleep it is WAITSUSP, and resuming it
  // leaves it waiting.
  ASSERT_TRUE(call(SleepThread, {}).transferred);
  // The sleeping thread left no current thread, and the calls below need thread 1 as their caller.
  ASSERT_TRUE(s->makeThreadCurrent(1));
  EXPECT_EQ(v0(SuspendThread, {u}), 0);
  EXPECT_EQ(s->findThread(id)->state, EeThreadState::WaitSuspended);
  EXPECT_EQ(v0(ResumeThread, {u}), 0);
  EXPECT_EQ(s->findThread(id)->state, EeThreadState::Wait);
  EXPECT_EQ(v0(iWakeupThread, {u}), 0);
  EXPECT_EQ(s->findThread(id)->state, EeThreadState::Ready);
  EXPECT_EQ(v0(ReferThreadStatus, {u, kScratch}), 0);
  EXPECT_EQ(word(kScratch + 0), 2u);    // READY
  EXPECT_EQ(word(kScratch + 4), kernel_guest::kSpinner);
  EXPECT_EQ(word(kScratch + 24), 10u);  // priority
  // The call returns the old priority and moves the ready thread to the queue of the new one.
  EXPECT_EQ(v0(ChangeThreadPriority, {u, 40}), 10);
  EXPECT_EQ(s->readyQueue(40), std::deque<int32_t>{id});
  // The count is 0 because the last wake-up ended a real sleep and was not stored.
  EXPECT_EQ(v0(CancelWakeupThread, {u}), 0);
}

TEST_F(SyscallObjects, ExitHandlersRunInRegistrationOrderBeforeTheThreadEnds) {
  const int32_t id = readyThread(10);
  actAs(id);
  // Each entry is a function and its argument. The two in the middle have no function to run and
  // must be passed over without stopping the one after them.
  const std::vector<ThreadExitHandler> handlers = {
      {kernel_guest::kHandler, 0x11}, {0, 0x99}, {kNoFunction, 0x98}, {kernel_guest::kHandler, 0x22}};
  bool transferred = false;
  // This call does not go through the fixture's call helper, so the test must catch the transfer
  // itself.
  try {
    runThreadExitHandlers(*s, handlers, caller, runtime, false);
  } catch (const EeDispatcherTransfer&) {
    transferred = true;
  }
  ASSERT_TRUE(transferred);
  ASSERT_EQ(s->findThread(id)->invocations.size(), 2u);  // entries without a function are skipped
  // Both run on the stack of this depth, one after the other.
  EXPECT_EQ(gprLow32(s->findThread(id)->invocations.front().context(), ee_reg::kSp),
            gprLow32(s->findThread(id)->invocations.back().context(), ee_reg::kSp));
  // The handlers are only queued so far. The loop runs them on the exiting thread, and the thread
  // becomes dormant once both have returned.
  stopWhenIdle = true;
  run();
  ASSERT_EQ(marks().size(), 2u);
  EXPECT_EQ(marks()[0].a0, 0x11u);
  EXPECT_EQ(marks()[1].a0, 0x22u);
  EXPECT_EQ(marks()[0].thread, id);
  EXPECT_EQ(s->findThread(id)->state, EeThreadState::Dormant);
  EXPECT_TRUE(s->findThread(id)->invocations.empty());
}

TEST_F(SyscallObjects, ExitDeleteThreadErasesTheRecordButNeverThreadOne) {
  const int32_t id = readyThread(10);
  actAs(id);
  // A thread that ends itself never returns to its caller, so the call leaves by a transfer and no
  // thread is current afterwards.
  EXPECT_TRUE(call(ExitDeleteThread, {}).transferred);
  EXPECT_EQ(s->findThread(id), nullptr);
  ASSERT_TRUE(s->makeThreadCurrent(1));
  // The same call by thread 1 ends it but keeps its record, so looking it up by id still works.
  EXPECT_TRUE(call(ExitDeleteThread, {}).transferred);
  ASSERT_NE(s->findThread(1), nullptr);
  EXPECT_EQ(s->findThread(1)->state, EeThreadState::Dormant);
}

}  // namespace
