// The guest-call dispatcher: every JAL, JALR and register jump of generated
// code but a return through ra comes through here, and so does every lookup
// of a guest pc in the guest-PC table.
#include <iostream>

#include "context_words.h"
#include "dispatch_diagnostics.h"
#include "dispatch_signals.h"
#include "dispatch_switches.h"
#include "dispatch_trace.h"
#include "ps2_runtime.h"

namespace {

constexpr uint32_t kLegacyDispatchCharge = 8;

bool isCallKind(int kind) {
  return kind == static_cast<int>(DispatchKind::DirectCall) || kind == static_cast<int>(DispatchKind::IndirectCall);
}

}  // namespace

bool PS2Runtime::callDispatch(uint8_t* rdram, R5900Context* ctx, uint32_t target, uint32_t fromPc,
                              uint32_t returnPc, int kind, const char* name) {
  // Inside an open window a call to a known function charges inline: the
  // scheduler would have answered false and nothing else of the full path
  // (pair counts, call log, profile) is switched on.
  if ((callsInline & kCallsCharge) != 0 && cyclesLeft != 0 && isCallKind(kind)) {
    const uint64_t cycles = ee_detail::inlineChargeCycles(ctx->pendingInstructions, cyclesPerEight);
    if (cycles < cyclesLeft && !leaveNow.load(std::memory_order_relaxed)) {
      if (const RecompiledFunction callee = pcTable->find(target)) {
        ctx->pc = target;
        ctx->pendingInstructions = 0;
        publishDispatchContext(ctx);
        cyclesLeft -= static_cast<uint32_t>(cycles);
        return runCallee(callee, rdram, ctx, target, fromPc, returnPc);
      }
    }
  }
  return dispatchThroughScheduler(rdram, ctx, target, fromPc, returnPc, kind, name);
}

bool PS2Runtime::dispatchThroughScheduler(uint8_t* rdram, R5900Context* ctx, uint32_t target, uint32_t fromPc,
                                          uint32_t returnPc, int kind, const char* name) {
  closeInlineCharges();
  const DispatchSwitches& switches = dispatchSwitches();
  ctx->pc = target;
  if (switches.frameStats) dispatchDiagnostics().countPair(fromPc, target);

  const uint32_t counted = takeCycles(ctx);
  publishDispatchContext(ctx);
  profile_->charge(fromPc, counted);

  const bool call = isCallKind(kind);
  if (call && switches.callLog) dispatchDiagnostics().logCall(*switches.callLog, target, fromPc, *ctx);

  // The scheduler may want the thread back before the callee starts; the
  // thread then resumes at the target.
  if (eeScheduler != nullptr) {
    if (eeScheduler->chargeGuestCycles(switches.legacyCharging ? kLegacyDispatchCharge : counted)) return false;
    openInlineCharges();
  }

  const RecompiledFunction callee = pcTable->find(target);
  if (!call) {
    if (callee == nullptr) handleMissingTarget(rdram, ctx, target, fromPc, kind, name);
    ctx->pc = target;
    return false;
  }
  if (callee == nullptr) {
    handleMissingTarget(rdram, ctx, target, fromPc, kind, name);
    if (missingTargetPolicy_ == kMissingTargetSkipCall) {
      ctx->pc = returnPc;
      return true;
    }
    ctx->pc = target;
    return false;
  }

  return runCallee(callee, rdram, ctx, target, fromPc, returnPc);
}

bool PS2Runtime::runCallee(RecompiledFunction callee, uint8_t* rdram, R5900Context* ctx, uint32_t target,
                           uint32_t fromPc, uint32_t returnPc) {
  recordDispatchTrace(target);
  const uint32_t savedSp = gprLow32(*ctx, ee_reg::kSp);
  callee(rdram, ctx, this);
  return judgeReturnedCall(ctx, fromPc, target, returnPc, savedSp);
}

// Whether a call came back to the instruction after its delay slot, judged
// from the pc the callee left; the first matching rule wins.
bool PS2Runtime::judgeReturnedCall(R5900Context* ctx, uint32_t fromPc, uint32_t target, uint32_t returnPc,
                                   uint32_t savedSp) {
  const uint32_t pc = ctx->pc;
  // Back at the return address with another stack: the callee did not
  // unwind its frame, so the caller's locals are not where it left them.
  if (pc == returnPc && gprLow32(*ctx, ee_reg::kSp) != savedSp) return false;
  if (stopRequested()) return false;
  if (pc == 0) return false;
  // A native handler that leaves the pc alone has returned, unless the
  // scheduler asked for control: then the callee stopped at its first
  // instruction and resumes there.
  if (pc == target && !yieldPending()) {
    ctx->pc = returnPc;
    return true;
  }
  if (pc == returnPc) return true;
  if (pc < plausibleReturnLow_ || pc > plausibleReturnHigh_) {
    dispatchDiagnostics().reportBadReturn(fromPc, target, returnPc, *ctx);
  }
  return false;
}

RecompiledFunction PS2Runtime::lookupFunction(uint32_t pc) {
  recordDispatchTrace(pc);
  if (RecompiledFunction f = pcTable->find(pc)) return f;
  std::cerr << "Error: No exact recompiled function for guest PC 0x" << std::hex << pc << " tableBase=0x"
            << pcTable->base() << " tableEnd=0x" << pcTable->end()
            << " codeRegion=" << (ps2Memory.isInCodeRegion(pc) ? "yes" : "no") << " trace=" << formatDispatchTrace()
            << std::dec << std::endl;
  return &dispatchFallback;
}

void dispatchFallback(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  runtime->handleMissingTarget(rdram, ctx, ctx->pc, 0, static_cast<int>(DispatchKind::IndirectJump), "dispatch");
}

void PS2Runtime::setPlausibleReturnRange(uint32_t low, uint32_t high) {
  plausibleReturnLow_ = low;
  plausibleReturnHigh_ = high;
}
