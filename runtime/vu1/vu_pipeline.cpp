/*
 * Models the delay between issuing an instruction and seeing its result. Results are put into
 * small tables, each with a busy mask and a due cycle per record, and vuRetirePending applies them
 * to the visible state when their cycle comes. vuMarkReady notes when each destination is
 * available, and vuIssueCycle uses those times to tell how long the next pair must wait. Register
 * writes also carry a sequence number, so an older write that lands late cannot replace a newer
 * one. A full table halts the unit through vuReportIllegal.
 */
#include "vu_pipeline.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "vu_float.h"
#include "vu_interpreter.h"
#include "vu_unit.h"

namespace {

// Index of a free record in a table of `size` records, or -1.
int freeSlot(uint32_t busy, int size) {
  // A shift by 32 would be undefined, hence the separate full mask. With 8 records and busy bits
  // 0111 the result is slot 3.
  const uint32_t freeMask = ~busy & ((size >= 32) ? ~0u : ((1u << size) - 1));
  return freeMask ? std::countr_zero(freeMask) : -1;
}

void lowerEarliestDue(VuPipelineState& p, uint64_t ready) { p.earliestDue = std::min(p.earliestDue, ready); }

void overflow(VuUnit& unit, bool upperHalf, int32_t code) {
  vuReportIllegal(unit, upperHalf, static_cast<uint32_t>(code));
}

// Claims a record due four cycles from now, cleared so that nothing from its previous use is
// applied. The caller fills in what to update. On -1 the unit is already halted and the caller
// must just return.
int takeFlagRecord(VuUnit& unit, bool upperHalf, int32_t code) {
  VuPipelineState& p = unit.pipes;
  const int slot = freeSlot(p.flagBusy, VuPipelineState::kFlagRecords);
  if (slot < 0) {
    overflow(unit, upperHalf, code);
    return -1;
  }
  p.flags[slot] = VuFlagRecord{};
  p.flags[slot].ready = unit.cycle + 4;
  p.flags[slot].issue = unit.cycle;
  p.flagBusy |= 1u << slot;
  lowerEarliestDue(p, unit.cycle + 4);
  return slot;
}

void applyFlagRecord(Vu1State& s, const VuFlagRecord& r) {
  if (r.updateMac) s.MAC = r.mac;
  if (r.updateStatus) {
    // The low nibble is replaced while the sticky bits only gather: from status 0, nibble 1 with
    // extra sticky 8 gives 9 << 6 | 1 = 0x241.
    s.status = (s.status & 0xFF0u) | (static_cast<uint32_t>(r.statusNibble | r.extraSticky) << 6) | r.statusNibble;
  }
  // This replaces the sticky bits instead of adding to them and leaves the lower six bits alone.
  if (r.setSticky) s.status = (r.sticky & 0xFC0u) | (s.status & 0x3Fu);
  if (r.updateClip) s.clip = r.clip;
}

// Applies and frees the due records and lowers next to the earliest of those that stay. Slots are
// visited by index, not by age, so the register tables must check sequence numbers when they apply
// a record.
template <typename Record, typename Apply>
void retireTable(Record* records, uint32_t& busy, uint64_t now, uint64_t& next, Apply apply) {
  uint32_t pending = busy;
  while (pending) {
    const int slot = std::countr_zero(pending);
    pending &= pending - 1;
    Record& r = records[slot];
    if (r.ready <= now) {
      apply(r);
      busy &= ~(1u << slot);
    } else {
      next = std::min(next, r.ready);
    }
  }
}

}  // namespace

