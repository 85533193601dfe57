// The I/O page and the GIF path with a VIF1 job outstanding and with several
// producers: register accesses that wait for the job and those that must
// not, and GIF packets from the worker and other threads that never enter
// the queue at the same time and come out in a sound order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "gif_queue.h"
#include "ps2_memory.h"
#include "vif1_worker.h"

namespace {

using namespace std::chrono_literals;

// Plays the VIF1 worker's side of a job on the process's worker state.
class Vif1JobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mem.initialize(0x2000000));
    worker.completion = [this] { completions.fetch_add(1); };
  }

  void TearDown() override {
    finishJob();
    worker.completeFinishedJob();
    worker.completion = nullptr;
    worker.completedInline = false;
    worker.threadId = std::thread::id();
  }

  void handOverJob() {
    {
      std::lock_guard<std::mutex> lock(worker.mutex);
      worker.busy = true;
    }
    worker.outstanding = true;
  }

  void finishJob() {
    {
      std::lock_guard<std::mutex> lock(worker.mutex);
      if (!worker.busy) return;
      worker.finished = true;
      worker.busy = false;
    }
    worker.jobDone.notify_all();
  }

  // A worker thread that, once an access waits for it, changes VIF1 state
  // as a job would and finishes. (An access that does not wait leaves it
  // waiting until the deadline, and sees the state from before the job.)
  std::thread finishLater(std::function<void()> work = [] {}) {
    return std::thread([this, work] {
      worker.threadId = std::this_thread::get_id();
      worker.awaitIdleWaiters(1, std::chrono::steady_clock::now() + 10s);
      work();
      finishJob();
    });
  }

  Vif1Worker& worker = vif1Worker();
  std::atomic<int> completions{0};
  PS2Memory mem;
};

TEST_F(Vif1JobTest, AccessesToVifGifAndDmaStateWaitForTheJobAndApplyItsCompletion) {
  struct Access {
    const char* name;
    std::function<void(PS2Memory&)> run;
  };
  const Access accesses[] = {
      {"write GIF_CTRL", [](PS2Memory& m) { m.write32(0x10003000, 1); }},
      {"read GIF_STAT", [](PS2Memory& m) { m.read32(0x10003020); }},
      {"write VIF1 CYCLE", [](PS2Memory& m) { m.write32(0x10003C40, 0x0404); }},
      {"read VIF1 MADR", [](PS2Memory& m) { m.read32(0x10009010); }},
      {"write GIF CHCR", [](PS2Memory& m) { m.write32(0x1000A000, 0); }},
      {"read D_CTRL", [](PS2Memory& m) { m.read32(0x1000E000); }},
      {"write INTC_MASK", [](PS2Memory& m) { m.write32(0x1000F010, 4); }},
      {"16-bit write of VIF1 NUM", [](PS2Memory& m) { m.write16(0x10003C60, 3); }},
  };
  for (const Access& a : accesses) {
    SCOPED_TRACE(a.name);
    const int before = completions.load();
    handOverJob();
    std::thread job = finishLater([this] { mem.vif1Regs.cycle = 0xAAAA; });
    a.run(mem);
    EXPECT_EQ(completions.load(), before + 1) << "the access returned before the job's completion";
    EXPECT_FALSE(worker.isJobPending());
    job.join();
    if (std::strcmp(a.name, "write VIF1 CYCLE") == 0) {
      EXPECT_EQ(mem.vif1Regs.cycle, 0x0404u) << "the guest's write must land after the job's";
    }
  }
}

TEST_F(Vif1JobTest, PollsAndUnrelatedRegistersNeverWait) {
  handOverJob();  // the job does not finish until the end
  mem.write32(0x1000E010, 0x2);          // D_STAT
  mem.write32(0x1000B010, 1);            // IPU channel
  mem.write32(0x1000D410, 1);            // scratchpad channel
  mem.write32(0x10000010, 0x80);         // a timer
  mem.write32(0x10002010, 0);            // IPU
  mem.read32(0x10009000);                // VIF1 CHCR
  mem.read32(0x1000E010);                // D_STAT
  mem.read32(0x1000B400);
  mem.read32(0x1000D000);
  mem.read32(0x10000000);
  mem.read32(0x10001000);
  EXPECT_EQ(completions.load(), 0);
  EXPECT_TRUE(worker.isJobPending());

  // Once the worker has finished, the poll of VIF1 CHCR applies the
  // completion, exactly once.
  finishJob();
  mem.read32(0x10009000);
  EXPECT_EQ(completions.load(), 1);
  EXPECT_FALSE(worker.isJobPending());
  mem.read32(0x1000E010);
  EXPECT_EQ(completions.load(), 1);
}

TEST_F(Vif1JobTest, TheWorkerItselfNeverWaits) {
  handOverJob();
  GifQueue queue(GifQueueSettings{});
  int submitted = 0;
  queue.setSubmitCallback([&](const uint8_t*, uint32_t) { ++submitted; });
  mem.gifQueue = &queue;
  const std::vector<uint8_t> p(32, 1);
  std::thread job([&] {
    worker.threadId = std::this_thread::get_id();
    mem.write32(0x10003C40, 5);
    mem.read32(0x10003C00);
    mem.submitGifPacket(1, p.data(), 32, true, false);
    mem.releaseHeldPath3(true);
  });
  job.join();
  EXPECT_EQ(submitted, 1);
  EXPECT_EQ(completions.load(), 0);
}

// Records submissions without a lock of its own: two threads inside the
// queue at once show as an overlap here and as a race under ThreadSanitizer.
struct UnlockedRecorder {
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::vector<uint8_t>> packets;

