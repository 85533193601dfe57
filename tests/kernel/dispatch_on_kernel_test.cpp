// The dispatcher's test guest (tests/dispatch, generated code) as guest
// threads of the real scheduler: several threads of one priority rotate on
// cycle slices and are resumed through the guest-PC table at every kind of
// entry point, and each ends with the state the plain model gives.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "hand_guest.h"
#include "kernel_fixture.h"

namespace {

using namespace guest_shape;

class DispatchOnKernel : public KernelFixture {
 protected:
  void SetUp() override {
    KernelFixture::SetUp();
    ASSERT_TRUE(hand_guest::tableRegistered());
    runtime.useGuestPcTable(processGuestPcTable());
  }
};

struct SumThread {
  int32_t id;
  uint32_t n;
  uint32_t tallyWord;
  uint32_t stackTop;
};

TEST_F(DispatchOnKernel, SumSquaresThreadsRotateAndEndWithTheModelsState) {
  // Identical threads tend to meet their slice ends at the same points of
  // their loops, so the run is repeated at a few cycles-per-instruction
  // rates (every one ends a slice every few hundred instructions) until the
  // slices have ended at every kind of resume point.
  std::map<uint32_t, int> entries;
  for (uint32_t cpi : {800u, 808u, 1000u, 1208u, 1608u}) {
    SCOPED_TRACE(cpi);
    std::memset(rdram + hand_guest::kTallyWord, 0, 0x1000);
    spawned = 0;
    boot(hand_guest::kSumSquares, {.cpi = cpi}, 1000);
    std::vector<SumThread> threads;
    threads.push_back({1, 1000, hand_guest::kTallyWord, kMainStackTop});
    setGpr32(&s->findThread(1)->context, gp, hand_guest::kTallyWord);
    for (uint32_t i = 0; i < 3; ++i) {
      const uint32_t n = 900 + 77 * i;
      const uint32_t tally = hand_guest::kTallyWord + 0x100 * (i + 1);
      const int32_t id = spawn(hand_guest::kSumSquares, 0, n);
      setGpr32(&s->findThread(id)->context, gp, tally);
      threads.push_back({id, n, tally, kThreadStacks + static_cast<uint32_t>(i + 1) * kThreadStackSize});
    }
    // Count the scheduler's entries at each resume point; no hook reports
    // an idle loop.
    for (uint32_t pc : {hand_guest::kSquare, hand_guest::kTally, hand_guest::kSumLoopHead,
                        hand_guest::kSumAfterSquare, hand_guest::kSumAfterTally}) {
      s->setDispatchHook(pc, [&entries, pc](uint8_t*) {
        ++entries[pc];
        return false;
      });
    }
    stopWhenIdle = true;
    run();

    for (const SumThread& t : threads) {
      const EeThread* record = s->findThread(t.id);
      ASSERT_NE(record, nullptr);
      const hand_guest::SumSquaresResult model = hand_guest::sumSquaresModel(t.n);
      EXPECT_EQ(record->state, EeThreadState::Dormant) << t.id;
      EXPECT_EQ(gpr32(&record->context, s0), model.sum) << t.id;
      EXPECT_EQ(rdramRead32(rdram, t.tallyWord), model.tally) << t.id;
      EXPECT_EQ(gpr32(&record->context, sp), t.stackTop) << t.id;
    }
    EXPECT_GT(s->dispatchCount(), 100u);
  }
  for (uint32_t pc : {hand_guest::kSquare, hand_guest::kTally, hand_guest::kSumLoopHead,
                      hand_guest::kSumAfterSquare, hand_guest::kSumAfterTally}) {
    EXPECT_GT(entries[pc], 0) << std::hex << pc;
  }
  EXPECT_FALSE(runtime.missingTargetWasReported());
}

}  // namespace