// Computes the earliest cycle at which every operand and unit the pair needs is free, never before
// the current one. It changes nothing; the caller does the ticking.
uint64_t vuIssueCycle(const VuUnit& unit, const VuDecodedPair& pair) {
  const VuPipelineState& p = unit.pipes;
  uint64_t issue = unit.cycle;
  auto considerReads = [&](const VuDecodedOp& op) {
    for (uint8_t i = 0; i < op.vfReadCount; ++i) {
      const VuVfAccess& read = op.vfRead[i];
      const uint64_t* ready = p.vfReady[read.reg];
      // Mask bit 8 is lane 0 (x), bit 1 lane 3 (w).
      for (uint32_t bits = read.mask; bits; bits &= bits - 1) {
        issue = std::max(issue, ready[3 - std::countr_zero(bits)]);
      }
    }
    for (uint32_t bits = op.viRead & 0xFFFEu; bits; bits &= bits - 1) {
      issue = std::max(issue, p.viReady[std::countr_zero(bits)]);
    }
    for (int lane = 0; lane < 4; ++lane) {
      if (op.accRead & vuLaneBit(lane)) issue = std::max(issue, p.accReady[lane]);
    }
  };
  considerReads(pair.upperOp);
  considerReads(pair.lowerOp);
  const VuDecodedOp& lower = pair.lowerOp;
  // There is a single divider record, so a second division issued early would overwrite the Q
  // still under way.
  if (lower.unitClass == VuUnitClass::Fdiv && p.fdiv.busy) issue = std::max(issue, p.fdiv.ready);
  // The unit frees up one cycle before its result lands, which is why results have a table of
  // their own. WAITP below waits for all the results in it.
  if (lower.unitClass == VuUnitClass::Efu) issue = std::max(issue, p.efuBusyUntil);
  if (lower.waitP) {
    for (int i = 0; i < VuPipelineState::kEfuRecords; ++i) {
      if (p.efuBusy & (1u << i)) issue = std::max(issue, p.efu[i].ready);
    }
  }
  // The loop recomputes after every tick, so XGKICK waits for the running transfer.
  if (lower.unitClass == VuUnitClass::Xgkick && unit.kick.active) issue = std::max(issue, unit.cycle + 1);
  // A packet a native program sent before it stopped is still on its way.
  if (lower.unitClass == VuUnitClass::Xgkick) issue = std::max(issue, unit.kick.busyUntil);
  return issue;
}

// Must run with the cycle the pair was issued at, and its latencies must match those used to queue
// the writes; otherwise a later pair would read a register before its value has landed.
void vuMarkReady(VuUnit& unit, const VuDecodedPair& pair, uint64_t issueCycle) {
  VuPipelineState& p = unit.pipes;
  const VuDecodedOp& lower = pair.lowerOp;
  const VuDecodedOp& upper = pair.upperOp;
  if (lower.vfWrite.mask && lower.vfWrite.reg != pair.discardReg) {
    for (int lane = 0; lane < 4; ++lane) {
      if (lower.vfWrite.mask & vuLaneBit(lane)) p.vfReady[lower.vfWrite.reg][lane] = issueCycle + lower.latency;
    }
  }
  // Runs after the lower half, so the upper latency stands where both halves name the same lane.
  if (upper.vfWrite.mask) {
    for (int lane = 0; lane < 4; ++lane) {
      if (upper.vfWrite.mask & vuLaneBit(lane)) p.vfReady[upper.vfWrite.reg][lane] = issueCycle + 4;
    }
  }
  const uint64_t viLatency = lower.incrementLatency1 ? 1 : lower.latency;
  for (uint32_t bits = lower.viWrite & 0xFFFEu; bits; bits &= bits - 1) {
    p.viReady[std::countr_zero(bits)] = issueCycle + viLatency;
  }
  for (int lane = 0; lane < 4; ++lane) {
    if (upper.accWrite & vuLaneBit(lane)) p.accReady[lane] = issueCycle + 1;
  }
}

