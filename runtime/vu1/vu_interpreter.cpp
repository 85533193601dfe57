/*
 * Runs VU instruction pairs against the pipeline model, one pair per loop turn. Each turn retires
 * due results, fetches the decoded pair, ticks until its operands are ready, executes both halves,
 * moves TPC, evaluates the stop bits and ticks one cycle more. The halves write straight into the
 * register file, so executePair takes their results out again, puts the old values back and queues
 * the new ones for their due cycle. An XGKICK transfer advances inside the same ticks, and the
 * shared state lives in VuUnit.
 */
#include "vu_interpreter.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <string>

#include "vu_float.h"
#include "vu_ops.h"
#include "vu_pipeline.h"
#include "vu_rounding.h"
#include "vu_unit.h"

thread_local VuInterpreterObserver vuInterpreterObserver;

namespace {

// The check mode's view of one queued register write.
void traceWrite(uint32_t pc, uint64_t cycle, uint32_t kind, uint32_t mask, const uint8_t bytes[16]) {
  // kind is the VF register number, 32 for ACC, or 64 plus the VI number. The record keeps only
  // the low 32 bits of the cycle.
  Vu1TraceRecord record{pc, static_cast<uint32_t>(cycle), kind, mask, {}};
  std::memcpy(record.value, bytes, 16);
  vuInterpreterObserver.writes->push_back(record);
}

// The order matters: the counter rises first, then results due at the new cycle land, and only
// then does the transfer read data memory. A store due in this cycle is therefore already part of
// the quadword copied in it.
void tick(VuUnit& unit) {
  ++unit.cycle;
  unit.state.cycle = unit.cycle;
  vuRetirePending(unit);
  if (unit.kick.active) vu1InterpKick(unit);
}

void tickUntil(VuUnit& unit, uint64_t target) {
  while (unit.cycle < target) tick(unit);
}

// The result refers either to the decode cache or to scratch, so it holds only until the next
// fetch, which may rebuild the cache. Code other than the linked micro memory, or an unaligned
// TPC, is decoded afresh each time.
const VuDecodedPair& fetchPair(VuUnit& unit, const uint8_t* code, uint32_t codeSize, VuDecodedPair& scratch) {
  const uint32_t pc = unit.state.TPC;
  const VuHostLink* link = unit.link;
  if ((pc & 7) == 0 && pc <= 0x3FFF && link && link->codeVersion && code == link->microMemory) {
    const uint64_t version = link->codeVersion->load(std::memory_order_acquire);
    VuDecodeCache& cache = unit.decodeCache;
    if (!cache.matches(code, link->memory, codeSize, version)) {
      vuDecodeImage(unit, code, codeSize, link->memory, version);
    }
    if (pc / 8 < cache.pairCount()) return cache.pair(pc / 8);
  }
  scratch = vuDecodePair(unit.unitNumber, code, pc);
  return scratch;
}

struct SavedLanes {
  uint8_t bytes[16];
};

void saveLanes(SavedLanes& saved, const float* lanes) { std::memcpy(saved.bytes, lanes, 16); }
void restoreLanes(float* lanes, const SavedLanes& saved) { std::memcpy(lanes, saved.bytes, 16); }

// Executes both halves at the current cycle and turns their direct writes
// into queued ones.
void executePair(VuUnit& unit, const VuDecodedPair& pair) {
  Vu1State& s = unit.state;
  const VuDecodedOp& upper = pair.upperOp;
  const VuDecodedOp& lower = pair.lowerOp;

  uint32_t viDest = 0;
  int32_t viOld = 0;
  // Bit 0 is masked off because VI0 is constant. A write set of 0x0008 gives register 3.
  if (const uint32_t writes = lower.viWrite & 0xFFFEu) {
    viDest = static_cast<uint32_t>(std::countr_zero(writes));
    viOld = s.vi[viDest];
  }

  const bool upperWrites = upper.vfWrite.mask != 0;
  const uint8_t upperReg = upper.vfWrite.reg;
  // When both halves target the same register the lower result is dropped whole, even if the lane
  // masks do not overlap.
  const bool lowerStands = lower.vfWrite.mask != 0 && lower.vfWrite.reg != pair.discardReg &&
                           !(upperWrites && lower.vfWrite.reg == upperReg);
  const uint8_t lowerReg = lower.vfWrite.reg;
  SavedLanes upperOld{}, lowerOld{}, accOld{};
  if (upperWrites) saveLanes(upperOld, s.vf[upperReg]);
  if (lowerStands) saveLanes(lowerOld, s.vf[lowerReg]);
  if (upper.accWrite) saveLanes(accOld, s.acc);

  unit.upperWord = pair.upper;
  if (pair.iBit) {
    vuUpperOp(unit, pair.upper);
    s.I = vuFloat(vuClampBits(pair.lower));
  } else if (pair.oldValueReg != kVuNoRegister) {
    // The lower half sees the register the upper half writes as it was.
    vuUpperOp(unit, pair.upper);
    SavedLanes upperNew;
    saveLanes(upperNew, s.vf[pair.oldValueReg]);
    restoreLanes(s.vf[pair.oldValueReg], upperOld);
    vuLowerOpFallback(unit, pair.lower, unit.data, unit.dataSize);
    restoreLanes(s.vf[pair.oldValueReg], upperNew);
  } else {
    vuUpperOp(unit, pair.upper);
    vuLowerOpFallback(unit, pair.lower, unit.data, unit.dataSize);
  }

  // The backup serves one following pair only. It is cleared after the lower half had its chance
  // to read it and may be set again further down.
  unit.branchBackupValid = false;

  if (upperWrites) {
    SavedLanes fresh;
    saveLanes(fresh, s.vf[upperReg]);
    // The old lanes go back until the write retires: a result issued at cycle 100 with latency 4
    // becomes visible at 104.
    restoreLanes(s.vf[upperReg], upperOld);
    vuQueueVfWrite(unit, upperReg, upper.vfWrite.mask, fresh.bytes, 4);
    if (vuInterpreterObserver.writes) traceWrite(s.TPC, unit.cycle, upperReg, upper.vfWrite.mask, fresh.bytes);
  }
  if (lowerStands) {
    SavedLanes fresh;
    saveLanes(fresh, s.vf[lowerReg]);
    restoreLanes(s.vf[lowerReg], lowerOld);
    vuQueueVfWrite(unit, lowerReg, lower.vfWrite.mask, fresh.bytes, lower.latency);
    if (vuInterpreterObserver.writes) traceWrite(s.TPC, unit.cycle, lowerReg, lower.vfWrite.mask, fresh.bytes);
  }
  if (upper.accWrite) {
    SavedLanes fresh;
    saveLanes(fresh, s.acc);
    restoreLanes(s.acc, accOld);
    vuQueueAccWrite(unit, upper.accWrite, fresh.bytes);
    if (vuInterpreterObserver.writes) traceWrite(s.TPC, unit.cycle, 32, upper.accWrite, fresh.bytes);
  }
  if (viDest) {
    const int32_t fresh = s.vi[viDest];
    s.vi[viDest] = viOld;
    vuQueueViWrite(unit, viDest, static_cast<uint16_t>(fresh), lower.incrementLatency1 ? 1 : lower.latency);
    if (vuInterpreterObserver.writes) {
      const int32_t value[4] = {vuSignExtend16(static_cast<uint32_t>(fresh)), 0, 0, 0};
      traceWrite(s.TPC, unit.cycle, 64 + viDest, 8, reinterpret_cast<const uint8_t*>(value));
    }
  }
  vuMarkReady(unit, pair, unit.cycle);

  if (viDest && lower.branchBackup) {
    unit.branchBackupReg = static_cast<uint8_t>(viDest);
    unit.branchBackupValue = viOld;
    unit.branchBackupValid = true;
  }

  // Whatever the halves wrote directly into register 0 is overwritten, so the next pair reads its
  // constants again.
  s.vf[0][0] = s.vf[0][1] = s.vf[0][2] = 0.0f;
  s.vf[0][3] = 1.0f;
  s.vi[0] = 0;
}

// Advances TPC past the pair and takes a pending branch whose delay slot ran.
void advancePc(VuUnit& unit, uint32_t codeSize) {
  Vu1State& s = unit.state;
  // The sum is made in 64 bits so it cannot wrap. With 0x4000 bytes of code, the pair at 0x3FF8 is
  // followed by the one at 0.
  s.TPC = (uint64_t{s.TPC} + 8 < codeSize) ? s.TPC + 8 : 0;
  if (s.branchPending) {
    // takeBranch sets the delay to 1. The branch pair itself lowers it to 0 and the delay slot
    // pair then jumps: a branch at 0x10 to 0x38 runs 0x10, 0x18, 0x38.
    if (s.branchDelay != 0) {
      --s.branchDelay;
    } else {
      s.branchPending = 0;
      s.TPC = s.branchTarget & unit.pcMask();
    }
  }
}

// Applies the E, D and T bits; true when the run stops after this pair.
bool evaluateStopBits(VuUnit& unit, const VuDecodedPair& pair) {
  Vu1State& s = unit.state;
  const bool d = pair.dBit && s.dEnable;
  const bool t = pair.tBit && s.tEnable;
  const bool branch = pair.lowerOp.unitClass == VuUnitClass::Branch;
  // The previous pair was a branch with an enabled D or T bit; its delay slot has now run, so TPC
  // already holds the right place to resume.
  if (s.stopAfterDelay) {
    s.dStop = unit.pendingDStop;
    s.tStop = unit.pendingTStop;
    return true;
  }
  if (s.ebitPending) return true;
  if ((d || t) && !branch) {
    s.dStop = d;
    s.tStop = t;
    return true;
  }
  if (pair.eBit) {
    s.ebitPending = 1;
  } else if (d || t) {
    s.stopAfterDelay = 1;
    unit.pendingDStop = d;
    unit.pendingTStop = t;
  }
  return false;
}

// Drains queued results and a running transfer before the stop is complete. These ticks count as
// cycles and may pass the budget.
void finishStop(VuUnit& unit) {
  while (vuPipelinesBusy(unit)) tick(unit);
  unit.state.ebitPending = 0;
  unit.state.stopAfterDelay = 0;
  unit.pendingDStop = unit.pendingTStop = false;
}

void kickOverflow(VuUnit& unit) {
  unit.kick.active = false;
  vuReportIllegal(unit, false, static_cast<uint32_t>(kVuOverflowKick));
}

void moveKickQuadword(VuUnit& unit) {
  VuKickState& k = unit.kick;
  if (k.copied > VuKickState::kBufferSize - 16) {
    kickOverflow(unit);
    return;
  }
  // Both counters start at 0, so the first quadword is a tag. Later a tag is due whenever the data
  // of the previous one is fully copied.
  const bool isTag = k.copied == k.tagEnd;
  const uint32_t position = k.copied;
  for (uint32_t i = 0; i < 16; ++i) {
    k.buffer[position + i] = unit.data[(uint64_t{k.start} + position + i) % unit.dataSize];
  }
  k.copied += 16;
  if (isTag) {
    const uint64_t tag = vuLoad64(&k.buffer[position]);
    // A tag at 0 announcing 96 bytes of data gives an end of 112, which is seven quadwords with
    // the tag.
    const uint64_t end = uint64_t{position} + 16 + gifTagDataBytes(tag);
    if (end > VuKickState::kBufferSize) {
      kickOverflow(unit);
      return;
    }
    k.tagEnd = static_cast<uint32_t>(end);
    k.endOfPacket = (tag >> 15) & 1;
    if (k.endOfPacket) k.packetEnd = k.tagEnd;
  }
  if (k.copied == k.tagEnd && k.endOfPacket) {
    k.active = false;
    if (vuInterpreterObserver.packets) {
      vuInterpreterObserver.packets->insert(vuInterpreterObserver.packets->end(), k.buffer.data(),
                                            k.buffer.data() + k.packetEnd);
    }
    if (unit.link && unit.link->submitPath1) unit.link->submitPath1(k.buffer.data(), k.packetEnd);
  }
}

}  // namespace

