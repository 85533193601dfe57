// Calls and loop back edges inside the inline-charge window, as generated
// code makes them (ee_runtime::callKnown for a JAL to a function start,
// ee_runtime::callFunction for a JALR, ee_runtime::loopBackEdge): the
// dispatcher's judgement of every way a callee can leave comes out as on
// the dispatcher's full path, and a leave request or a stop made by another
// thread while the window is open is seen at the next charge point, which
// then leaves before the callee runs (pc = the target) or at the loop head.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include <xmmintrin.h>

#include "dispatch_signals.h"
#include "guest_shape.h"
#include "hand_guest.h"
#include "ps2_runtime.h"

namespace {

using namespace guest_shape;
namespace hg = hand_guest;

constexpr uint32_t kStackTop = 0x00180000;
constexpr uint32_t kCallAt = 0x00100200;  // the call instruction of the calls made here

// Answers false to every charge unless leave was asked for; offers windows
// of `quiet` cycles. With `leaveFromAnotherThread`, each window is offered
// only after a thread of its own has set the leave flag (or asked for a
// stop) and ended, so the window is open with the request already made.
class WindowScheduler final : public EeSchedulerInterface {
 public:
  enum class Request { kNone, kLeave, kStop };

  explicit WindowScheduler(EeLeaveRequest& leave) : leave_(leave) {}

  bool chargeGuestCycles(uint32_t instructions) override {
    ++fullCharges;
    lastCharge = instructions;
    if (leave_.exchange(false)) {
      setYieldPending();
      return true;
    }
    return false;
  }
  void requestStop() override {
    stopped = true;
    leave_.store(true);
  }
  uint64_t quietCycles() override {
    if (request != Request::kNone) {
      std::thread([this] {
        if (request == Request::kLeave) {
          leave_.store(true);
        } else {
          requestStop();
        }
      }).join();
      request = Request::kNone;
    }
    return quiet;
  }
  void chargeQuietCycles(uint64_t cycles) override { settled += cycles; }
  uint32_t cyclesPerEightInstructions() const override { return perEight; }
  const EeLeaveRequest* leaveFlag() const override { return &leave_; }

  uint32_t perEight = 6;
  uint64_t quiet = 1u << 20;
  Request request = Request::kNone;
  int fullCharges = 0;
  uint32_t lastCharge = 0;
  uint64_t settled = 0;
  bool stopped = false;

 private:
  EeLeaveRequest& leave_;
};

class InlineWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hg::tableRegistered());
    ASSERT_TRUE(runtime.memory().initialize(0x2000000));
    rdram = runtime.memory().rdram();
    runtime.attachScheduler(&scheduler);
    runtime.setPlausibleReturnRange(0x100000, 0x3FFFFF);
    clearYieldPending();
    // As on the game thread once a loop poll has run: guest floats round
    // toward zero, so that loop polls may charge inline.
    savedCsr_ = _mm_getcsr();
    _mm_setcsr(savedCsr_ | 0x6000);
  }
  void TearDown() override {
    runtime.closeInlineCharges();
    publishDispatchContext(nullptr);
    _mm_setcsr(savedCsr_);
  }

  // A call through the dispatcher's full path that comes back.
  void callThroughTheFullPath() {
    R5900Context c;
    setGpr32(&c, sp, kStackTop);
    setGpr32(&c, ra, kCallAt + 8);
    ASSERT_TRUE(runtime.callDispatch(rdram, &c, hg::kReturnsThroughRa, kCallAt, kCallAt + 8,
                                     static_cast<int>(DispatchKind::DirectCall), "JAL"));
  }
  // The window opens behind such a call's charge.
  void openWindow() {
    ASSERT_NO_FATAL_FAILURE(callThroughTheFullPath());
    ASSERT_TRUE(runtime.inlineChargesOpen());
  }

  R5900Context callerContext(uint32_t a2Value, uint32_t callAt = kCallAt) {
    R5900Context c;
    setGpr32(&c, sp, kStackTop);
    setGpr32(&c, a2, a2Value);
    setGpr32(&c, ra, callAt + 8);  // as JAL and JALR link it
    c.pendingInstructions = 3;
    return c;
  }

  PS2Runtime runtime;
  WindowScheduler scheduler{runtime.leaveRequest()};
  uint8_t* rdram = nullptr;

 private:
  unsigned savedCsr_ = 0;
};