void vuRetirePending(VuUnit& unit) {
  VuPipelineState& p = unit.pipes;
  const uint64_t now = unit.cycle;
  // Lets the call made on every tick return at once when nothing is due. It relies on each queued
  // record lowering earliestDue.
  if (now < p.earliestDue) return;
  Vu1State& s = unit.state;
  uint64_t next = kVuNever;

  retireTable(p.flags, p.flagBusy, now, next, [&](const VuFlagRecord& r) { applyFlagRecord(s, r); });

  if (p.fdiv.busy) {
    if (p.fdiv.ready <= now) {
      s.status &= 0xFCFu;
      s.Q = p.fdiv.q;
      if (p.fdiv.flags & kStatusI) s.status |= kStatusI | kStatusIS;
      if (p.fdiv.flags & kStatusD) s.status |= kStatusD | kStatusDS;
      p.fdiv.busy = false;
    } else {
      next = std::min(next, p.fdiv.ready);
    }
  }

  retireTable(p.efu, p.efuBusy, now, next, [&](const VuEfuRecord& r) { s.P = r.p; });

  retireTable(p.stores, p.storeBusy, now, next, [&](const VuStoreRecord& r) {
    // A store that does not fit the current data memory is dropped, but its slot is still freed.
    if (!unit.data || uint64_t{r.address} + 16 > unit.dataSize) return;
    for (int lane = 0; lane < 4; ++lane) {
      if (r.mask & vuLaneBit(lane)) std::memcpy(unit.data + r.address + 4 * lane, r.bytes + 4 * lane, 4);
    }
  });

  retireTable(p.vfWrites, p.vfBusy, now, next, [&](const VuVfWriteRecord& r) {
    for (int lane = 0; lane < 4; ++lane) {
      // Only the newest write to a lane may land. If write 7 is due at cycle 104 and the later
      // write 8 at 101, 8 lands first and 7 is then ignored for that lane. Other lanes of the same
      // record are judged on their own.
      if ((r.mask & vuLaneBit(lane)) && p.vfLastWriter[r.reg][lane] == r.sequence) {
        std::memcpy(&s.vf[r.reg][lane], r.bytes + 4 * lane, 4);
      }
    }
  });

  retireTable(p.viWrites, p.viBusy, now, next, [&](const VuViWriteRecord& r) {
    if (p.viLastWriter[r.reg] == r.sequence) s.vi[r.reg] = vuSignExtend16(r.value);
  });

  retireTable(p.accWrites, p.accBusy, now, next, [&](const VuAccWriteRecord& r) {
    for (int lane = 0; lane < 4; ++lane) {
      if ((r.mask & vuLaneBit(lane)) && p.accLastWriter[lane] == r.sequence) {
        std::memcpy(&s.acc[lane], r.bytes + 4 * lane, 4);
      }
    }
  });

  // Rebuilt from the records still waiting; with none left it stays at kVuNever until something is
  // queued.
  p.earliestDue = next;
}

bool vuPipelinesBusy(const VuUnit& unit) {
  return unit.pipes.anyRecordBusy() || unit.kick.active || unit.cycle < unit.kick.busyUntil;
}

void vuPipelineReset(VuUnit& unit) {
  VuPipelineState& p = unit.pipes;
  p = VuPipelineState{};
  // Later CLIP results shift onto this value, so it has to start from the visible flags.
  p.pendingClip = unit.state.clip & 0xFFFFFFu;
  // Zero makes the next retire call look through the tables and work out the real due cycle.
  p.earliestDue = 0;
  VuKickState& k = unit.kick;
  k.start = k.packetEnd = k.copied = k.tagEnd = k.halfRate = 0;
  k.active = k.endOfPacket = false;
  k.busyUntil = 0;
  unit.branchBackupValid = false;
  unit.branchBackupReg = 0;
  unit.branchBackupValue = 0;
  unit.halted = false;
  unit.pendingDStop = unit.pendingTStop = false;
}

// Spreads the flag nibbles into four groups of the MAC word, Z lowest, then S, U and O. A negative
// x lane sets bit 3 + 4 = 7, or 0x80. Lanes outside the mask leave their bits 0, and an empty mask
// queues nothing.
void vuQueueMacStatus(VuUnit& unit, const uint8_t nibbles[4], uint8_t mask, uint8_t extraSticky) {
  if (mask == 0) return;
  uint32_t mac = 0;
  uint8_t statusNibble = 0;
  for (int lane = 0; lane < 4; ++lane) {
    if (!(mask & vuLaneBit(lane))) continue;
    const uint32_t n = nibbles[lane];
    const uint32_t bit = 3 - lane;  // x is the high bit of each group
    if (n & 1) mac |= 1u << bit;
    if (n & 2) mac |= 1u << (bit + 4);
    if (n & 4) mac |= 1u << (bit + 8);
    if (n & 8) mac |= 1u << (bit + 12);
    statusNibble |= static_cast<uint8_t>(n);
  }
  const int slot = takeFlagRecord(unit, true, kVuOverflowMacStatus);
  if (slot < 0) return;
  VuFlagRecord& r = unit.pipes.flags[slot];
  r.mac = static_cast<uint16_t>(mac);
  r.statusNibble = statusNibble;
  r.extraSticky = extraSticky & 0xF;
  r.updateMac = true;
  r.updateStatus = true;
}

void vuQueueClip(VuUnit& unit, uint32_t judgement) {
  VuPipelineState& p = unit.pipes;
  // Builds on the newest queued flags, not the visible ones, which lag by four cycles. From 0,
  // judgements 1 and 2 in successive pairs give 0x01 and then 0x42. Only the last four judgements
  // fit in the 24 bits.
  p.pendingClip = ((p.pendingClip << 6) & 0xFFFFFFu) | (judgement & 0x3Fu);
  const int slot = takeFlagRecord(unit, true, kVuOverflowClip);
  if (slot < 0) return;
  p.flags[slot].clip = p.pendingClip;
  p.flags[slot].updateClip = true;
}

