#pragma once
// What vu1gen learns from a 16 KiB VU1 code image before it writes a line:
// every pair decoded with the runtime's own decoder (so the generated timing
// reads and writes exactly what the interpreter's does), the code ranges the
// program depends on, the addresses where a run may start, the branch
// targets that need labels, and the pairs the program must stop before
// because it does not reproduce them.
//
// Ranges: the pairs from address 0 to the last pair of code, with runs of
// more than kMaxGapPairs zero pairs between code left out, and one pair past
// each range's last code pair (a delay slot) taken in.
//
// Entries: 0, the pair after every E bit's delay slot (where the next
// program of an image usually starts), the return address of every BAL and
// JALR, and any address given on the command line; each must lie in a range.

#include <cstdint>
#include <string>
#include <vector>

#include "vu_decoder.h"

namespace vu1gen {

inline constexpr uint32_t kImageBytes = 16384;
inline constexpr uint32_t kPairCount = kImageBytes / 8;
inline constexpr uint32_t kPcMask = 0x3FFF;
inline constexpr uint32_t kMaxGapPairs = 32;

struct CodeRange {
  uint32_t start;  // bytes
  uint32_t end;
};

// Why a program stops before a pair every time it reaches it.
enum class StopReason : uint8_t {
  None,
  Illegal,             // an illegal or reserved instruction: the interpreter reports it
  DelaySlotOutside,    // a branch or E bit whose delay slot is not translated
  BranchInDelaySlot,   // a branch or E bit with a branch in its delay slot
  EBitInDelaySlot,     // a branch with an E bit in its delay slot
  BadDelaySlot,        // a branch or E bit whose delay slot stops
};

struct PairInfo {
  VuDecodedPair pair;
  bool inRange = false;
  bool label = false;      // an entry or a static branch target
  bool entry = false;
  StopReason stop = StopReason::None;
};

class CodeImage {
 public:
  // The image must be at most 16 KiB; a shorter one is zero-filled.
  static CodeImage fromBytes(const std::vector<uint8_t>& bytes, const std::vector<uint32_t>& extraEntries,
                             std::vector<std::string>& errors);

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  uint64_t hash() const { return hash_; }
  const std::vector<CodeRange>& ranges() const { return ranges_; }
  const std::vector<uint32_t>& entries() const { return entries_; }
  const PairInfo& pairAt(uint32_t pc) const { return pairs_[(pc & kPcMask) / 8]; }
  bool translated(uint32_t pc) const { return pairAt(pc).inRange; }
  uint32_t lower(uint32_t pc) const;
  uint32_t upper(uint32_t pc) const;

  static bool isBranch(const VuDecodedPair& p) { return p.lowerOp.unitClass == VuUnitClass::Branch; }
  // The static target of a relative branch at pc (B, BAL, IBxx).
  static uint32_t relativeTarget(uint32_t pc, uint32_t lower);
  static bool isRelativeBranch(uint32_t lower);
  static bool isLinkBranch(uint32_t lower);  // BAL, JALR

 private:
  void findRanges();
  void findEntries(const std::vector<uint32_t>& extraEntries, std::vector<std::string>& errors);
  void findStops();

  std::vector<uint8_t> bytes_;
  uint64_t hash_ = 0;
  std::vector<PairInfo> pairs_;
  std::vector<CodeRange> ranges_;
  std::vector<uint32_t> entries_;
};

}  // namespace vu1gen
