/*
 * Runs a native program on copies and the interpreter on the real unit, then reports where they
 * disagree. vu1RunNativeChecked drives both runs, gathering packets and register writes from each.
 * vu1CompareStates turns the two outcomes into a text, where an empty text means agreement, and
 * does the counting and the limited printing. Only on a mismatch are the two write lists lined up
 * by vu1TraceReport. The interpreter's outcome is the one that stays in the unit.
 */
#include "vu1_native_check.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "vu_float.h"
#include "vu_interpreter.h"
#include "vu_run_stats.h"
#include "vu_unit.h"

namespace {

// Tested before a piece is added, not after. A text of 1499 characters still takes one more piece
// of up to 255, so it can end at 1754.
constexpr size_t kTextLimit = 1500;
constexpr int kMismatchReports = 40;
constexpr int kTraceReports = 6;

std::atomic<int> mismatchesPrinted{0};
// Indexed by the Vu1EntryPath value, which therefore has to be 0 or 1.
std::atomic<int> traceReportsPrinted[2] = {0, 0};

// Adds a piece while the text is shorter than the limit.
void addPiece(std::string& text, const char* format, ...) {
  if (text.size() >= kTextLimit) return;
  char piece[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(piece, sizeof piece, format, args);
  va_end(args);
  text += piece;
}

// Goes through memcpy because the byte buffers promise no alignment for a 32-bit read.
uint32_t word(const void* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The write hook is shared by the whole process, but this pointer is per thread. Writes from a
// thread that is not running a check find null and are dropped.
thread_local std::vector<Vu1TraceRecord>* nativeTrace = nullptr;

void appendNativeTrace(const Vu1TraceRecord& record) {
  if (nativeTrace != nullptr) nativeTrace->push_back(record);
}

// Cycles are compared relative to each list's first write, since the two runs count from different
// starts: 105 from base 100 matches 5012 from base 5007. Lanes outside the mask are ignored
// because that write did not set them.
bool recordsDiffer(const Vu1TraceRecord& a, uint32_t aBase, const Vu1TraceRecord& b, uint32_t bBase) {
  if (a.pc != b.pc || a.cycle - aBase != b.cycle - bBase || a.kind != b.kind || a.mask != b.mask) return true;
  for (int lane = 0; lane < 4; ++lane) {
    if ((a.mask & vuLaneBit(lane)) && a.value[lane] != b.value[lane]) return true;
  }
  return false;
}

}  // namespace

std::string vu1DescribeDifferences(const Vu1State& native, const Vu1State& interp, const uint8_t* nativeData,
                                   const uint8_t* interpData, uint32_t dataSize,
                                   const std::vector<uint8_t>& nativePackets,
                                   const std::vector<uint8_t>& interpPackets) {
  std::string text;
  static const char kLanes[] = "xyzw";
  // Register 0 is left out here and in the integer loop below, as it is constant on a VU.
  for (int reg = 1; reg < 32; ++reg) {
    for (int lane = 0; lane < 4; ++lane) {
      // Two values that differ may print alike, because %g shows six significant digits.
      if (vuBits(native.vf[reg][lane]) != vuBits(interp.vf[reg][lane])) {
        addPiece(text, " vf%d.%c native=%g interp=%g;", reg, kLanes[lane], native.vf[reg][lane], interp.vf[reg][lane]);
      }
    }
  }
  for (int reg = 1; reg < 16; ++reg) {
    if (native.vi[reg] != interp.vi[reg]) addPiece(text, " vi%d native=%d interp=%d;", reg, native.vi[reg], interp.vi[reg]);
  }
  for (int lane = 0; lane < 4; ++lane) {
    if (vuBits(native.acc[lane]) != vuBits(interp.acc[lane])) {
      addPiece(text, " acc.%c native=%g interp=%g;", kLanes[lane], native.acc[lane], interp.acc[lane]);
    }
  }
  if (vuBits(native.Q) != vuBits(interp.Q) || vuBits(native.I) != vuBits(interp.I)) {
    addPiece(text, " q/i native=%g/%g interp=%g/%g;", native.Q, native.I, interp.Q, interp.I);
  }
  if (native.MAC != interp.MAC || native.clip != interp.clip || native.TPC != interp.TPC) {
    addPiece(text, " mac %x/%x clip %x/%x pc %x/%x;", native.MAC, interp.MAC, native.clip, interp.clip, native.TPC,
             interp.TPC);
  }
  uint32_t dataWords = 0;
  for (uint32_t offset = 0; offset + 4 <= dataSize; offset += 4) {
    if (word(nativeData + offset) != word(interpData + offset)) ++dataWords;
  }
  if (dataWords != 0) addPiece(text, " data words differ=%u;", dataWords);
  // Contents are compared only when the lengths agree. With different lengths the words would no
  // longer line up, so just the two sizes are reported.
  if (nativePackets.size() == interpPackets.size() && nativePackets.size() >= 4) {
    uint32_t differing = 0, first = 0;
    for (size_t offset = 0; offset + 4 <= nativePackets.size(); offset += 4) {
      if (word(&nativePackets[offset]) != word(&interpPackets[offset])) {
        if (differing++ == 0) first = static_cast<uint32_t>(offset);
      }
    }
    if (differing != 0) {
      addPiece(text, " kicked words differ=%u first@%u native=%08x interp=%08x;", differing, first,
               word(&nativePackets[first]), word(&interpPackets[first]));
    }
  } else if (nativePackets.size() != interpPackets.size()) {
    addPiece(text, " kicked bytes native=%zu interp=%zu;", nativePackets.size(), interpPackets.size());
  }
  return text;
}

bool vu1CompareStates(VuRunStatistics& stats, const Vu1State& native, const Vu1State& interp,
                      const uint8_t* nativeData, const uint8_t* interpData, uint32_t dataSize,
                      const std::vector<uint8_t>& nativePackets, const std::vector<uint8_t>& interpPackets,
                      uint32_t startPc) {
  vuCountOne(stats.native.compared);
  const std::string text =
      vu1DescribeDifferences(native, interp, nativeData, interpData, dataSize, nativePackets, interpPackets);
  if (text.empty()) return false;
  vuCountOne(stats.native.mismatched);
  // The counter goes on rising past the limit, while the statistics above still count every
  // mismatch.
  if (mismatchesPrinted.fetch_add(1, std::memory_order_relaxed) < kMismatchReports) {
    std::fprintf(stderr, "[vu1native] mismatch start=%04x:%s\n", startPc, text.c_str());
  }
  return true;
}

std::string vu1TraceReport(const std::vector<Vu1TraceRecord>& native, const std::vector<Vu1TraceRecord>& interp) {
  const size_t shorter = std::min(native.size(), interp.size());
  const uint32_t nativeBase = native.empty() ? 0 : native[0].cycle;
  const uint32_t interpBase = interp.empty() ? 0 : interp[0].cycle;
  // Stays at the shorter length when the common part agrees. With 10 native and 12 interpreter
  // writes and no difference, the report says #10.
  size_t first = shorter;
  for (size_t i = 0; i < shorter; ++i) {
    if (recordsDiffer(native[i], nativeBase, interp[i], interpBase)) {
      first = i;
      break;
    }
  }
  char line[320];
  std::snprintf(line, sizeof line, "[vu1native] trace: %zu native / %zu interp writes, first difference at #%zu\n",
                native.size(), interp.size(), first);
  std::string text = line;
  // Shows up to three pairs before the difference and three from it on: a difference at #10 prints
  // 7 to 12, one at #1 prints 0 to 3. The end is capped at the shorter list so that both sides can
  // be indexed.
  const size_t from = first >= 3 ? first - 3 : 0;
  const size_t to = std::min(first + 3, shorter);
  for (size_t i = from; i < to; ++i) {
    const Vu1TraceRecord& n = native[i];
    const Vu1TraceRecord& t = interp[i];
    std::snprintf(line, sizeof line,
                  "  #%zu native pc=%04x cyc=%u k=%u l=%x %08x %08x %08x %08x | interp pc=%04x cyc=%u k=%u l=%x "
                  "%08x %08x %08x %08x\n",
                  i, n.pc, n.cycle - nativeBase, n.kind, n.mask, n.value[0], n.value[1], n.value[2], n.value[3], t.pc,
                  t.cycle - interpBase, t.kind, t.mask, t.value[0], t.value[1], t.value[2], t.value[3]);
    text += line;
  }
  return text;
}

bool vu1RunNativeChecked(VuUnit& unit, NativeVu1Program program, uint8_t* data, uint32_t dataSize,
                         Vu1EntryPath path, Vu1InterpreterContinuation& continuation) {
  // Taken now because the interpreter run moves the TPC in unit.state.
  const uint32_t startPc = unit.state.TPC;
  Vu1State nativeState = unit.state;
  std::vector<uint8_t> nativeData(data, data + dataSize);
  std::vector<uint8_t> nativePackets;
  std::vector<Vu1TraceRecord> nativeWrites;

  nativeTrace = &nativeWrites;
  vu1WriteTraceHook.store(&appendNativeTrace, std::memory_order_relaxed);
  // With a capture vector and no link the kicks are collected and nothing is sent, so the
  // interpreter's packets are not sent twice.
  const int32_t result = vu1CallNative(program, nativeState, nativeData.data(), dataSize, nullptr, &nativePackets);
  vu1WriteTraceHook.store(nullptr, std::memory_order_relaxed);
  nativeTrace = nullptr;
  // The interpreter below runs the whole program; nothing is handed over.
  nativeVu1ThreadState().handover.valid = 0;
  // Only copies were touched so far, so the caller can still run the interpreter from the same
  // start.
  if (result == kNativeVu1NoEntry) return false;

  std::vector<uint8_t> interpPackets;
  std::vector<Vu1TraceRecord> interpWrites;
  // Points at local vectors, so it must be reset before this function returns.
  vuInterpreterObserver = VuInterpreterObserver{&interpPackets, &interpWrites};
  continuation.run(nullptr);
  vuInterpreterObserver = VuInterpreterObserver{};

  // A bailed program stopped part way, so its state cannot be compared with a finished run. The
  // result is still true because the interpreter has already done the whole run.
  if (result == kNativeVu1Bailed) {
    vuCountOne(unit.stats->native.bailed);
    return true;
  }
  const bool mismatch = vu1CompareStates(*unit.stats, nativeState, unit.state, nativeData.data(), data, dataSize,
                                         nativePackets, interpPackets, startPc);
  std::atomic<int>& reports = traceReportsPrinted[static_cast<int>(path)];
  // The mismatch is tested first, so agreeing runs do not use up a report.
  if (mismatch && reports.fetch_add(1, std::memory_order_relaxed) < kTraceReports) {
    std::fputs(vu1TraceReport(nativeWrites, interpWrites).c_str(), stderr);
  }
  return true;
}