void vuSetClip(VuUnit& unit, uint32_t value) {
  VuPipelineState& p = unit.pipes;
  // Also replaces the running value, so the next CLIP shifts onto what was set here.
  p.pendingClip = value & 0xFFFFFFu;
  // FCSET wins over a CLIP in the same pair.
  for (int i = 0; i < VuPipelineState::kFlagRecords; ++i) {
    if ((p.flagBusy & (1u << i)) && p.flags[i].issue == unit.cycle) p.flags[i].updateClip = false;
  }
  const int slot = takeFlagRecord(unit, false, kVuOverflowSetClip);
  if (slot < 0) return;
  p.flags[slot].clip = p.pendingClip;
  p.flags[slot].updateClip = true;
}

void vuSetStickyStatus(VuUnit& unit, uint32_t value) {
  VuPipelineState& p = unit.pipes;
  for (int i = 0; i < VuPipelineState::kFlagRecords; ++i) {
    // A record with the current issue cycle comes from the upper half of this pair, which has run
    // already. Its status update is cancelled, but its MAC result still lands.
    if ((p.flagBusy & (1u << i)) && p.flags[i].issue == unit.cycle) p.flags[i].updateStatus = false;
  }
  const int slot = takeFlagRecord(unit, false, kVuOverflowSticky);
  if (slot < 0) return;
  p.flags[slot].sticky = static_cast<uint16_t>(value & 0xFC0u);
  p.flags[slot].setSticky = true;
}

// Writes the only divider record without checking that it is free; the wait in vuIssueCycle
// guarantees that.
void vuQueueDivResult(VuUnit& unit, float value, int latency, uint8_t flags) {
  VuPipelineState& p = unit.pipes;
  p.fdiv.q = vuClampFloat(value);
  p.fdiv.ready = unit.cycle + static_cast<uint64_t>(latency);
  p.fdiv.flags = flags & (kStatusI | kStatusD);
  p.fdiv.busy = true;
  lowerEarliestDue(p, p.fdiv.ready);
}

void vuQueueEfuResult(VuUnit& unit, float value, int latency) {
  VuPipelineState& p = unit.pipes;
  const int slot = freeSlot(p.efuBusy, VuPipelineState::kEfuRecords);
  if (slot < 0) {
    overflow(unit, false, kVuOverflowEfu);
    return;
  }
  p.efu[slot].p = vuClampFloat(value);
  p.efu[slot].ready = unit.cycle + static_cast<uint64_t>(latency);
  p.efuBusy |= 1u << slot;
  // With latency 12 at cycle 100, P lands at 112 and the next EFU instruction may issue from 111.
  p.efuBusyUntil = latency > 0 ? unit.cycle + static_cast<uint64_t>(latency) - 1 : unit.cycle;
  lowerEarliestDue(p, p.efu[slot].ready);
}

void vuQueueStore(VuUnit& unit, uint32_t address, const uint8_t bytes[16], uint8_t mask) {
  VuPipelineState& p = unit.pipes;
  const int slot = freeSlot(p.storeBusy, VuPipelineState::kStores);
  if (slot < 0) {
    overflow(unit, false, kVuOverflowStore);
    return;
  }
  VuStoreRecord& r = p.stores[slot];
  // Due in the next cycle, so the following pair already reads the stored data.
  r.ready = unit.cycle + 1;
  r.address = address;
  r.mask = mask;
  std::memcpy(r.bytes, bytes, 16);
  p.storeBusy |= 1u << slot;
  lowerEarliestDue(p, r.ready);
}

// Turns a latency into a due cycle; the insert variant takes that cycle directly.
void vuQueueVfWrite(VuUnit& unit, uint32_t reg, uint8_t mask, const uint8_t bytes[16], int latency) {
  vuInsertVfWrite(unit, reg, mask, bytes, unit.cycle + static_cast<uint64_t>(latency));
}

