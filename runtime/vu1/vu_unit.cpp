#include "vu_unit.h"

#include <cstdio>
#include <cstring>

#include "vu_float.h"
#include "vu_interpreter.h"

VuUnit::VuUnit() { reset(0); }

void VuUnit::reset(uint8_t number) {
  unitNumber = number;
  decodeCache.clear();
  pipes = VuPipelineState{};
  kick.start = kick.packetEnd = kick.copied = kick.tagEnd = kick.halfRate = 0;
  kick.active = kick.endOfPacket = false;
  cycle = 0;
  upperWord = 0;
  data = nullptr;
  dataSize = 0;
  link = nullptr;
  deferredReset = false;
  resetRegisters();
}

void VuUnit::resetRegisters() {
  std::memset(&state, 0, sizeof state);
  state.vf[0][3] = 1.0f;
  state.Q = 1.0f;
  state.R = vuBits(1.0f);
  cycle = 0;
  vuPipelineReset(*this);
}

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
  const uint64_t startCycle = cycle;
  state.TOP = top;
  state.ITOP = itop;
  state.branchPending = 0;
  state.branchTarget = 0;
  state.branchDelay = 0;

  if (deferredReset) {
    vuPipelineReset(*this);
    pipes.pendingClip = clipAtStart & 0xFFFFFFu;
    deferredReset = false;
  }
  vuInterpreterRun(*this, code, codeSize, dataMemory, dataMemorySize, hostLink, cycleBudget);

  const bool cutOff = cycle - startCycle >= cycleBudget;
  (cutOff ? stats->counters.runsCutOff : stats->counters.runsEnded).fetch_add(1, std::memory_order_relaxed);
  stats->counters.lastStart.store(startPc, std::memory_order_relaxed);
  if (cutOff && stats->takeCutoffReport()) printCutoffReport(code, codeSize, startPc);
}

void VuUnit::continueProgram(const uint8_t* code, uint32_t codeSize, uint8_t* dataMemory, uint32_t dataMemorySize,
                             const VuHostLink* hostLink, uint32_t top, uint32_t itop, uint64_t cycleBudget) {
  state.TOP = top;
  state.ITOP = itop;
  state.dStop = 0;
  state.tStop = 0;
  stats->continueStarts[(state.TPC / 8) % VuRunStatistics::kHistogramSize].fetch_add(1, std::memory_order_relaxed);
  if (deferredReset) {
    const uint32_t pendingClip = pipes.pendingClip;
    vuPipelineReset(*this);
    pipes.pendingClip = pendingClip;
    deferredReset = false;
  }
  vuInterpreterRun(*this, code, codeSize, dataMemory, dataMemorySize, hostLink, cycleBudget);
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
