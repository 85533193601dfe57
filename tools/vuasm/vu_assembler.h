#pragma once
// A VU microcode assembler. One source line holds one instruction pair:
//
//   label:  upper[.dest][flags] operands | lower[.dest] operands   ; comment
//
// e.g. "mulax.xyzw acc, vf1, vf5x | lq.xyz vf2, 1(vi3)" or "nop[e] | nop".
// Flags are any of e, m, d, t in brackets after the upper mnemonic; a lower
// "loi <float or 0xbits>" sets the I bit and stores the value in the lower
// word. A missing lower half is a lower NOP. Registers may be written with a
// leading '$' and in any case. Branch targets are labels or raw offsets.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vuasm {

inline constexpr uint32_t kImageSize = 16384;

struct AssembleResult {
  std::vector<uint8_t> image = std::vector<uint8_t>(kImageSize);  // lower word first, then upper
  uint32_t size = 0;                                              // bytes used from address 0
  std::map<std::string, uint32_t> labels;                         // byte addresses
  std::vector<std::string> errors;                                // "name:line: message"
  bool ok() const { return errors.empty(); }
};

AssembleResult assemble(std::string_view source, std::string_view sourceName = "<input>");

// The pair at a byte address of an image: {lower, upper}.
struct PairWords {
  uint32_t lower;
  uint32_t upper;
};
PairWords pairAt(const std::vector<uint8_t>& image, uint32_t address);

}  // namespace vuasm