void vuInsertVfWrite(VuUnit& unit, uint32_t reg, uint8_t mask, const uint8_t bytes[16], uint64_t ready) {
  // Register 0 is constant, so a write to it takes no slot.
  if (reg == 0 || mask == 0) return;
  VuPipelineState& p = unit.pipes;
  const int slot = freeSlot(p.vfBusy, VuPipelineState::kVfWrites);
  if (slot < 0) {
    overflow(unit, false, kVuOverflowVfWrite);
    return;
  }
  VuVfWriteRecord& r = p.vfWrites[slot];
  r.ready = ready;
  r.sequence = ++p.writeSequence;
  r.reg = static_cast<uint8_t>(reg);
  r.mask = mask;
  std::memcpy(r.bytes, bytes, 16);
  for (int lane = 0; lane < 4; ++lane) {
    // Claims only the masked lanes; the others still accept the older writes under way. Readers
    // are not made to wait by this, since that depends on vfReady.
    if (mask & vuLaneBit(lane)) p.vfLastWriter[reg][lane] = r.sequence;
  }
  p.vfBusy |= 1u << slot;
  lowerEarliestDue(p, r.ready);
}

void vuQueueViWrite(VuUnit& unit, uint32_t reg, uint16_t value, int latency) {
  vuInsertViWrite(unit, reg, value, unit.cycle + static_cast<uint64_t>(latency));
}

void vuInsertViWrite(VuUnit& unit, uint32_t reg, uint16_t value, uint64_t ready) {
  if (reg == 0) return;
  VuPipelineState& p = unit.pipes;
  const int slot = freeSlot(p.viBusy, VuPipelineState::kViWrites);
  if (slot < 0) {
    overflow(unit, false, kVuOverflowViWrite);
    return;
  }
  VuViWriteRecord& r = p.viWrites[slot];
  r.ready = ready;
  r.sequence = ++p.writeSequence;
  r.reg = static_cast<uint8_t>(reg);
  // Kept as raw 16 bits; the sign is extended when the write lands.
  r.value = value;
  p.viLastWriter[reg] = r.sequence;
  p.viBusy |= 1u << slot;
  lowerEarliestDue(p, r.ready);
}

void vuQueueAccWrite(VuUnit& unit, uint8_t mask, const uint8_t bytes[16]) {
  // One cycle, matching the accReady time set in vuMarkReady, so the next pair can already use
  // ACC.
  vuInsertAccWrite(unit, mask, bytes, unit.cycle + 1);
}

void vuInsertAccWrite(VuUnit& unit, uint8_t mask, const uint8_t bytes[16], uint64_t ready) {
  if (mask == 0) return;
  VuPipelineState& p = unit.pipes;
  const int slot = freeSlot(p.accBusy, VuPipelineState::kAccWrites);
  if (slot < 0) {
    overflow(unit, true, kVuOverflowAccWrite);
    return;
  }
  VuAccWriteRecord& r = p.accWrites[slot];
  r.ready = ready;
  r.sequence = ++p.writeSequence;
  r.mask = mask;
  std::memcpy(r.bytes, bytes, 16);
  for (int lane = 0; lane < 4; ++lane) {
    if (mask & vuLaneBit(lane)) p.accLastWriter[lane] = r.sequence;
  }
  p.accBusy |= 1u << slot;
  lowerEarliestDue(p, r.ready);
}

// Records a native program left in flight, due at a given cycle.
void vuInsertFlagRecord(VuUnit& unit, const VuFlagRecord& record) {
  // The record is taken as it is, including its due and issue cycles. If the table is full, a clip
  // or MAC record is reported as belonging to the upper half.
  VuPipelineState& p = unit.pipes;
  const int slot = freeSlot(p.flagBusy, VuPipelineState::kFlagRecords);
  if (slot < 0) {
    overflow(unit, record.updateClip || record.updateMac, kVuOverflowMacStatus);
    return;
  }
  p.flags[slot] = record;
  p.flagBusy |= 1u << slot;
  lowerEarliestDue(p, record.ready);
}

void vuInsertEfuResult(VuUnit& unit, float value, uint64_t ready) {
  VuPipelineState& p = unit.pipes;
  const int slot = freeSlot(p.efuBusy, VuPipelineState::kEfuRecords);
  if (slot < 0) {
    overflow(unit, false, kVuOverflowEfu);
    return;
  }
  // The value is stored unclamped and efuBusyUntil stays unchanged, so only WAITP waits for this
  // result.
  p.efu[slot].p = value;
  p.efu[slot].ready = ready;
  p.efuBusy |= 1u << slot;
  lowerEarliestDue(p, ready);
}
