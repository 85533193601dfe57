#include "vu_unit.h"

#include <cstdio>
#include <cstring>

#include "vu_float.h"
#include "vu1_native_run.h"
#include "vu_interpreter.h"
#include "native_vu1_lookup.h"

VuUnit::VuUnit() { reset(0); }

void VuUnit::reset(uint8_t number) {
  unitNumber = number;
  decodeCache.clear();
  pipes = VuPipelineState{};
  kick.start = kick.packetEnd = kick.copied = kick.tagEnd = kick.halfRate = 0;
  kick.active = kick.endOfPacket = false;
  kick.busyUntil = 0;
  cycle = 0;
  upperWord = 0;
  data = nullptr;
  dataSize = 0;
  link = nullptr;
  deferredReset = false;
  resetRegisters();
  // A new unit may run a new memory at an old one's address and code version.
  invalidateNativeLookupCache();
}

void VuUnit::resetRegisters() {
  std::memset(&state, 0, sizeof state);
  state.vf[0][3] = 1.0f;
  state.Q = 1.0f;
  state.R = vuBits(1.0f);
  cycle = 0;
  vuPipelineReset(*this);
}

namespace {

// Step 4 of both entries: the deferred pipeline reset and the interpreter,
// as one object so that a native program that stops early can hand its run
// over to it.
class InterpreterStep final : public Vu1InterpreterContinuation {
 public:
  InterpreterStep(VuUnit& unit, const uint8_t* code, uint32_t codeSize, uint8_t* data, uint32_t dataSize,
                  const VuHostLink* link, uint64_t cycleBudget, bool keepPendingClip, uint32_t clipAtStart)
      : unit_(unit), code_(code), codeSize_(codeSize), data_(data), dataSize_(dataSize), link_(link),
        cycleBudget_(cycleBudget), keepPendingClip_(keepPendingClip), clipAtStart_(clipAtStart) {}

  void run(const NativeVu1Handover* handover) override {
    ran = true;
    if (unit_.deferredReset) {
      const uint32_t pendingClip = keepPendingClip_ ? unit_.pipes.pendingClip : (clipAtStart_ & 0xFFFFFFu);
      vuPipelineReset(unit_);
      unit_.pipes.pendingClip = pendingClip;
      unit_.deferredReset = false;
    }
    uint64_t budget = cycleBudget_;
    if (handover != nullptr) {
      // The program's cycles count against the budget, as the interpreter's
      // own would have; one that ran past it leaves the interpreter a whole one.
      vu1TakeNativeHandover(unit_, *handover);
      if (handover->cycle < budget) budget -= handover->cycle;
    }
    const uint64_t before = unit_.cycle;
    vuInterpreterRun(unit_, code_, codeSize_, data_, dataSize_, link_, budget);
    cutOff = unit_.cycle - before >= budget;
  }

  bool ran = false;
  bool cutOff = false;

 private:
  VuUnit& unit_;
  const uint8_t* code_;
  uint32_t codeSize_;
  uint8_t* data_;
  uint32_t dataSize_;
  const VuHostLink* link_;
  uint64_t cycleBudget_;
  bool keepPendingClip_;
  uint32_t clipAtStart_;
};

}  // namespace

void VuUnit::startProgram(const uint8_t* code, uint32_t codeSize, uint8_t* dataMemory, uint32_t dataMemorySize,
                          const VuHostLink* hostLink, uint32_t startPc, uint32_t top, uint32_t itop,
                          uint64_t cycleBudget) {
  const uint32_t clipAtStart = state.clip;
  if (unitNumber == 1) deferredReset = true;
  else vuPipelineReset(*this);

  state.ebitPending = 0;
  state.stopAfterDelay = 0;
  state.dStop = 0;
  state.tStop = 0;
  state.TPC = startPc & pcMask();
  state.vf[0][0] = state.vf[0][1] = state.vf[0][2] = 0.0f;
  state.vf[0][3] = 1.0f;
  state.TOP = top;
  state.ITOP = itop;
  state.branchPending = 0;
  state.branchTarget = 0;
  state.branchDelay = 0;

  InterpreterStep interpreter(*this, code, codeSize, dataMemory, dataMemorySize, hostLink, cycleBudget, false,
                              clipAtStart);
  const bool handled = unitNumber == 1 && vu1RunNative(*this, code, codeSize, dataMemory, dataMemorySize, hostLink,
                                                       Vu1EntryPath::Start, interpreter);
  // A program that ended leaves its clip history as the pending clip; after
  // an interpreter that was cut off the pipelines keep their own.
  if (handled && !interpreter.ran) pipes.pendingClip = state.clip & 0xFFFFFFu;
  if (!handled) interpreter.run(nullptr);

  const bool cutOff = interpreter.ran && interpreter.cutOff;
  vuCountOne(cutOff ? stats->counters.runsCutOff : stats->counters.runsEnded);
  stats->counters.lastStart.store(startPc, std::memory_order_relaxed);
  if (cutOff && stats->takeCutoffReport()) printCutoffReport(code, codeSize, startPc);
}

void VuUnit::continueProgram(const uint8_t* code, uint32_t codeSize, uint8_t* dataMemory, uint32_t dataMemorySize,
                             const VuHostLink* hostLink, uint32_t top, uint32_t itop, uint64_t cycleBudget) {
  state.TOP = top;
  state.ITOP = itop;
  state.dStop = 0;
  state.tStop = 0;
  vuCountOne(stats->continueStarts[(state.TPC / 8) % VuRunStatistics::kHistogramSize]);

  InterpreterStep interpreter(*this, code, codeSize, dataMemory, dataMemorySize, hostLink, cycleBudget, true, 0);
  // Never in the middle of a delay slot, an E-bit tail or a pipeline drain.
  const bool native = unitNumber == 1 && !state.branchPending && !state.ebitPending && !state.stopAfterDelay &&
                      (deferredReset || vu1PipelinesClean(*this));
  const bool handled = native && vu1RunNative(*this, code, codeSize, dataMemory, dataMemorySize, hostLink,
                                              Vu1EntryPath::Continue, interpreter);
  if (handled && !interpreter.ran) pipes.pendingClip = state.clip & 0xFFFFFFu;
  if (!handled) interpreter.run(nullptr);
}

void VuUnit::printCutoffReport(const uint8_t* code, uint32_t codeSize, uint32_t startPc) const {
  std::fprintf(stderr, "[vu1] cutoff start=%#x pc=%#x top=%#x itop=%#x vi:", startPc, state.TPC, state.TOP, state.ITOP);
  for (int i = 0; i < 16; ++i) std::fprintf(stderr, " %04x", static_cast<unsigned>(state.vi[i]) & 0xFFFFu);
  std::fprintf(stderr, "\n");
  if (!code || codeSize < 8) return;
  for (int i = -8; i <= 8; ++i) {
    const uint32_t offset = static_cast<uint32_t>((state.TPC & ~7u) + 8 * i) & (codeSize - 1);
    if (uint64_t{offset} + 8 > codeSize) continue;
    std::fprintf(stderr, "[vu1]   %s%04x: upper %08x lower %08x\n", i == 0 ? ">" : " ", offset,
                 vuLoad32(code + offset + 4), vuLoad32(code + offset));
  }
}
