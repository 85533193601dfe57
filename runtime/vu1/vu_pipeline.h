#pragma once
// The VU timing model: every result is queued with the cycle at which the
// hardware would make it visible, and instructions issue only when what they
// read is ready.

#include <cstdint>

class VuUnit;
struct VuDecodedPair;

inline constexpr uint64_t kVuNever = ~uint64_t{0};

struct VuFlagRecord {
  uint64_t ready = 0;
  uint64_t issue = 0;
  uint32_t clip = 0;
  uint16_t mac = 0;
  uint16_t sticky = 0;       // FSSET value, already masked with 0xFC0
  uint8_t statusNibble = 0;  // Z = 1, S = 2, U = 4, O = 8
  uint8_t extraSticky = 0;
  bool updateMac = false;
  bool updateStatus = false;
  bool setSticky = false;
  bool updateClip = false;
};

struct VuFdivRecord {
  uint64_t ready = 0;
  float q = 0.0f;
  uint8_t flags = 0;  // I = 16, D = 32
  bool busy = false;
};

struct VuEfuRecord {
  uint64_t ready = 0;
  float p = 0.0f;
};

struct VuStoreRecord {
  uint64_t ready = 0;
  uint32_t address = 0;
  uint8_t mask = 0;
  uint8_t bytes[16] = {};
};

struct VuVfWriteRecord {
  uint64_t ready = 0;
  uint64_t sequence = 0;
  uint8_t reg = 0;
  uint8_t mask = 0;
  uint8_t bytes[16] = {};
};

struct VuViWriteRecord {
  uint64_t ready = 0;
  uint64_t sequence = 0;
  uint8_t reg = 0;
  uint16_t value = 0;
};

struct VuAccWriteRecord {
  uint64_t ready = 0;
  uint64_t sequence = 0;
  uint8_t mask = 0;
  uint8_t bytes[16] = {};
};

// Records, ready cycles and last writers of one unit. Busy records are the set
// bits of the busy masks.
struct VuPipelineState {
  static constexpr int kFlagRecords = 8;
  static constexpr int kEfuRecords = 2;
  static constexpr int kStores = 8;
  static constexpr int kVfWrites = 16;
  static constexpr int kViWrites = 8;
  static constexpr int kAccWrites = 8;

  VuFlagRecord flags[kFlagRecords];
  VuFdivRecord fdiv;
  VuEfuRecord efu[kEfuRecords];
  VuStoreRecord stores[kStores];
  VuVfWriteRecord vfWrites[kVfWrites];
  VuViWriteRecord viWrites[kViWrites];
  VuAccWriteRecord accWrites[kAccWrites];
  uint32_t flagBusy = 0;
  uint32_t efuBusy = 0;
  uint32_t storeBusy = 0;
  uint32_t vfBusy = 0;
  uint32_t viBusy = 0;
  uint32_t accBusy = 0;

  uint64_t vfReady[32][4] = {};
  uint64_t viReady[16] = {};
  uint64_t accReady[4] = {};
  uint64_t vfLastWriter[32][4] = {};
  uint64_t viLastWriter[16] = {};
  uint64_t accLastWriter[4] = {};
  uint64_t writeSequence = 0;
  uint64_t efuBusyUntil = 0;
  // Earliest ready cycle among busy records: retirement returns at once before it.
  uint64_t earliestDue = 0;
  uint32_t pendingClip = 0;

  bool anyRecordBusy() const {
    return (flagBusy | efuBusy | storeBusy | vfBusy | viBusy | accBusy) != 0 || fdiv.busy;
  }
};

// Report codes of full record tables (printed in place of the instruction word).
enum VuOverflowCode : int32_t {
  kVuOverflowMacStatus = -1,
  kVuOverflowSticky = -2,
  kVuOverflowClip = -3,
  kVuOverflowStore = -4,
  kVuOverflowKick = -5,
  kVuOverflowSetClip = -6,
  kVuOverflowEfu = -7,
  kVuOverflowVfWrite = -9,
  kVuOverflowViWrite = -10,
  kVuOverflowAccWrite = -11,
};

uint64_t vuIssueCycle(const VuUnit& unit, const VuDecodedPair& pair);
void vuMarkReady(VuUnit& unit, const VuDecodedPair& pair, uint64_t issueCycle);
void vuRetirePending(VuUnit& unit);
bool vuPipelinesBusy(const VuUnit& unit);
void vuPipelineReset(VuUnit& unit);

// nibbles[lane] for x, y, z, w.
void vuQueueMacStatus(VuUnit& unit, const uint8_t nibbles[4], uint8_t mask, uint8_t extraSticky);
void vuQueueClip(VuUnit& unit, uint32_t judgement);
void vuSetClip(VuUnit& unit, uint32_t value);
void vuSetStickyStatus(VuUnit& unit, uint32_t value);
void vuQueueDivResult(VuUnit& unit, float value, int latency, uint8_t flags);
void vuQueueEfuResult(VuUnit& unit, float value, int latency);
void vuQueueStore(VuUnit& unit, uint32_t address, const uint8_t bytes[16], uint8_t mask);
void vuQueueVfWrite(VuUnit& unit, uint32_t reg, uint8_t mask, const uint8_t bytes[16], int latency);
void vuQueueViWrite(VuUnit& unit, uint32_t reg, uint16_t value, int latency);
void vuQueueAccWrite(VuUnit& unit, uint8_t mask, const uint8_t bytes[16]);

// The same records due at a given cycle, for what a native program that
// stopped early leaves in flight.
void vuInsertVfWrite(VuUnit& unit, uint32_t reg, uint8_t mask, const uint8_t bytes[16], uint64_t ready);
void vuInsertViWrite(VuUnit& unit, uint32_t reg, uint16_t value, uint64_t ready);
void vuInsertAccWrite(VuUnit& unit, uint8_t mask, const uint8_t bytes[16], uint64_t ready);
void vuInsertFlagRecord(VuUnit& unit, const VuFlagRecord& record);
void vuInsertEfuResult(VuUnit& unit, float value, uint64_t ready);
