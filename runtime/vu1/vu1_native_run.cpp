/*
 * Runs a VU1 program natively when the lookup knows its code, and leaves the rest to the
 * interpreter. vu1RunNative picks the program and calls it with a sink whose kicks copy packets
 * out of data memory and submit or collect them. A program that bails leaves its unfinished
 * pipeline results in a per-thread handover, which goes to the continuation. vu1TakeNativeHandover
 * turns that record into the interpreter's own pipeline state. Cycles in the handover count from
 * the start of the run, those in the unit do not.
 */
#include "vu1_native_run.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "native_vu1_lookup.h"
#include "vu1_capture.h"
#include "vu1_native_check.h"
#include "vu1_native_switches.h"
#include "vu1_zero_kick.h"
#include "vu_float.h"
#include "vu_interpreter.h"
#include "vu_pipeline.h"
#include "vu_unit.h"

namespace {

constexpr uint32_t kKickBufferBytes = 65536;
constexpr uint32_t kNativeMemoryBytes = 16384;

// (TPC, program) pairs already reported as having no entry, per entry path.
class NoEntrySets {
 public:
  static NoEntrySets& instance() {
    static NoEntrySets sets;
    return sets;
  }
  bool firstTime(Vu1EntryPath path, uint32_t tpc, NativeVu1Program program) {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_[static_cast<int>(path)].emplace(tpc, reinterpret_cast<const void*>(program)).second;
  }

 private:
  std::mutex mutex_;
  std::set<std::pair<uint32_t, const void*>> seen_[2];
};

// One buffer per thread, reused by each kick to avoid allocating. Its contents last until the next
// kick on that thread.
std::vector<uint8_t>& kickBuffer() {
  static thread_local std::vector<uint8_t> buffer = [] {
    std::vector<uint8_t> b;
    b.reserve(kKickBufferBytes);
    return b;
  }();
  return buffer;
}

// Moves a ready cycle from run time to unit time, with 0 for anything already due. With base 1000
// and now 10, ready 12 becomes 1012 and ready 10 becomes 0.
uint64_t mapCycle(uint64_t base, uint64_t ready, uint64_t now) { return ready > now ? base + ready : 0; }

}  // namespace

uint32_t vu1NativeKick(void* context, uint32_t qwordAddress) {
  const KickTarget& target = *static_cast<const KickTarget*>(context);
  if (target.data == nullptr || target.dataSize < 16) return 0;
  std::vector<uint8_t>& buffer = kickBuffer();
  const uint32_t size = target.dataSize & ~15u;
  // The address wraps within the memory: quadword 1030 of 16 KiB is byte 16480, which becomes 96.
  // The product is 64-bit so that a large address cannot overflow, and the size test above keeps
  // the divisor from being zero.
  const uint32_t start = static_cast<uint32_t>((uint64_t{qwordAddress} * 16) % size);
  const uint32_t bytes = vu1GifChainBytes(target.data, size, start);
  buffer.resize(bytes);
  // At most 64 KiB from a 16 KiB memory: whole laps and a wrapped tail.
  for (uint32_t done = 0, from = start; done < bytes;) {
    // A 64-byte packet starting at 16352 is copied as 32 bytes up to the end and 32 from offset 0.
    const uint32_t piece = std::min(bytes - done, size - from);
    std::memcpy(buffer.data() + done, target.data + from, piece);
    done += piece;
    from = (from + piece) % size;
  }
  const uint32_t length = static_cast<uint32_t>(buffer.size());
  if (target.capture != nullptr) {
    target.capture->insert(target.capture->end(), buffer.begin(), buffer.end());
    return length / 16;
  }
  if (Vu1NativeSwitches::instance().zeroKick.load(std::memory_order_relaxed)) {
    vu1ZeroKickCheck(buffer.data(), length, qwordAddress);
  }
  if (target.link != nullptr && target.link->submitPath1) target.link->submitPath1(buffer.data(), length);
  return length / 16;
}

