// The VIF1 worker with its real thread: hand-off of VIF1 DMA batches, the
// completion applied on the game thread only, the waits of the register
// paths, VU1 memory and the FIFO, failed jobs, and the DMA library's send
// raising exactly one interrupt per completed transfer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dma_tag.h"
#include "dma_vif_fixture.h"
#include "ee_dma_library.h"
#include "ps2_runtime.h"
#include "vif1_worker.h"

namespace {

using namespace dma_vif_test;
using namespace dma_channel;
using namespace std::chrono_literals;

// Holds a VU1 run (and with it the worker's job) until released.
class Gate {
 public:
  void wait() {
    std::unique_lock<std::mutex> lock(m_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
  }
  void waitEntered() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [this] { return entered_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool entered_ = false;
  bool open_ = false;
};

// Each case has a worker of its own, started by its first hand-over and
// joined at its end, so no case sees another's thread or job.
class Vif1WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mem.useVif1Worker(worker);
    ASSERT_TRUE(mem.initialize(0x2000000));
    ASSERT_TRUE(worker.threadEnabled) << "these cases need the worker thread";
  }
  void TearDown() override {
    gate.open();
    worker.waitIdle();
    worker.completeFinishedJob();
  }

  // A VIF1 normal-mode start of `s` placed at `at` in RDRAM.
  void kick(const Stream& s, uint32_t at = 0x8000) {
    std::memcpy(mem.rdram() + at, s.data(), s.size());
    mem.write32(kVif1 + kMadr, at);
    mem.write32(kVif1 + kQwc, (s.size() + 15) / 16);
    mem.write32(kVif1, 0x101);
  }
  static Stream marked(uint32_t markValue) {
    Stream s;
    s.words({vif::mark(markValue), vif::nop(), vif::nop(), vif::nop()});
    return s;
  }
  static Stream gated() {
    Stream s;
    s.words({vif::mscal(0), vif::mark(0x55), vif::nop(), vif::nop()});
    return s;
  }
  void gateVu1() {
    mem.vu1RunCallback = [this](uint32_t, uint32_t, uint32_t) { gate.wait(); };
  }

