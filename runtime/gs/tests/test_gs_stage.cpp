// The GS stage thread: packets from other threads are parsed on it in
// submission order, each into the GsCore it was submitted for; the idle wait,
// the back-pressure bound, the stage's own submissions, the switch that turns
// it off, and a GsCore that goes away while the stage holds its packets.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gs_float_control.h"
#include "gs_frontend_fixture.h"
#include "gs_stage.h"
#include "thread_gate.h"

using namespace gs_test;

namespace {

using Gate = kiln_test::ThreadGate;

GifPacket point(uint32_t x, uint32_t y = 0) {
  GifPacket p;
  p.tag(2, kGifPacked, {kGifPackedAD}).ad(kGsPRIM, prim(kGsPoint)).ad(kGsXYZ2, xyz(x, y));
  return p;
}

std::vector<float> drawnX(BackendLog& log) {
  std::vector<float> xs;
  for (const BackendCall& c : log.of(BackendCall::kDraw)) xs.push_back(c.primitive.vertices[0].x);
  return xs;
}

GsStageSettings stageOn() { return GsStageSettings{true}; }

}  // namespace

TEST(GsStage, PacketsFromOtherThreadsAreParsedOnTheStageInSubmissionOrder) {
  ::testing::internal::CaptureStderr();
  GsStage stage(stageOn());
  FrontEnd f;
  std::mutex threadsMutex;
  std::vector<std::thread::id> drawThreads;
  f.log->onCall = [&](const BackendCall& c) {
    if (c.kind != BackendCall::kDraw) return;
    std::lock_guard<std::mutex> lock(threadsMutex);
    drawThreads.push_back(std::this_thread::get_id());
  };
  EXPECT_FALSE(stage.started());
  std::thread producer([&] {
    for (uint32_t i = 0; i < 500; ++i) stage.submit(f.gs, point(i).data(), point(i).size());
  });
  producer.join();
  stage.waitIdle();  // from a thread that did not submit
  std::vector<float> want;
  for (uint32_t i = 0; i < 500; ++i) want.push_back(float(i));
  EXPECT_EQ(drawnX(*f.log), want);
  EXPECT_EQ(stage.pendingBytes(), 0u);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[gs-stage] GS stage thread started\n");
  std::lock_guard<std::mutex> lock(threadsMutex);
  ASSERT_EQ(drawThreads.size(), 500u);
  for (const std::thread::id& id : drawThreads) EXPECT_EQ(id, drawThreads[0]);
  EXPECT_NE(drawThreads[0], std::this_thread::get_id());
  EXPECT_FALSE(stage.onStageThread());
}

TEST(GsStage, EachPacketIsParsedIntoTheCoreItWasSubmittedFor) {
  GsStage stage(stageOn());
  FrontEnd a, b;
  std::thread producer([&] {
    for (uint32_t i = 0; i < 200; ++i) {
      GsCore& gs = (i % 3 == 0) ? b.gs : a.gs;
      stage.submit(gs, point(i).data(), point(i).size());
    }
  });
  producer.join();
  stage.waitIdle();
  std::vector<float> wantA, wantB;
  for (uint32_t i = 0; i < 200; ++i) ((i % 3 == 0) ? wantB : wantA).push_back(float(i));
  EXPECT_EQ(drawnX(*a.log), wantA);
  EXPECT_EQ(drawnX(*b.log), wantB);
}

TEST(GsStage, APacketSubmittedOnTheStageThreadIsParsedAtOnce) {
  GsStage stage(stageOn());
  FrontEnd f;
  bool nested = false;
  f.log->onCall = [&](const BackendCall& c) {
    if (c.kind != BackendCall::kDraw || nested) return;
    nested = true;
    EXPECT_TRUE(stage.onStageThread());
    stage.waitIdle();  // returns at once here
    stage.submit(f.gs, point(100).data(), point(100).size());
  };
  stage.submit(f.gs, point(1).data(), point(1).size());
  stage.submit(f.gs, point(2).data(), point(2).size());
  stage.waitIdle();
  EXPECT_EQ(drawnX(*f.log), (std::vector<float>{1, 100, 2}));
}

TEST(GsStage, TurnedOffEveryPacketIsParsedOnTheSubmittingThread) {
  EXPECT_FALSE(GsStageSettings::fromLookup([](const char*) -> const char* { return "0"; }).enabled);
  EXPECT_FALSE(GsStageSettings::fromLookup([](const char*) -> const char* { return "0x"; }).enabled);
  EXPECT_TRUE(GsStageSettings::fromLookup([](const char*) -> const char* { return "1"; }).enabled);
  EXPECT_TRUE(GsStageSettings::fromLookup([](const char*) -> const char* { return nullptr; }).enabled);

  GsStage stage(GsStageSettings{false});
  FrontEnd f;
  std::vector<std::thread::id> threads;
  f.log->onCall = [&](const BackendCall&) { threads.push_back(std::this_thread::get_id()); };
  stage.submit(f.gs, point(3).data(), point(3).size());
  EXPECT_EQ(drawnX(*f.log), std::vector<float>{3}) << "parsed before submit returned";
  EXPECT_EQ(threads, std::vector<std::thread::id>{std::this_thread::get_id()});
  EXPECT_FALSE(stage.started());
  stage.waitIdle();
  EXPECT_EQ(stage.waitNanoseconds(), 0u);
}

