#pragma once
// Decoding of VU instruction pairs into what the timing model needs: the
// registers each half reads and writes, its unit class and latency, and the
// conflicts between the two halves of one pair.

#include <cstdint>
#include <vector>

enum class VuUnitClass : uint8_t {
  None = 0,
  Fmac = 1,
  LoadStore = 2,
  Fdiv = 3,
  Efu = 4,
  Integer = 5,
  Branch = 6,
  Xgkick = 7,
};

struct VuVfAccess {
  uint8_t reg = 0;
  uint8_t mask = 0;  // x = 8, y = 4, z = 2, w = 1
};

struct VuDecodedOp {
  VuVfAccess vfRead[2];
  uint8_t vfReadCount = 0;
  VuVfAccess vfWrite;  // mask 0: no vector register written
  uint16_t viRead = 0;
  uint16_t viWrite = 0;
  uint8_t accRead = 0;
  uint8_t accWrite = 0;
  uint8_t latency = 0;
  VuUnitClass unitClass = VuUnitClass::None;
  bool incrementLatency1 = false;  // LQI, LQD, SQI, SQD: the vi increment is ready after 1 cycle
  bool waitQ = false;
  bool waitP = false;
  bool branchBackup = false;  // a branch in the next pair sees the old integer value
  bool illegal = false;
};

inline constexpr uint8_t kVuNoRegister = 0xFF;

struct VuDecodedPair {
  uint32_t lower = 0;
  uint32_t upper = 0;
  VuDecodedOp upperOp;
  VuDecodedOp lowerOp;
  bool iBit = false;
  bool eBit = false;
  bool mBit = false;
  bool dBit = false;
  bool tBit = false;
  uint8_t oldValueReg = kVuNoRegister;  // upper's destination, read or written by the lower
  uint8_t discardReg = kVuNoRegister;   // upper's destination, also written by the lower
};

VuDecodedOp vuDecodeUpper(uint32_t word);
VuDecodedOp vuDecodeLower(uint8_t unitNumber, uint32_t word);
// Decodes the pair at byte address pc; the caller guarantees pc + 8 <= code size.
VuDecodedPair vuDecodePair(uint8_t unitNumber, const uint8_t* code, uint32_t pc);
VuDecodedPair vuDecodeWords(uint8_t unitNumber, uint32_t lower, uint32_t upper);

// Pre-decoded micro memory, keyed by what it was built from.
class VuDecodeCache {
 public:
  static constexpr uint32_t kPairs = 2048;

  VuDecodeCache();
  void clear();
  bool matches(const uint8_t* code, const void* memory, uint32_t codeSize, uint64_t version) const {
    return valid_ && code == code_ && memory == memory_ && codeSize == codeSize_ && version == version_;
  }
  void rebuild(uint8_t unitNumber, const uint8_t* code, uint32_t codeSize, const void* memory, uint64_t version);
  const VuDecodedPair& pair(uint32_t index) const { return pairs_[index]; }
  uint32_t pairCount() const { return pairCount_; }
  bool valid() const { return valid_; }

 private:
  std::vector<VuDecodedPair> pairs_;
  const uint8_t* code_ = nullptr;
  const void* memory_ = nullptr;
  uint32_t codeSize_ = 0;
  uint32_t pairCount_ = 0;
  uint64_t version_ = 0;
  bool valid_ = false;
};