  Vif1Worker worker;  // outlives the memory, which releases it
  PS2Memory mem;
  Gate gate;
};

TEST_F(Vif1WorkerTest, AVif1StartRunsOnTheWorkerAndCompletesOnlyOnTheGameThread) {
  std::atomic<std::thread::id> streamThread{};
  mem.vu1RunCallback = [&](uint32_t, uint32_t, uint32_t) { streamThread = std::this_thread::get_id(); };
  Stream s;
  s.words({vif::mscal(0), vif::mark(0x1234), vif::nop(), vif::nop()});
  testing::internal::CaptureStderr();
  kick(s);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[vif1] worker thread started"), std::string::npos);
  EXPECT_TRUE(worker.isJobPending());

  worker.waitIdle();
  EXPECT_EQ(streamThread.load(), worker.threadId.load());
  EXPECT_NE(streamThread.load(), std::this_thread::get_id());
  // The job is finished, yet nothing of its completion is visible.
  EXPECT_TRUE(worker.isJobPending());
  EXPECT_EQ(mem.storedIoWord(kDStat) & 2u, 0u);
  EXPECT_EQ(mem.storedIoWord(kVif1) & kStr, kStr);
  EXPECT_TRUE(mem.takeCompletedChannels().empty());

  // A poll of CHCR applies it.
  EXPECT_EQ(mem.read32(kVif1) & kStr, 0u);
  EXPECT_FALSE(worker.isJobPending());
  EXPECT_EQ(mem.storedIoWord(kDStat) & 2u, 2u);
  EXPECT_EQ(mem.storedIoWord(kVif1 + kQwc), 0u);
  EXPECT_EQ(mem.takeCompletedChannels(), std::vector<int>{1});
  EXPECT_EQ(mem.vif1Regs.mark, 0x1234u);
  EXPECT_TRUE(worker.completeJob());   // told once that a completion ran elsewhere
  EXPECT_FALSE(worker.completeJob());
}

TEST_F(Vif1WorkerTest, ASecondKickCompletesTheFirstJobBeforeItsHandOver) {
  kick(marked(1));
  kick(marked(2), 0x9000);
  EXPECT_EQ(mem.takeCompletedChannels(), std::vector<int>{1});  // the first, applied by the second start
  worker.waitIdle();
  {
    std::lock_guard<std::mutex> lock(worker.mutex);
    EXPECT_GE(worker.spareTransferBuffer.capacity(), 16u);  // the job's buffer comes back for reuse
  }
  EXPECT_TRUE(worker.completeJob());
  EXPECT_FALSE(worker.completeJob());
  EXPECT_EQ(mem.takeCompletedChannels(), std::vector<int>{1});
  EXPECT_EQ(mem.vif1Regs.mark, 2u);
}

TEST_F(Vif1WorkerTest, PollingChcrOrDstatNeverWaitsForARunningJob) {
  gateVu1();
  kick(gated());
  gate.waitEntered();
  auto poll = std::async(std::launch::async, [&] { return mem.read32(kVif1) | mem.read32(kDStat); });
  ASSERT_EQ(poll.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(poll.get() & 2u, 0u);  // D_STAT not yet set
  EXPECT_TRUE(worker.isJobPending());
  gate.open();
  worker.waitIdle();
  mem.read32(kDStat);
  EXPECT_EQ(mem.storedIoWord(kDStat) & 2u, 2u);
}

TEST_F(Vif1WorkerTest, Vu1MemoryAndTheVif1FifoWaitForTheJob) {
  // The job writes VU1 data late; a guest read of that word must see it.
  // The job writes once the access waits for it: a read (or store) that did
  // not wait would find the word (or the MARK) as it was before the job.
  mem.vu1RunCallback = [this](uint32_t, uint32_t, uint32_t) {
    worker.awaitIdleWaiters(1, std::chrono::steady_clock::now() + 10s);
    const uint32_t v = 0xC0FFEE;
    std::memcpy(mem.vu1Data(), &v, 4);
  };
  kick(gated());
  EXPECT_EQ(mem.read32(0x1100C000), 0xC0FFEEu);

  // A FIFO store comes after the job's own MARK.
  kick(gated());
  Stream fifo;
  fifo.words({vif::mark(0x66), vif::nop(), vif::nop(), vif::nop()});
  __m128i q;
  std::memcpy(&q, fifo.data(), 16);
  mem.write128(0x10005000, q);
  EXPECT_EQ(mem.vif1Regs.mark, 0x66u);
}

TEST_F(Vif1WorkerTest, ABatchWithAGifTransferRunsVif1OnTheCallingThread) {
  // A GIF start with nowhere to send waits in its queue, so the VIF1 start
  // finds both in one batch.
  mem.write32(kGif + kMadr, 0x4000);
  mem.write32(kGif + kQwc, 1);
  mem.write32(kGif, 0x101);
  ASSERT_EQ(mem.pendingGifTransfers.size(), 1u);
  kick(marked(0x77));
  EXPECT_FALSE(worker.isJobPending());
  EXPECT_FALSE(worker.started());
  EXPECT_EQ(mem.vif1Regs.mark, 0x77u);
  EXPECT_EQ(mem.takeCompletedChannels(), (std::vector<int>{2, 1}));
}

TEST_F(Vif1WorkerTest, AFailedJobIsReportedAndTheChannelStillCompletes) {
  mem.vu1RunCallback = [](uint32_t, uint32_t, uint32_t) { throw std::runtime_error("microprogram fault"); };
  testing::internal::CaptureStderr();
  kick(gated());
  worker.waitIdle();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[vif1] worker job failed: microprogram fault"), std::string::npos) << err;
  EXPECT_TRUE(worker.completeJob());
  EXPECT_EQ(mem.takeCompletedChannels(), std::vector<int>{1});
  EXPECT_EQ(mem.vif1Regs.mark, 0u);  // the stream stopped at the failure
}

TEST_F(Vif1WorkerTest, TheSchedulersIdleWaitAlsoWaitsForTheGsStage) {
  static std::atomic<int> stageWaits{0};
  stageWaits = 0;
  worker.gsStage.onStageThread = [] { return false; };
  worker.gsStage.waitIdle = [] { stageWaits.fetch_add(1); };
  std::mutex signalMutex;
  std::condition_variable signalCv;
  bool signalled = false;
  {
    std::lock_guard<std::mutex> lock(worker.mutex);
    worker.externalEvent = [&] {
      std::lock_guard<std::mutex> signalLock(signalMutex);
      signalled = true;
      signalCv.notify_all();
    };
  }
  kick(marked(3));
  worker.waitIdleWithGs();
  EXPECT_EQ(stageWaits.load(), 1);
  EXPECT_EQ(mem.vif1Regs.mark, 3u);
  EXPECT_TRUE(worker.completeJob());
  // The worker wakes the scheduler after the job, outside its lock.
  {
    std::unique_lock<std::mutex> lock(signalMutex);
    EXPECT_TRUE(signalCv.wait_for(lock, 10s, [&] { return signalled; }));
  }
  {
    std::lock_guard<std::mutex> lock(worker.mutex);
    worker.externalEvent = nullptr;
  }
  worker.gsStage = {};
}

TEST_F(Vif1WorkerTest, Path3FromAnotherThreadAndMskPath3OnTheWorkerTakeTurns) {
  std::atomic<int> delivered{0};
  mem.gifSink = [&](const uint8_t*, uint32_t) { delivered.fetch_add(1); };
  constexpr int kPackets = 200;
  std::thread producer([&] {
    const Bytes p = gifPacket(gifTag(1, true, 0, 1), 1, 0x33);
    for (int i = 0; i < kPackets; ++i) mem.submitGifPacket(3, p.data(), uint32_t(p.size()), false, false);
  });
  Stream toggle;
  toggle.words({vif::mskpath3(true), vif::nop(), vif::mskpath3(false), vif::mskpath3(true)});
  for (int i = 0; i < 50; ++i) kick(toggle, 0x8000 + 16 * (i % 4));
  producer.join();
  Stream unmask;
  unmask.words({vif::mskpath3(false), vif::nop(), vif::nop(), vif::nop()});
  kick(unmask, 0x9000);
  worker.waitIdle();
  EXPECT_EQ(delivered.load(), kPackets);  // held or not, every packet arrives once
  EXPECT_TRUE(mem.heldPath3Packets.empty());
}

// ---- the DMA library's send on VIF1 with the worker ----

class Vif1SendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rt.memory().useVif1Worker(worker);
    ASSERT_TRUE(rt.memory().initialize(0x2000000));
    EeKernelEntries entries;
    entries.raiseDmacInterrupt = [this](uint8_t*, PS2Runtime&, int channel) { interrupts.push_back(channel); };
    rt.setKernelEntries(entries);
    rt.memory().vu1RunCallback = [this](uint32_t, uint32_t, uint32_t) { gate.wait(); };
  }
  void TearDown() override {
    gate.open();
    worker.waitIdle();
    worker.completeFinishedJob();
  }
  void sendChain(uint32_t tagAddress) {
    R5900Context ctx;
    ctx.gpr[4] = _mm_set_epi64x(0, 1);
    ctx.gpr[5] = _mm_set_epi64x(0, tagAddress);
    ee_dma_library::sendDmaChain(rt.memory().rdram(), &ctx, &rt);
    EXPECT_EQ(_mm_cvtsi128_si64(ctx.gpr[2]), 0);
  }
  // An end tag carrying MSCAL and a NOP in its upper words (the send keeps
  // TTE off, so the data must hold them).
  void putGatedChain(uint32_t at) {
    putTag(rt.memory(), at, dma_tag_id::kEnd, 1);
    Stream s;
    s.words({vif::mscal(0), vif::nop(), vif::nop(), vif::nop()});
    std::memcpy(rt.memory().rdram() + at + 16, s.data(), 16);
  }