int32_t vu1CallNative(NativeVu1Program program, Vu1State& state, uint8_t* data, uint32_t dataSize,
                      const VuHostLink* link, std::vector<uint8_t>* capture) {
  // Target and sink live on this stack frame, so a program may use the sink only until it returns.
  KickTarget target{data, dataSize, link, capture};
  const KickSink sink{&target, &vu1NativeKick};
  return program(&state, data, state.TPC, &sink);
}

// A native program receives registers, data memory, start pc and sink, but not unit.pipes, so
// results still in flight would not reach it. vu1RunNative does not make this test itself.
bool vu1PipelinesClean(const VuUnit& unit) {
  return !vuPipelinesBusy(unit) && !unit.branchBackupValid && !unit.halted;
}

// True means the run is finished, natively or through the continuation. False means the caller
// still has to interpret it.
bool vu1RunNative(VuUnit& unit, const uint8_t* code, uint32_t codeSize, uint8_t* data, uint32_t dataSize,
                  const VuHostLink* link, Vu1EntryPath path, Vu1InterpreterContinuation& continuation) {
  Vu1State& state = unit.state;
  const Vu1NativeSwitches& switches = Vu1NativeSwitches::instance();
  // Has to come before the lookup, because this is what installs it on the first run.
  vu1CaptureInitOnce();
  if (switches.zeroKick.load(std::memory_order_relaxed)) vu1ZeroKickNoteRun(code, codeSize, link, state.TPC);

  // Native programs address a whole VU1: 16 KiB of code and of data.
  if (code == nullptr || data == nullptr || codeSize != kNativeMemoryBytes || dataSize != kNativeMemoryBytes) {
    return false;
  }
  const NativeVu1Program program = vu1LookupNative(code, codeSize, link);
  if (program == nullptr) {
    // Code counts as unknown only when a lookup is installed; with native programs switched off
    // nothing is counted.
    if (nativeLookup() != nullptr) vuCountOne(unit.stats->native.unknown);
    return false;
  }
  if (switches.checkMode.load(std::memory_order_relaxed)) {
    return vu1RunNativeChecked(unit, program, data, dataSize, path, continuation);
  }

  NativeVu1Handover& handover = nativeVu1ThreadState().handover;
  // Cleared first, so that a bail without a handover cannot pick up one left by an earlier run on
  // this thread.
  handover.valid = 0;
  const int32_t result = vu1CallNative(program, state, data, dataSize, link, nullptr);
  if (result == kNativeVu1Ended) {
    vuCountOne(unit.stats->native.ended);
    return true;
  }
  if (result == kNativeVu1Bailed) {
    vuCountOne(unit.stats->native.bailed);
    const bool taken = handover.valid != 0;
    handover.valid = 0;
    // The flag is already cleared here, so the pointer alone tells the continuation whether there
    // is a handover.
    continuation.run(taken ? &handover : nullptr);
    return true;
  }
  if (NoEntrySets::instance().firstTime(path, state.TPC, program)) {
    std::fprintf(stderr, "[vu1c] native program has no entry at 0x%04X: interpreter runs it\n", state.TPC);
  }
  return false;
}