// Format 0 takes 16 bytes per register and format 1 takes 8, rounded up to a full quadword: 3
// registers and 5 loops are 15 doublewords, so 16 are counted, or 128 bytes. A register count of 0
// means 16.
uint32_t gifTagDataBytes(uint64_t tagLow) {
  const uint32_t nloop = tagLow & 0x7FFF;
  const uint32_t flg = (tagLow >> 58) & 3;
  uint32_t nreg = (tagLow >> 60) & 15;
  if (nreg == 0) nreg = 16;
  switch (flg) {
    case 0: return nreg * nloop * 16;
    case 1: return ((nreg * nloop + 1) & ~1u) * 8;
    default: return nloop * 16;
  }
}

void vuDecodeImage(VuUnit& unit, const uint8_t* code, uint32_t codeSize, const void* memory, uint64_t codeVersion) {
  unit.decodeCache.rebuild(unit.unitNumber, code, codeSize, memory, codeVersion);
}

void vuReportIllegal(VuUnit& unit, bool upperHalf, uint32_t word) {
  char line[160];
  std::snprintf(line, sizeof line, "[VU%s reserved %s] cycle=%llu pc=0x%x instruction=0x%x", unit.unitNumber == 1 ? "1" : "0",
                upperHalf ? "upper" : "lower", static_cast<unsigned long long>(unit.cycle), unit.state.TPC, word);
  std::fprintf(stderr, "%s\n", line);
  if (unit.link && unit.link->appendLog) unit.link->appendLog(line);
  unit.halted = true;
}