  Vif1Worker worker;  // outlives the runtime, whose memory releases it
  PS2Runtime rt;
  Gate gate;
  std::vector<int> interrupts;
};

TEST_F(Vif1SendTest, EachTransferOnTheWorkerRaisesExactlyOneInterrupt) {
  putGatedChain(0x6000);
  sendChain(0x6000);
  gate.waitEntered();
  EXPECT_TRUE(interrupts.empty());  // its completion is still to come

  gate.open();
  worker.waitIdle();
  ASSERT_TRUE(worker.completeJob());
  rt.deliverDmaInterrupts(rt.memory().rdram());
  EXPECT_EQ(interrupts, std::vector<int>{1});
  EXPECT_FALSE(worker.completeJob());
  rt.deliverDmaInterrupts(rt.memory().rdram());
  EXPECT_EQ(interrupts, std::vector<int>{1});
}

TEST_F(Vif1SendTest, ASendBehindAnOutstandingJobRaisesThatJobsInterrupt) {
  gate.open();  // jobs run through
  putGatedChain(0x6000);
  sendChain(0x6000);
  putGatedChain(0x7000);
  sendChain(0x7000);  // completes the first job on its way in
  worker.waitIdle();
  if (worker.completeJob()) rt.deliverDmaInterrupts(rt.memory().rdram());
  EXPECT_EQ(interrupts, (std::vector<int>{1, 1}));
}

}  // namespace