  GifQueue::SubmitCallback callback() {
    return [this](const uint8_t* d, uint32_t n) {
      if (inside.fetch_add(1) != 0) overlapped = true;
      packets.emplace_back(d, d + n);
      inside.fetch_sub(1);
    };
  }
};

std::vector<uint8_t> tagged(uint8_t producer, uint32_t sequence, uint32_t length = 48) {
  std::vector<uint8_t> b(length, producer);
  std::memcpy(b.data() + 8, &sequence, 4);
  b[7] = 0;
  return b;
}

uint32_t sequenceOf(const std::vector<uint8_t>& b) {
  uint32_t s = 0;
  std::memcpy(&s, b.data() + 8, 4);
  return s;
}

TEST_F(Vif1JobTest, Path3FromTheGameThreadFollowsTheWorkersJob) {
  GifQueue queue(GifQueueSettings{});
  UnlockedRecorder rec;
  queue.setSubmitCallback(rec.callback());
  mem.gifQueue = &queue;

  constexpr uint32_t kJobPackets = 300, kHostPackets = 100;
  handOverJob();
  std::thread job = finishLater([&] {
    for (uint32_t i = 0; i < kJobPackets; ++i) {
      const std::vector<uint8_t> p = tagged(uint8_t(1 + i % 2), i);
      mem.submitGifPacket(uint8_t(1 + i % 2), p.data(), 48, false, false);
    }
    queue.flush();  // the end of the job's stream
  });
  for (uint32_t i = 0; i < kHostPackets; ++i) {
    const std::vector<uint8_t> p = tagged(3, i);
    mem.sendPath3Packet(p.data(), 48);
  }
  job.join();

  ASSERT_FALSE(rec.overlapped);
  ASSERT_EQ(rec.packets.size(), size_t(kJobPackets + kHostPackets));
  for (uint32_t i = 0; i < kJobPackets; ++i) {
    EXPECT_NE(rec.packets[i][0], 3) << "a host packet went in during the job at " << i;
    EXPECT_EQ(sequenceOf(rec.packets[i]), i);
  }
  for (uint32_t i = 0; i < kHostPackets; ++i) EXPECT_EQ(sequenceOf(rec.packets[kJobPackets + i]), i);
}

// Two threads other than the worker send PATH3 packets at once, through the
// queue, straight to the sink, and into the hold list while PATH3 is masked.
TEST(GifPathThreads, TwoHostThreadsSharingThePathKeepEveryPacketWhole) {
  enum class Route { Queue, Sink, HeldWhileMasked };
  for (Route route : {Route::Queue, Route::Sink, Route::HeldWhileMasked}) {
    SCOPED_TRACE(int(route));
    PS2Memory mem;
    ASSERT_TRUE(mem.initialize(0x2000000));
    GifQueue queue(GifQueueSettings{});
    UnlockedRecorder rec;
    if (route == Route::Sink) {
      mem.gifSink = rec.callback();
    } else {
      queue.setSubmitCallback(rec.callback());
      mem.gifQueue = &queue;
    }
    mem.path3Masked = route == Route::HeldWhileMasked;

    constexpr uint32_t kEach = 400;
    auto produce = [&](uint8_t producer) {
      for (uint32_t i = 0; i < kEach; ++i) {
        const std::vector<uint8_t> p = tagged(producer, i, 16 + 16 * (i % 5));
        if (i % 3) {
          mem.sendPath3Packet(p.data(), uint32_t(p.size()));
        } else {
          mem.submitGifPacket(3, p.data(), uint32_t(p.size()), false, false);
        }
      }
    };
    std::thread a(produce, uint8_t(0xA0)), b(produce, uint8_t(0xB0));
    a.join();
    b.join();
    if (route == Route::HeldWhileMasked) {
      EXPECT_EQ(mem.heldPath3Packets.size(), size_t(2 * kEach));
      mem.path3Masked = false;
      mem.releaseHeldPath3(true);
    }
    queue.flush();

    ASSERT_FALSE(rec.overlapped);
    ASSERT_EQ(rec.packets.size(), size_t(2 * kEach));
    uint32_t next[2] = {0, 0};
    for (const std::vector<uint8_t>& p : rec.packets) {
      const int who = p[0] == 0xA0 ? 0 : 1;
      const uint32_t seq = sequenceOf(p);
      EXPECT_EQ(seq, next[who]++) << "producer " << who;
      EXPECT_EQ(p.size(), 16u + 16u * (seq % 5));
      EXPECT_EQ(p.back(), p[0]);
    }
  }
}

TEST(GifPathThreads, TheQueueAloneTakesTwoProducersAndTwoFlushers) {
  GifQueue queue(GifQueueSettings{});
  UnlockedRecorder rec;
  queue.setSubmitCallback(rec.callback());
  constexpr uint32_t kEach = 1000;
  auto produce = [&](uint8_t path) {
    for (uint32_t i = 0; i < kEach; ++i) {
      const std::vector<uint8_t> p = tagged(path, i);
      queue.queuePacket(path, p.data(), 48, false);
      if (i % 7 == 0) queue.flush();
    }
  };
  std::thread a(produce, uint8_t(1)), b(produce, uint8_t(3));
  a.join();
  b.join();
  queue.flush();
  ASSERT_FALSE(rec.overlapped);
  ASSERT_EQ(rec.packets.size(), size_t(2 * kEach));
  uint32_t next[4] = {};
  for (const std::vector<uint8_t>& p : rec.packets) EXPECT_EQ(sequenceOf(p), next[p[0]]++);
}

}  // namespace
