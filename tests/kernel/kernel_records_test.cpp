// The kernel's records: how ids are chosen, where guest-memory blocks may
// lie, and the moves of a guest call.
#include <gtest/gtest.h>

#include <set>

#include "ee_guest_blocks.h"
#include "ee_kernel_ids.h"
#include "kernel_fixture.h"

namespace {

using namespace kernel_guest;

// The counter hands out ids in rising order and keeps no record of which are taken: it asks the
// caller's predicate, so the test has to insert each id itself. With all 254 in use the search
// ends with -1 instead of going round for ever.
TEST(ThreadIds, RunFromTwoTo255ThenWrapAndSkipThoseInUse) {
  EeThreadIdCounter ids;
  std::set<int32_t> used;
  auto inUse = [&](int32_t id) { return used.count(id) != 0; };
  for (int32_t expected = 2; expected <= 255; ++expected) {
    const int32_t id = ids.allocate(inUse);
    ASSERT_EQ(id, expected);
    used.insert(id);
  }
  EXPECT_EQ(ids.allocate(inUse), -1);  // all 254 taken
  used.erase(7);
  used.erase(200);
  // The counter wrapped to 2 and walks up to the first free one.
  EXPECT_EQ(ids.allocate(inUse), 7);
  // The next search starts at 8, one past the id just given, and passes the taken ids 8 to 199 to
  // reach 200.
  used.insert(7);
  EXPECT_EQ(ids.next(), 8);
  EXPECT_EQ(ids.allocate(inUse), 200);
}

TEST(ObjectIds, WrapFromTheLargestIdToOneAndSkipThoseInUse) {
  EeObjectIdCounter ids;
  std::set<int32_t> used;
  auto inUse = [&](int32_t id) { return used.count(id) != 0; };
  // 0x7FFFFFFF is the largest int32_t, so the step after it has to go to 1 and not overflow into
  // negative ids.
  ids.setNext(0x7FFFFFFF);
  EXPECT_EQ(ids.allocate(inUse), 0x7FFFFFFF);
  EXPECT_EQ(ids.next(), 1);
  used = {1, 2, 3};
  EXPECT_EQ(ids.allocate(inUse), 4);
  EXPECT_EQ(ids.next(), 5);
  // A counter below 1 searches from 1.
  ids.setNext(0);
  EXPECT_EQ(ids.allocate(inUse), 4);
  // Only one id is free: found however far from the start it lies.
  ids.setNext(0x7FFFFFFE);
  // The walk tries 0x7FFFFFFE and 0x7FFFFFFF, wraps to 1, and passes 2 before it accepts 3.
  auto allButThree = [](int32_t id) { return id != 3; };
  EXPECT_EQ(ids.allocate(allButThree), 3);
}

// One address and size with the place the block should resolve to. An rdramOffset of 0 or more
// counts from the start of RDRAM; scratchOffset matters only when rdramOffset is -2.
struct BlockCase {
  uint32_t address;
  uint32_t size;
  int64_t rdramOffset;  // -1 refused, -2 scratchpad offset in `scratchOffset`
  uint32_t scratchOffset;
};

class KernelBlocks : public ::testing::TestWithParam<BlockCase> {};

TEST_P(KernelBlocks, LieWhollyInRdramOrTheScratchpad) {
  static uint8_t rdram[ps2_map::kRdramSize];
  static uint8_t scratchpad[ps2_map::kScratchpadSize];
  const BlockCase c = GetParam();
  uint8_t* p = resolveKernelBlock(rdram, scratchpad, c.address, c.size);
  if (c.rdramOffset == -1) {
    EXPECT_EQ(p, nullptr);
  } else if (c.rdramOffset == -2) {
    EXPECT_EQ(p, scratchpad + c.scratchOffset);
  } else {
    EXPECT_EQ(p, rdram + c.rdramOffset);
  }
}

// A block may end exactly where its memory ends but not beyond: 0x1FFFFD0 + 48 = 0x2000000 fits
// RDRAM, while 0x1FFFFD4 + 48 = 0x2000004 is refused. Likewise 0x70003FD0 + 48 = 0x70004000 fits
// the scratchpad and 0x70003FE0 + 48 = 0x70004010 does not. The mirrors at 0x20100000, 0x80100000
// and 0xA0100000 all resolve to RDRAM offset 0x100000.
INSTANTIATE_TEST_SUITE_P(
    Addresses, KernelBlocks,
    ::testing::Values(BlockCase{0, 48, 0, 0},                      // address 0 is RDRAM
                      BlockCase{0x1FFFFD0, 48, 0x1FFFFD0, 0},      // ends at the last byte
                      BlockCase{0x1FFFFD4, 48, -1, 0},             // its last word would pass the end
                      BlockCase{0x00100002, 4, -1, 0},             // not 4-aligned
                      BlockCase{0x20100000, 24, 0x100000, 0},      // uncached mirror
                      BlockCase{0x80100000, 24, 0x100000, 0},      // KSEG0
                      BlockCase{0xA0100000, 24, 0x100000, 0},      // KSEG1
                      BlockCase{0x02000000, 4, -1, 0},             // above RDRAM
                      BlockCase{0x70003FD0, 48, -2, 0x3FD0},       // scratchpad
                      BlockCase{0xF0000100, 12, -2, 0x100},        // scratchpad with bit 31
                      BlockCase{0x70003FE0, 48, -1, 0},            // passes the scratchpad's end
                      BlockCase{0x50000000, 4, -1, 0},             // nothing there
                      BlockCase{0xC0000000, 4, -1, 0}));

TEST(KernelBlocks, ScratchpadBlocksNeedAScratchpad) {
  static uint8_t rdram[16];
  EXPECT_EQ(resolveKernelBlock(rdram, nullptr, 0x70000000, 4), nullptr);
}

TEST(Invocation, MovesKeepTheContextWhereItIsAndEmptyTheSource) {
  R5900Context ctx;
  ctx.pc = 0x1234;
  int calls = 0;
  EeInvocation a(EeInvocationKind::SyscallOverride, ctx, [&](R5900Context&, R5900Context&) { ++calls; }, 0x74);
  a.setSequence(9);
  // The scheduler gives out pointers to a call's context, as currentContext does, so a move must
  // not relocate it; otherwise moving the invocation would leave them dangling.
  R5900Context* where = &a.context();
  EeInvocation b(std::move(a));
  EXPECT_EQ(&b.context(), where);
  EXPECT_EQ(b.kind(), EeInvocationKind::SyscallOverride);
  EXPECT_EQ(b.tag(), 0x74u);
  EXPECT_EQ(b.sequence(), 9u);
  EXPECT_EQ(b.context().pc, 0x1234u);
  // The completion goes with the move, so a call cannot be completed a second time through the
  // object it was moved from.
  EXPECT_FALSE(a.completion());
  ASSERT_TRUE(b.completion());
  b.completion()(b.context(), ctx);
  EXPECT_EQ(calls, 1);
}

class KernelRecords : public KernelFixture {};

TEST_F(KernelRecords, CreatedThreadsAreDormantAndErasedIdsComeBackWhenTheCounterGetsThere) {
  boot(kWorker);
  std::vector<int32_t> ids;
  EeThreadParams p;
  p.entry = kWorker;
  p.initialPriority = 40;
  // Thread 1 already exists and lies outside the counter's range, so exactly 254 creations use up
  // ids 2 to 255 and the next one fails.
  for (int i = 0; i < 254; ++i) ids.push_back(s->createThread(p));
  EXPECT_EQ(ids.front(), 2);
  EXPECT_EQ(ids.back(), 255);
  EXPECT_EQ(s->createThread(p), -1);
  EXPECT_EQ(s->findThread(77)->state, EeThreadState::Dormant);
  EXPECT_EQ(s->findThread(77)->priority, 40);
  EXPECT_TRUE(s->eraseThread(77));
  EXPECT_FALSE(s->eraseThread(77));
  EXPECT_FALSE(s->eraseThread(1));  // thread 1 is never erased
  EXPECT_EQ(s->createThread(p), 77);
}

TEST_F(KernelRecords, ErasingAThreadFreesTheStackItOwns) {
  boot(kWorker);
  const uint32_t block = runtime.guestMalloc(0x1000, 16);
  ASSERT_NE(block, 0u);
  EeThreadParams p;
  p.entry = kWorker;
  p.stack = block;
  p.stackSize = 0x1000;
  const int32_t id = s->createThread(p);
  // The flag is set by hand, because the test allocated the block itself. Getting the same address
  // from a second guestMalloc of equal size and alignment then shows that eraseThread freed it.
  s->findThread(id)->ownsStack = true;
  EXPECT_TRUE(s->eraseThread(id));
  EXPECT_EQ(runtime.guestMalloc(0x1000, 16), block);  // the block came back
}

TEST_F(KernelRecords, StartedThreadGetsAFreshContextAtItsEntry) {
  boot(kWorker);
  EeThreadParams p;
  p.entry = kCaller;
  p.stack = 0x00500000;
  p.stackSize = 0x1008;  // the top is rounded down to 16
  p.gp = 0;
  p.initialPriority = 12;
  const int32_t id = s->createThread(p);
  EeThread& t = *s->findThread(id);
  t.context.fpr[3] = 0x1234;  // state of an earlier run
  t.wakeupCount = 3;
  R5900Context starter;
  // p.gp is 0, so the new thread takes the starter's gp. Its sp comes from its own stack:
  // 0x00500000 + 0x1008 = 0x00501008, rounded down to 0x00501000.
  guest_shape::setGpr32(&starter, guest_shape::gp, 0x00456000);
  guest_shape::setGpr32(&starter, guest_shape::sp, 0x00700000);
  s->startThread(t, -5, &starter, false);
  EXPECT_EQ(t.state, EeThreadState::Ready);
  EXPECT_EQ(t.context.pc, kCaller);
  EXPECT_EQ(t.context.fpr[3], 0u);
  EXPECT_EQ(t.wakeupCount, 0);
  EXPECT_EQ(t.startArgument, -5);
  EXPECT_EQ(guest_shape::gpr64(&t.context, guest_shape::a0), -5);
  EXPECT_EQ(guest_shape::gpr32(&t.context, guest_shape::gp), 0x00456000u);  // inherited
  EXPECT_EQ(guest_shape::gpr32(&t.context, guest_shape::sp), 0x00501000u);
  EXPECT_EQ(guest_shape::gpr64(&t.context, guest_shape::ra), 0);
  EXPECT_EQ(s->readyQueue(12).back(), id);

  // Without a stack of its own the thread starts on the starter's sp.
  p.stack = 0;
  p.stackSize = 0;
  const int32_t bare = s->createThread(p);
  s->startThread(*s->findThread(bare), 0, &starter, false);
  EXPECT_EQ(guest_shape::gpr32(&s->findThread(bare)->context, guest_shape::sp), 0x00700000u);
}

TEST_F(KernelRecords, HasInvocationLooksThroughTheRunningThreadsWholeStack) {
  boot(kWorker);
  s->syscallEntrySync(rdram, nullptr);
  R5900Context call;
  call.pc = kWorker;
  std::vector<EeInvocation> calls;
  calls.emplace_back(EeInvocationKind::SifRpc, call);
  calls.emplace_back(EeInvocationKind::SyscallOverride, call, EeCompletion{}, 0x3C);
  // The push leaves by throwing EeDispatcherTransfer, which is caught here in place of the
  // scheduler's loop. No guest code runs, so both calls stay on thread 1's stack to be searched.
  try {
    s->pushInvocationsAndTransfer(std::move(calls));
  } catch (const EeDispatcherTransfer&) {
  }
  EXPECT_TRUE(s->hasInvocation(EeInvocationKind::SyscallOverride, 0x3C));
  EXPECT_TRUE(s->hasInvocation(EeInvocationKind::SifRpc, 0));
  EXPECT_FALSE(s->hasInvocation(EeInvocationKind::SyscallOverride, 0x3D));
  EXPECT_FALSE(s->hasInvocation(EeInvocationKind::Interrupt, 0));
  // The last call pushed is the one to run, so the current context is that of the SyscallOverride
  // entry and not the thread's own.
  EXPECT_EQ(s->currentContext(), &s->findThread(1)->invocations.back().context());
}

TEST_F(KernelRecords, SnapshotRowsFollowTheThreadsAndLeaveHandlerThreadsOut) {
  boot(kCaller, {}, kWaitExternal, 4, 0);
  const int32_t id = spawn(kWorker, 33, 1, 1);
  s->acquireHandlerThread();
  s->publishThreadSnapshot();
  EeKernelSnapshot a;
  s->copySnapshot(a);
  s->publishThreadSnapshot();
  EeKernelSnapshot b;
  s->copySnapshot(b);
  EXPECT_EQ(b.generation, a.generation + 1);
  // Only thread 1 and the spawned thread have rows; the handler thread acquired above must not add
  // a third.
  ASSERT_EQ(b.threads.size(), 2u);
  EXPECT_EQ(b.threads[0].id, 1);
  EXPECT_EQ(b.threads[0].pc, kCaller);
  EXPECT_EQ(b.threads[0].sp, kMainStackTop);
  EXPECT_EQ(b.threads[1].id, id);
  EXPECT_EQ(b.threads[1].priority, 33);
  EXPECT_EQ(b.threads[1].state, static_cast<uint8_t>(EeThreadState::Ready));
  EXPECT_EQ(b.threads[1].stack, kThreadStacks);
  EXPECT_EQ(b.threads[1].stackSize, static_cast<int32_t>(kThreadStackSize));
  // The loop has not run yet: no thread is current, which reads as 0, and the first vertical blank
  // is still a full period ahead.
  EXPECT_EQ(b.currentThreadId, 0);
  EXPECT_EQ(b.nextEventCycle, ee_timing::kVblankPeriodCycles);
}

}  // namespace