struct CalleeCase {
  const char* name;
  uint32_t target;
  uint32_t a2 = 0;
  bool presetYield = false;
  // Expected, as the dispatcher's table has it (pc: kBack for the return
  // address):
  bool cameBack = false;
  uint32_t pc = 0;
  uint32_t marker = 0;
  int32_t spDelta = 0;
  bool stopped = false;
  const char* stderrHas = "";
};

void PrintTo(const CalleeCase& c, std::ostream* os) { *os << c.name; }

constexpr uint32_t kBack = 1;

// How the call is made: the JAL form with the callee's host function in
// hand, or the JALR form that looks it up in the window's table; and whether
// the window is open when it is made.
enum class Form { kKnownOpen, kLookedUpOpen, kKnownClosed, kLookedUpClosed };

const char* const kFormNames[] = {"known_in_window", "looked_up_in_window", "known_closed", "looked_up_closed"};

std::string calleeCaseName(const ::testing::TestParamInfo<std::tuple<CalleeCase, Form>>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + kFormNames[static_cast<int>(std::get<1>(info.param))];
}

class CalleeLeaves : public InlineWindow, public ::testing::WithParamInterface<std::tuple<CalleeCase, Form>> {};

TEST_P(CalleeLeaves, AsTheDispatchersTableSays) {
  const auto& [c, form] = GetParam();
  const bool open = form == Form::kKnownOpen || form == Form::kLookedUpOpen;
  if (open) openWindow();
  if (!open) scheduler.quiet = 0;
  const int chargesBefore = scheduler.fullCharges;
  // Each form calls from an address of its own: bad returns are reported
  // once per pair for the process.
  const uint32_t callAt = kCallAt + 0x20 * static_cast<uint32_t>(form);
  const uint32_t expectedPc = c.pc == kBack ? callAt + 8 : c.pc;
  R5900Context ctx = callerContext(c.a2, callAt);
  clearYieldPending();
  if (c.presetYield) setYieldPending();
  uint32_t pend = 2;  // counted by the caller since its last write-back

  ::testing::internal::CaptureStderr();
  ctx.pc = c.target;
  bool cameBack = false;
  if (form == Form::kKnownOpen || form == Form::kKnownClosed) {
    cameBack = ee_runtime::callKnown(&runtime, rdram, &ctx, c.target, callAt, callAt + 8,
                                     runtime.lookupFunction(c.target), pend);
  } else {
    cameBack = ee_runtime::callFunction(&runtime, rdram, &ctx, c.target, callAt, callAt + 8, 3, "JALR", pend);
  }
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(cameBack, c.cameBack);
  EXPECT_EQ(ctx.pc, expectedPc);
  EXPECT_EQ(gpr32(&ctx, s6), c.marker);
  EXPECT_EQ(gpr32(&ctx, sp), kStackTop + c.spDelta);
  EXPECT_EQ(runtime.stopRequested(), c.stopped);
  EXPECT_EQ(pend, 0u);
  if (c.stderrHas[0] == '\0') {
    EXPECT_EQ(err, "");
  } else {
    EXPECT_NE(err.find(c.stderrHas), std::string::npos) << err;
  }
  // Inside the window the charge of 3 + 2 instructions was made inline; with
  // it closed it reached the scheduler.
  if (open) {
    EXPECT_EQ(scheduler.fullCharges, chargesBefore);
  } else {
    EXPECT_EQ(scheduler.fullCharges, chargesBefore + 1);
    EXPECT_EQ(scheduler.lastCharge, 5u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Callees, CalleeLeaves,
    ::testing::Combine(
        ::testing::Values(
            CalleeCase{.name = "returned_through_ra", .target = hg::kReturnsThroughRa, .cameBack = true,
                       .pc = kBack, .marker = 1},
            CalleeCase{.name = "native_handler_left_pc", .target = hg::kNativeLeavesPc, .cameBack = true,
                       .pc = kBack, .marker = 2},
            CalleeCase{.name = "left_pc_with_yield_pending", .target = hg::kNativeLeavesPc, .presetYield = true,
                       .pc = hg::kNativeLeavesPc, .marker = 2},
            CalleeCase{.name = "returned_with_another_sp", .target = hg::kLeaksStack, .pc = kBack,
                       .marker = 4, .spDelta = -16},
            CalleeCase{.name = "stop_flag_set", .target = hg::kStopsRun, .pc = kBack, .marker = 5,
                       .stopped = true},
            CalleeCase{.name = "returned_to_zero", .target = hg::kReturnsToZero, .pc = 0, .marker = 6},
            CalleeCase{.name = "came_back_above_the_image", .target = hg::kReturnsToA2, .a2 = 0x00400000,
                       .pc = 0x00400000, .marker = 7,
                       .stderrHas = "-> 0x100360 came back to 0x00400000"},
            CalleeCase{.name = "left_elsewhere", .target = hg::kFallsThrough, .pc = hg::kFallThroughEnd,
                       .marker = 8}),
        ::testing::Values(Form::kKnownOpen, Form::kLookedUpOpen, Form::kKnownClosed, Form::kLookedUpClosed)),
    calleeCaseName);

// Which charge point comes next, and what the request is.
struct RequestCase {
  const char* name;
  WindowScheduler::Request request;
  int point;  // 0 a JAL, 1 a JALR, 2 a loop's back edge
};

void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class RequestFromAnotherThread : public InlineWindow, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(RequestFromAnotherThread, IsSeenAtTheNextChargePoint) {
  const RequestCase& c = GetParam();
  scheduler.request = c.request;
  openWindow();  // the window opens after the request was made
  const int chargesBefore = scheduler.fullCharges;
  R5900Context ctx = callerContext(0);
  uint32_t pend = 4;
  bool went = false;
  if (c.point == 2) {
    uint64_t room = ee_runtime::loopRoom(&runtime);
    ASSERT_NE(room, 0u);
    went = !ee_runtime::loopBackEdge(&runtime, &ctx, hg::kSumLoopHead, pend, room);
    EXPECT_EQ(ctx.pc, hg::kSumLoopHead);
  } else {
    ctx.pc = hg::kReturnsThroughRa;
    went = c.point == 0 ? ee_runtime::callKnown(&runtime, rdram, &ctx, hg::kReturnsThroughRa, kCallAt, kCallAt + 8,
                                                runtime.lookupFunction(hg::kReturnsThroughRa), pend)
                        : ee_runtime::callFunction(&runtime, rdram, &ctx, hg::kReturnsThroughRa, kCallAt,
                                                   kCallAt + 8, 3, "JALR", pend);
    // Left before the callee ran, with pc = the target.
    EXPECT_EQ(ctx.pc, hg::kReturnsThroughRa);
    EXPECT_EQ(gpr32(&ctx, s6), 0u) << "the callee ran";
  }
  EXPECT_FALSE(went) << "the charge point did not hand the thread back";
  // The charge reached the scheduler whole: nothing of it was made inline.
  EXPECT_EQ(scheduler.fullCharges, chargesBefore + 1);
  EXPECT_EQ(scheduler.lastCharge, 3u + 4u);
  EXPECT_EQ(scheduler.settled, 0u);
  EXPECT_TRUE(yieldPending());
  EXPECT_EQ(scheduler.stopped, c.request == WindowScheduler::Request::kStop);
}

INSTANTIATE_TEST_SUITE_P(
    Points, RequestFromAnotherThread,
    ::testing::Values(RequestCase{"leave_at_a_jal", WindowScheduler::Request::kLeave, 0},
                      RequestCase{"leave_at_a_jalr", WindowScheduler::Request::kLeave, 1},
                      RequestCase{"leave_at_a_back_edge", WindowScheduler::Request::kLeave, 2},
                      RequestCase{"stop_at_a_jal", WindowScheduler::Request::kStop, 0},
                      RequestCase{"stop_at_a_jalr", WindowScheduler::Request::kStop, 1},
                      RequestCase{"stop_at_a_back_edge", WindowScheduler::Request::kStop, 2}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

// Without a request the same charge points stay inside the window: each
// only counts down, and what they charged reaches the scheduler as one sum
// when the window closes, each charge converted alone.
TEST_F(InlineWindow, ChargesWithoutARequestOnlyCountDown) {
  openWindow();
  const int chargesBefore = scheduler.fullCharges;
  R5900Context ctx = callerContext(0);
  uint32_t pend = 4;  // 3 in the context: 7 instructions, 6 cycles
  ctx.pc = hg::kReturnsThroughRa;
  ASSERT_TRUE(ee_runtime::callKnown(&runtime, rdram, &ctx, hg::kReturnsThroughRa, kCallAt, kCallAt + 8,
                                    runtime.lookupFunction(hg::kReturnsThroughRa), pend));
  // The callee's own block stays pending after its return through ra.
  const uint32_t calleeCount = ctx.pendingInstructions;
  ctx.pendingInstructions = 0;
  pend = 1;  // 1 instruction: 1 cycle
  ctx.pc = hg::kReturnsThroughRa;
  ASSERT_TRUE(ee_runtime::callFunction(&runtime, rdram, &ctx, hg::kReturnsThroughRa, kCallAt, kCallAt + 8, 3,
                                       "JALR", pend));
  uint64_t room = ee_runtime::loopRoom(&runtime);
  pend = 11;  // 9 cycles
  ASSERT_FALSE(ee_runtime::loopBackEdge(&runtime, &ctx, hg::kSumLoopHead, pend, room));
  EXPECT_EQ(pend, 0u);
  ee_runtime::settleLoopRoom(&runtime, room);
  runtime.closeInlineCharges();
  EXPECT_EQ(scheduler.fullCharges, chargesBefore);
  EXPECT_EQ(scheduler.settled, 6u + 1u + 9u);
  EXPECT_EQ(calleeCount, 4u) << "returnsThroughRa's block";
}

// Back edges convert at a fixed rate in folded arithmetic: every count must
// come out as the scheduler converts it, and a count of 0 or a leave
// request must put the charge past any window (the runtime opens none of
// more than 2^28 cycles).
TEST(BackEdgeConversion, GivesTheSchedulersCyclesAndPutsAZeroCountOrALeavePastAnyWindow) {
  constexpr uint32_t kRate = EeInlineCharges::kBackEdgeCyclesPerEight;
  for (uint32_t n = 1; n <= (1u << 16); ++n) {
    ASSERT_EQ(ee_detail::backEdgeCycles(n), ee_detail::inlineChargeCycles(n, kRate)) << n << " instructions";
  }
  for (const uint32_t n : {0x00FFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(ee_detail::backEdgeCycles(n), ee_detail::inlineChargeCycles(n, kRate)) << n << " instructions";
  }
  constexpr uint64_t kLargestWindow = uint64_t{1} << 28;
  EXPECT_GT(ee_detail::backEdgeCycles(0), kLargestWindow);
  EXPECT_GT(ee_detail::backEdgeCycles(1) + EeLeaveRequest::kAsked, kLargestWindow);
}

// Generated code reads the leave request only where the runtime keeps it:
// a scheduler that keeps its own elsewhere gets no window, whose charges
// would miss it. Attaching another scheduler drops the request of the one
// before.
TEST_F(InlineWindow, OpensOnlyForASchedulerThatKeepsItsLeaveRequestInTheRuntime) {
  EeLeaveRequest elsewhere;
  WindowScheduler other{elsewhere};
  runtime.attachScheduler(&other);
  callThroughTheFullPath();
  EXPECT_FALSE(runtime.inlineChargesOpen());

  runtime.leaveRequest().store(true);
  runtime.attachScheduler(&scheduler);
  EXPECT_FALSE(runtime.leaveRequest().load()) << "the request of the scheduler before";
  openWindow();
}

// At a rate other than the back edges' own, back edges take the full path
// and their counts reach the scheduler unconverted; calls still charge
// inline.
TEST_F(InlineWindow, BackEdgesAtAnotherRateChargeThroughTheScheduler) {
  scheduler.perEight = 8;
  openWindow();
  EXPECT_EQ(ee_runtime::loopRoom(&runtime), 0u);
  const int chargesBefore = scheduler.fullCharges;
  R5900Context ctx = callerContext(0);
  uint32_t pend = 4;
  ctx.pc = hg::kReturnsThroughRa;
  ASSERT_TRUE(ee_runtime::callKnown(&runtime, rdram, &ctx, hg::kReturnsThroughRa, kCallAt, kCallAt + 8,
                                    runtime.lookupFunction(hg::kReturnsThroughRa), pend));
  EXPECT_EQ(scheduler.fullCharges, chargesBefore) << "the call charged inline";
  ctx.pendingInstructions = 0;
  uint64_t room = ee_runtime::loopRoom(&runtime);
  pend = 11;
  ASSERT_FALSE(ee_runtime::loopBackEdge(&runtime, &ctx, hg::kSumLoopHead, pend, room));
  EXPECT_EQ(scheduler.fullCharges, chargesBefore + 1);
  EXPECT_EQ(scheduler.lastCharge, 11u);
  EXPECT_EQ(ctx.pc, hg::kSumLoopHead);
  EXPECT_EQ(scheduler.settled, 7u) << "the call's 7 instructions at 8 cycles per eight";
}

}  // namespace