void vuStartKick(VuUnit& unit, uint32_t qwordAddress) {
  vuCountOne(unit.stats->interpreterKicks);
  if (unit.unitNumber != 1 || !unit.data || unit.dataSize < 16) return;
  VuKickState& k = unit.kick;
  k.start = static_cast<uint32_t>((uint64_t{qwordAddress} * 16) % unit.dataSize);
  k.copied = k.tagEnd = k.packetEnd = 0;
  k.endOfPacket = false;
  // Starting at 1 lets the tick that ends the XGKICK pair copy the first quadword; after that one
  // follows every second cycle.
  k.halfRate = 1;
  k.active = true;
}

void vu1InterpKick(VuUnit& unit) {
  VuKickState& k = unit.kick;
  if (!k.active) return;
  if (!unit.data || unit.dataSize < 16) {
    k.active = false;
    return;
  }
  ++k.halfRate;
  while (k.active && k.halfRate >= 2) {
    k.halfRate -= 2;
    moveKickQuadword(unit);
  }
}

uint64_t vuInterpreterRun(VuUnit& unit, const uint8_t* code, uint32_t codeSize, uint8_t* data, uint32_t dataSize,
                          const VuHostLink* link, uint64_t cycleBudget) {
  unit.data = data;
  unit.dataSize = dataSize;
  unit.link = link;
  ScopedRoundTowardZero roundTowardZero;
  Vu1State& s = unit.state;
  const uint64_t end = unit.cycle + cycleBudget;
  VuDecodedPair scratch;
  while (!unit.halted && unit.cycle < end && code) {
    vuRetirePending(unit);
    if (uint64_t{s.TPC} + 8 > codeSize) break;
    const VuDecodedPair& pair = fetchPair(unit, code, codeSize, scratch);
    if (pair.upperOp.illegal || pair.lowerOp.illegal) {
      const bool upperHalf = pair.upperOp.illegal;
      vuReportIllegal(unit, upperHalf, upperHalf ? pair.upper : pair.lower);
      break;
    }
    uint64_t issue = vuIssueCycle(unit, pair);
    bool budgetSpent = false;
    while (unit.cycle < issue) {
      // If the wait reaches the end of the budget, the remaining cycles are spent and the pair
      // stays unexecuted, with TPC still on it for the next run.
      if (issue >= end) {
        tickUntil(unit, end);
        budgetSpent = true;
        break;
      }
      tickUntil(unit, issue);
      // The issue cycle can move while waiting: with a transfer running, XGKICK is only ever told
      // to wait one cycle more.
      issue = vuIssueCycle(unit, pair);
    }
    if (budgetSpent || unit.halted || unit.cycle >= end) break;

    executePair(unit, pair);
    if (unit.halted) break;
    // TPC moves only after execution, because branch targets, link values and traces use the
    // address of the pair itself.
    advancePc(unit, codeSize);
    const bool stopping = evaluateStopBits(unit, pair);
    tick(unit);
    if (stopping) {
      finishStop(unit);
      break;
    }
  }
  s.cycle = unit.cycle;
  return unit.cycle;
}