void vu1TakeNativeHandover(VuUnit& unit, const NativeVu1Handover& h) {
  VuPipelineState& p = unit.pipes;
  Vu1State& s = unit.state;
  // Still the cycle at which the run started; the ready cycles below are offsets from it, so
  // unit.cycle may be advanced only at the end.
  const uint64_t base = unit.cycle;
  const uint64_t now = h.cycle;

  // Results the program wrote at once that the interpreter would still hold
  // back: their ready cycles, and a write record per register and ready
  // cycle carrying the value that is already in the register file.
  for (int reg = 1; reg < 32; ++reg) {
    uint8_t done = 0;
    for (int lane = 0; lane < 4; ++lane) {
      p.vfReady[reg][lane] = mapCycle(base, h.vfReady[reg][lane], now);
      const uint64_t ready = h.vfReady[reg][lane];
      // Lanes that become ready together share one record. With now 12, x and y ready at 14 and z
      // and w at 16, the loop inserts one record for xy and one for zw, and `done` skips y and w.
      if (ready <= now || (done & vuLaneBit(lane))) continue;
      uint8_t mask = 0;
      for (int other = lane; other < 4; ++other) {
        if (h.vfReady[reg][other] == ready) mask |= vuLaneBit(other);
      }
      done |= mask;
      uint8_t bytes[16];
      std::memcpy(bytes, s.vf[reg], 16);
      vuInsertVfWrite(unit, static_cast<uint32_t>(reg), mask, bytes, base + ready);
    }
  }
  for (int reg = 1; reg < 16; ++reg) {
    p.viReady[reg] = mapCycle(base, h.viReady[reg], now);
    if (h.viReady[reg] > now) vuInsertViWrite(unit, static_cast<uint32_t>(reg), static_cast<uint16_t>(s.vi[reg]), base + h.viReady[reg]);
  }
  uint8_t accDone = 0;
  for (int lane = 0; lane < 4; ++lane) {
    p.accReady[lane] = mapCycle(base, h.accReady[lane], now);
    const uint64_t ready = h.accReady[lane];
    if (ready <= now || (accDone & vuLaneBit(lane))) continue;
    uint8_t mask = 0;
    for (int other = lane; other < 4; ++other) {
      if (h.accReady[other] == ready) mask |= vuLaneBit(other);
    }
    accDone |= mask;
    uint8_t bytes[16];
    std::memcpy(bytes, s.acc, 16);
    vuInsertAccWrite(unit, mask, bytes, base + ready);
  }

  // Flag updates, Q and P that are not visible yet.
  for (uint32_t i = 0; i < h.flagCount && i < FlagQueue::kSize; ++i) {
    VuFlagRecord r{};
    r.ready = base + h.flagReady[i];
    r.issue = r.ready - 4;
    const uint32_t value = h.flagValue[i];
    switch (h.flagKind[i]) {
      // The value packs three fields: 0x00350081 gives MAC 0x0081, status nibble 5 and extra
      // sticky bits 3.
      case kNativeFlagMacStatus:
        r.mac = static_cast<uint16_t>(value);
        r.statusNibble = static_cast<uint8_t>((value >> 16) & 15);
        r.extraSticky = static_cast<uint8_t>((value >> 20) & 15);
        r.updateMac = r.updateStatus = true;
        break;
      case kNativeFlagMacOnly:
        r.mac = static_cast<uint16_t>(value);
        r.updateMac = true;
        break;
      case kNativeFlagClip:
        r.clip = value;
        r.updateClip = true;
        break;
      default:
        // Keeps bits 6 to 11 and drops the rest.
        r.sticky = static_cast<uint16_t>(value & 0xFC0u);
        r.setSticky = true;
        break;
    }
    vuInsertFlagRecord(unit, r);
  }
  p.pendingClip = h.pendingClip & 0xFFFFFFu;
  if (h.qPending && h.qReady > now) {
    p.fdiv.busy = true;
    p.fdiv.ready = base + h.qReady;
    p.fdiv.q = h.qValue;
    p.fdiv.flags = h.qFlags;
    // The divider is filled in by hand instead of through an insert call, so the earliest due
    // cycle has to be lowered here as well.
    p.earliestDue = std::min(p.earliestDue, p.fdiv.ready);
  }
  for (uint32_t i = 0; i < h.efuCount && i < 2; ++i) {
    if (h.efuReady[i] > now) vuInsertEfuResult(unit, h.efuValue[i], base + h.efuReady[i]);
  }
  p.efuBusyUntil = mapCycle(base, h.efuBusyUntil, now);
  unit.kick.busyUntil = mapCycle(base, h.kickBusyUntil, now);
  unit.branchBackupValid = h.branchBackupReg != 0;
  unit.branchBackupReg = h.branchBackupReg;
  unit.branchBackupValue = h.branchBackupValue;
  unit.cycle = base + now;
  s.cycle = unit.cycle;
}