// While the stage is held inside a packet, a producer may fill the pending
// buffer up to the bound and no further; once the stage goes on, everything
// is parsed.
TEST(GsStage, AProducerWaitsWhileMoreThanTheBoundIsPending) {
  GsStage stage(stageOn());
  FrontEnd f;
  Gate gate;
  bool held = false;
  f.log->onCall = [&](const BackendCall& c) {
    if (c.kind == BackendCall::kWriteData && !held) {
      held = true;
      gate.wait();
    }
  };
  // Packets of 512 KiB, one IMAGE tag of the largest NLOOP each; the first
  // holds the stage, so the producer's packets all go to the pending buffer.
  GifPacket big;
  big.tag(0x7FFF, kGifImage, {}).raw(std::vector<uint8_t>(0x7FFF * 16, 0x5A));
  stage.submit(f.gs, big.data(), big.size());
  gate.waitUntilHeld();
  constexpr int kPackets = 40;
  std::mutex progressMutex;
  std::condition_variable progressed;
  int submitted = 0;
  std::thread producer([&] {
    for (int i = 0; i < kPackets; ++i) {
      stage.submit(f.gs, big.data(), big.size());
      std::lock_guard<std::mutex> lock(progressMutex);
      ++submitted;
      progressed.notify_all();
    }
  });
  {
    // Packets are taken while no more than the bound is pending.
    const int fit = int(GsStage::kBackPressureBytes / big.size()) + 1;
    std::unique_lock<std::mutex> lock(progressMutex);
    progressed.wait(lock, [&] { return submitted >= fit; });
    EXPECT_EQ(submitted, fit);
    EXPECT_GT(stage.pendingBytes(), GsStage::kBackPressureBytes);
    EXPECT_LE(stage.pendingBytes(), GsStage::kBackPressureBytes + big.size());
  }
  gate.open();
  producer.join();
  stage.waitIdle();
  EXPECT_EQ(f.log->of(BackendCall::kWriteData).size(), size_t(kPackets + 1));
}

TEST(GsStage, ACoreThatGoesAwayFirstWaitsForItsPackets) {
  GsStage stage(stageOn());
  FrontEnd holder;
  Gate gate;
  holder.log->onCall = [&](const BackendCall& c) {
    if (c.kind == BackendCall::kDraw) gate.wait();
  };
  stage.submit(holder.gs, point(0).data(), point(0).size());
  gate.waitUntilHeld();

  auto leaving = std::make_unique<FrontEnd>();
  std::shared_ptr<BackendLog> log = leaving->log;
  for (uint32_t i = 0; i < 300; ++i) stage.submit(leaving->gs, point(i).data(), point(i).size());
  std::thread opener([&] { gate.open(); });
  leaving.reset();  // waits until the stage has parsed all 300
  opener.join();
  EXPECT_EQ(log->of(BackendCall::kDraw).size(), 300u);
  stage.waitIdle();
}

TEST(GsStage, TheProcessStageIsTheQueuesCallbackAndItsWaitsAreCounted) {
  FrontEnd f;
  const uint64_t before = gsStageWaitNanoseconds();
  submitToGsStage(f.gs, point(7).data(), point(7).size());
  waitGsStageIdle();
  EXPECT_EQ(drawnX(*f.log), std::vector<float>{7});
  EXPECT_EQ(gsStage().started(), GsStageSettings::process().enabled);
  EXPECT_GE(gsStageWaitNanoseconds(), before);
  EXPECT_FALSE(onGsStageThread());
}

// Whatever modes the first producer ran under, the stage draws under fixed
// ones, so the software picture does not depend on which thread came first.
TEST(GsStage, TheStageParsesUnderItsOwnFloatingPointModes) {
  GsStage stage(stageOn());
  FrontEnd f;
  uint32_t seen = 0;
  f.log->onCall = [&](const BackendCall& c) {
    if (c.kind == BackendCall::kDraw) seen = readFloatControl() & kGsFloatControlMask;
  };
  std::thread producer([&] {
    loadFloatControl(0x7F80);  // round toward zero, flush to zero
    stage.submit(f.gs, point(1).data(), point(1).size());
  });
  producer.join();
  stage.waitIdle();
  EXPECT_EQ(seen, kGsStageFloatControl);
}
