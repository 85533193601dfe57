// The VU1 run entries that VIF1's MSCAL and MSCNT reach, and what they take
// from and give back to the guest's context.
#include "ps2_runtime.h"

namespace {

constexpr uint32_t kVu1MemoryBytes = 0x4000u;
constexpr uint64_t kVu1CycleBudget = 0x10000u;
constexpr uint32_t kFbrstDEnable = 1u << 10;
constexpr uint32_t kFbrstTEnable = 1u << 11;
constexpr uint32_t kVpuStatDStop = 1u << 9;
constexpr uint32_t kVpuStatTStop = 1u << 10;

uint32_t withStopFlags(uint32_t vpuStat, uint8_t dStop, uint8_t tStop) {
  return (vpuStat & ~(kVpuStatDStop | kVpuStatTStop)) | (dStop ? kVpuStatDStop : 0u) | (tStop ? kVpuStatTStop : 0u);
}

}  // namespace

R5900Context& PS2Runtime::vu1GuestContext() {
  R5900Context* current = eeScheduler != nullptr ? eeScheduler->currentContext() : nullptr;
  return current != nullptr ? *current : mainContext;
}

void PS2Runtime::noteVif1HandOff() {
  vu1Job_.fbrst = vu1GuestContext().fbrst;
  vu1Job_.stopFlagsPending = false;
}

void PS2Runtime::applyVif1JobStopFlags() {
  if (!vu1Job_.stopFlagsPending) return;
  R5900Context& ctx = vu1GuestContext();
  ctx.vpuStat = withStopFlags(ctx.vpuStat, vu1Job_.dStop, vu1Job_.tStop);
  vu1Job_.stopFlagsPending = false;
}

// ctx is null on the VIF1 worker: the bits then go through vu1Job_.
void PS2Runtime::beforeVu1Run(const R5900Context* ctx) {
  const uint32_t fbrst = ctx != nullptr ? ctx->fbrst : vu1Job_.fbrst;
  vu1Unit.state.dEnable = (fbrst & kFbrstDEnable) ? 1 : 0;
  vu1Unit.state.tEnable = (fbrst & kFbrstTEnable) ? 1 : 0;
}

void PS2Runtime::afterVu1Run(R5900Context* ctx) {
  if (ctx != nullptr) {
    ctx->vpuStat = withStopFlags(ctx->vpuStat, vu1Unit.state.dStop, vu1Unit.state.tStop);
    return;
  }
  vu1Job_.dStop = vu1Unit.state.dStop;
  vu1Job_.tStop = vu1Unit.state.tStop;
  vu1Job_.stopFlagsPending = true;
}

R5900Context* PS2Runtime::vu1RunContext() {
  // On the worker no context is touched: the game thread may be running it.
  return ps2Memory.vif1WorkerState().onWorkerThread() ? nullptr : &vu1GuestContext();
}

void PS2Runtime::vu1StartProgram(uint32_t startBytes, uint32_t top, uint32_t itop) {
  R5900Context* ctx = vu1RunContext();
  beforeVu1Run(ctx);
  vu1Unit.startProgram(ps2Memory.vu1Code(), kVu1MemoryBytes, ps2Memory.vu1Data(), kVu1MemoryBytes, &vu1Link_,
                       startBytes, top, itop, kVu1CycleBudget);
  afterVu1Run(ctx);
}

void PS2Runtime::vu1ContinueProgram(uint32_t top, uint32_t itop) {
  R5900Context* ctx = vu1RunContext();
  beforeVu1Run(ctx);
  vu1Unit.continueProgram(ps2Memory.vu1Code(), kVu1MemoryBytes, ps2Memory.vu1Data(), kVu1MemoryBytes, &vu1Link_,
                          top, itop, kVu1CycleBudget);
  afterVu1Run(ctx);
}
