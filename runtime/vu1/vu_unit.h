#pragma once
// One vector unit: its register file, the decode cache of its micro memory,
// the pipeline records of the timing model and the XGKICK transfer, and the
// entries that start and resume a microprogram.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vu1_state.h"
#include "vu_decoder.h"
#include "vu_pipeline.h"
#include "vu_run_stats.h"

// Receives one finished XGKICK packet (whole quadwords, at least 16 bytes).
// The runtime submits it to the GIF queue as PATH1 with the flush flag.
using GifPacketSink = std::function<void(const uint8_t* data, uint32_t length)>;

// What a run needs of the memory unit that owns the VU memories. Any field may
// be empty: without a code version the decode cache is not used, without a
// packet sink kicked packets go nowhere.
struct VuHostLink {
  const void* memory = nullptr;                            // identity of the owner, part of the cache key
  const uint8_t* microMemory = nullptr;                    // this unit's micro memory inside the owner
  const std::atomic<uint64_t>* codeVersion = nullptr;      // bumped on every write of that micro memory
  GifPacketSink submitPath1;
  std::function<void(const std::string& line)> appendLog;  // the runtime log ring
};

// The interpreter's instruction-rate XGKICK transfer.
struct VuKickState {
  static constexpr uint32_t kBufferSize = 65536;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kBufferSize);
  uint32_t start = 0;       // byte address in data memory
  uint32_t packetEnd = 0;
  uint32_t copied = 0;
  uint32_t tagEnd = 0;      // end of the current tag's data; equal to copied when a tag comes next
  uint32_t halfRate = 0;
  bool active = false;
  bool endOfPacket = false;
  // A packet a native program sent is on its way until this cycle.
  uint64_t busyUntil = 0;
};

class VuUnit {
 public:
  VuUnit();
  VuUnit(const VuUnit&) = delete;
  VuUnit& operator=(const VuUnit&) = delete;

  void reset(uint8_t unitNumber);
  void resetRegisters();

  void startProgram(const uint8_t* code, uint32_t codeSize, uint8_t* data, uint32_t dataSize,
                    const VuHostLink* link, uint32_t startPc, uint32_t top, uint32_t itop, uint64_t cycleBudget);
  void continueProgram(const uint8_t* code, uint32_t codeSize, uint8_t* data, uint32_t dataSize,
                       const VuHostLink* link, uint32_t top, uint32_t itop, uint64_t cycleBudget);

  uint32_t pcMask() const { return unitNumber == 0 ? 0xFFFu : 0x3FFFu; }
  // Statistics default to the process-wide instance; tests hand in their own.
  void setStatistics(VuRunStatistics* statistics) { stats = statistics; }

  // The interpreter, the operations and the pipelines work on these directly.
  uint8_t unitNumber = 0;
  alignas(16) Vu1State state{};
  VuDecodeCache decodeCache;
  VuPipelineState pipes;
  VuKickState kick;
  uint64_t cycle = 0;
  uint32_t upperWord = 0;  // the upper instruction being executed

  // The integer result of the previous pair, as a branch in this pair sees it.
  int32_t branchBackupValue = 0;
  uint8_t branchBackupReg = 0;
  bool branchBackupValid = false;

  // Set by the current run.
  uint8_t* data = nullptr;
  uint32_t dataSize = 0;
  const VuHostLink* link = nullptr;

  bool halted = false;
  bool pendingDStop = false;
  bool pendingTStop = false;
  // Raised by a VU1 start until the interpreter first runs: the pipelines are
  // reset only when interpretation is actually needed.
  bool deferredReset = false;
  VuRunStatistics* stats = &VuRunStatistics::instance();

 private:
  void printCutoffReport(const uint8_t* code, uint32_t codeSize, uint32_t startPc) const;
};
