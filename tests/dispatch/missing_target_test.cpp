// The missing-target report: its text, the guest words it reads, and that
// every distinct target of a run is reported once, up to a limit.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "dispatch_signals.h"
#include "guest_shape.h"
#include "ps2_runtime.h"
#include "scripted_scheduler.h"

namespace {

using namespace guest_shape;

class MissingTarget : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(runtime.memory().initialize(0x2000000));
    rdram = runtime.memory().rdram();
  }

  std::string report(R5900Context& ctx, uint32_t target, uint32_t source = 0x100040, int kind = 3,
                     const char* op = "JALR") {
    ::testing::internal::CaptureStderr();
    runtime.handleMissingTarget(rdram, &ctx, target, source, kind, op);
    return ::testing::internal::GetCapturedStderr();
  }

  void word(uint32_t address, uint32_t value) { rdramWrite32(rdram, address, value); }

  PS2Runtime runtime;
  uint8_t* rdram = nullptr;
};

TEST_F(MissingTarget, ReportsRegistersObjectWordsAndTrace) {
  R5900Context ctx;
  ctx.pc = 0x4A0B10;
  const uint32_t regs[][2] = {{ra, 0x100048}, {sp, 0x1FFF0}, {gp, 0x3C0000}, {a0, 0x2000}, {a1, 0x11},
                              {a2, 0x22},     {a3, 0x33},    {s0, 0x3000},  {s1, 0x44},   {v0, 0},
                              {v1, 0xFFFFFFFF}};
  for (const auto& r : regs) setGpr32(&ctx, int(r[0]), r[1]);
  // a0: an object whose first word is its vtable; s0: a record whose second
  // word points at another record.
  word(0x2000, 0x2100); word(0x2004, 1); word(0x2008, 2); word(0x200C, 3);
  word(0x2100, 0xAAAA); word(0x2104, 0xBBBB); word(0x2108, 0xCCCC); word(0x210C, 0xDDDD);
  word(0x3000, 5); word(0x3004, 0x3100); word(0x3008, 7); word(0x300C, 8);
  word(0x3100, 0x10); word(0x3104, 0x20); word(0x3108, 0x30); word(0x310C, 0x40);
  runtime.memory().registerCodeRegion(0x100000, 0x1000000);

  // On a thread of its own, whose trace is still empty.
  std::string line;
  std::thread([&] { line = report(ctx, 0x4A0B10); }).join();
  EXPECT_EQ(line,
            "[guest-branch:missing-target] kind=IndirectCall op=JALR source=0x100040 target=0x4a0b10 pc=0x4a0b10 "
            "ra=0x100048 sp=0x1fff0 gp=0x3c0000 a0=0x2000 a1=0x11 a2=0x22 a3=0x33 s0=0x3000 s1=0x44 v0=0x0 "
            "v1=0xffffffff "
            "a0Readable=yes a0[0]=0x2100 a0[4]=0x1 a0[8]=0x2 a0[c]=0x3 "
            "s0Readable=yes s0[0]=0x5 s0[4]=0x3100 s0[8]=0x7 s0[c]=0x8 "
            "recordReadable=yes record[0]=0x10 record[4]=0x20 record[8]=0x30 record[c]=0x40 "
            "vtableReadable=yes vtbl[0]=0xaaaa vtbl[4]=0xbbbb vtbl[8]=0xcccc vtbl[c]=0xdddd "
            "codeRegion=yes policy=1 trace=(empty)\n");
  EXPECT_EQ(ctx.pc, 0x4A0B10u);
  EXPECT_TRUE(runtime.missingTargetWasReported());
}

TEST_F(MissingTarget, ReadsOnlyWordsWhollyInsideRdram) {
  R5900Context ctx;
  // Only a0[0] fits below 32 MiB; the group is not readable, and without a
  // readable group there is no vtable to follow.
  setGpr32(&ctx, a0, 0x1FFFFFC);
  word(0x1FFFFFC, 0x1234);
  // A KSEG0 address is not folded: nothing is read.
  setGpr32(&ctx, s0, 0x80100000);
  word(0x100000, 0x9999);
  const std::string line = report(ctx, 0x500000);
  EXPECT_NE(line.find("a0Readable=no a0[0]=0x1234 a0[4]=0x0 a0[8]=0x0 a0[c]=0x0 "), std::string::npos) << line;
  EXPECT_NE(line.find("s0Readable=no s0[0]=0x0 s0[4]=0x0"), std::string::npos) << line;
  EXPECT_NE(line.find("recordReadable=no record[0]=0x0"), std::string::npos) << line;
  EXPECT_NE(line.find("vtableReadable=no vtbl[0]=0x0"), std::string::npos) << line;
  EXPECT_NE(line.find("codeRegion=no"), std::string::npos) << line;
}

TEST_F(MissingTarget, NullRdramReadsNothing) {
  R5900Context ctx;
  setGpr32(&ctx, a0, 0x1000);
  ::testing::internal::CaptureStderr();
  runtime.handleMissingTarget(nullptr, &ctx, 0x500000, 0, 0, "EE scheduler");
  const std::string line = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(line.find("kind=DirectJump op=EE scheduler"), std::string::npos) << line;
  EXPECT_NE(line.find("a0Readable=no"), std::string::npos) << line;
}

// Each distinct target is reported once, so a stalled run names every
// target it was missing, not only the first.
TEST_F(MissingTarget, ReportsEachDistinctTargetOnce) {
  R5900Context ctx;
  EXPECT_NE(report(ctx, 0x500000), "");
  EXPECT_EQ(report(ctx, 0x500000), "");
  EXPECT_EQ(report(ctx, 0x500000, 0x100100, 0, "EE scheduler"), "");
  EXPECT_NE(report(ctx, 0x500004).find("target=0x500004"), std::string::npos);
  // A fresh runtime reports again.
  PS2Runtime other;
  ::testing::internal::CaptureStderr();
  other.handleMissingTarget(rdram, &ctx, 0x500000, 0, 3, "JALR");
  EXPECT_NE(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(MissingTarget, StopsReportingAfterTheLimitAndSaysSo) {
  R5900Context ctx;
  for (uint32_t i = 0; i < PS2Runtime::kMissingTargetReportLimit; ++i) {
    ASSERT_NE(report(ctx, 0x600000 + 4 * i), "") << i;
  }
  const std::string capped = report(ctx, 0x700000);
  EXPECT_NE(capped.find("64 missing targets reported; further ones are not"), std::string::npos) << capped;
  EXPECT_EQ(capped.find("target=0x700000"), std::string::npos);
  EXPECT_EQ(report(ctx, 0x700004), "");
  EXPECT_EQ(report(ctx, 0x600000), "");
  EXPECT_EQ(ctx.pc, 0x600000u);
}

TEST_F(MissingTarget, StopPolicyStopsTheRunEvenWhenAlreadyReported) {
  ScriptedScheduler scheduler = ScriptedScheduler::alwaysFalse();
  runtime.attachScheduler(&scheduler);
  R5900Context ctx;
  report(ctx, 0x500000);
  ASSERT_TRUE(runtime.setMissingTargetPolicy(kMissingTargetStopRun));
  EXPECT_EQ(report(ctx, 0x500000), "");
  EXPECT_TRUE(runtime.stopRequested());
  EXPECT_EQ(scheduler.stopRequests(), 1);
}

}  // namespace
