// The DMA tag word and the channel register blocks as the DMA controller
// reads them.
#pragma once

#include <cstdint>

// The first 64-bit word of a tag quadword.
struct DmaTag {
  // A low half of 0x70000002 reads as qwc 2, upper 0x7000, id 7 and irq false.
  uint64_t word = 0;

  uint32_t qwc() const { return uint32_t(word & 0xFFFFu); }
  // Bits 16 to 31, so the id and irq bits are part of this value too.
  uint32_t upper() const { return uint32_t(word >> 16) & 0xFFFFu; }  // goes into CHCR.TAG
  uint32_t id() const { return uint32_t(word >> 28) & 7u; }
  bool irq() const { return (word >> 31) & 1u; }
  // Bit 63, the tag's scratchpad flag, is masked off; a caller that needs it must look at word.
  uint32_t addr() const { return uint32_t(word >> 32) & 0x7FFFFFFFu; }
};

namespace dma_tag_id {
inline constexpr uint32_t kRefe = 0;
inline constexpr uint32_t kCnt = 1;
inline constexpr uint32_t kNext = 2;
inline constexpr uint32_t kRef = 3;
inline constexpr uint32_t kRefs = 4;
inline constexpr uint32_t kCall = 5;
inline constexpr uint32_t kRet = 6;
inline constexpr uint32_t kEnd = 7;
}  // namespace dma_tag_id

namespace dma_channel {
inline constexpr uint32_t kVif0 = 0x10008000u;
inline constexpr uint32_t kVif1 = 0x10009000u;
inline constexpr uint32_t kGif = 0x1000A000u;
inline constexpr uint32_t kIpuFrom = 0x1000B000u;
inline constexpr uint32_t kIpuTo = 0x1000B400u;
inline constexpr uint32_t kSif0 = 0x1000C000u;
inline constexpr uint32_t kSif1 = 0x1000C400u;
inline constexpr uint32_t kSif2 = 0x1000C800u;
inline constexpr uint32_t kFromSpr = 0x1000D000u;
inline constexpr uint32_t kToSpr = 0x1000D400u;
// The position is the channel number: kBases[5] is kSif0. Lookups go both ways through this order,
// so reordering it would renumber the channels.
inline constexpr uint32_t kBases[10] = {kVif0, kVif1,    kGif,  kIpuFrom, kIpuTo,
                                        kSif0, kSif1, kSif2, kFromSpr, kToSpr};

// Offsets to add to a channel base. Because kChcr is 0, an access to the bare base reaches CHCR.
inline constexpr uint32_t kChcr = 0x00;
inline constexpr uint32_t kMadr = 0x10;
inline constexpr uint32_t kQwc = 0x20;
inline constexpr uint32_t kTadr = 0x30;
inline constexpr uint32_t kAsr0 = 0x40;
inline constexpr uint32_t kAsr1 = 0x50;
inline constexpr uint32_t kSadr = 0x80;

// Full addresses shared by the whole controller, not offsets from a channel base.
inline constexpr uint32_t kDCtrl = 0x1000E000u;
inline constexpr uint32_t kDStat = 0x1000E010u;
inline constexpr uint32_t kDPcr = 0x1000E020u;
inline constexpr uint32_t kDSqwc = 0x1000E030u;
inline constexpr uint32_t kDRbsr = 0x1000E040u;
inline constexpr uint32_t kDRbor = 0x1000E050u;
inline constexpr uint32_t kDStadr = 0x1000E060u;

// The start bit of CHCR.
inline constexpr uint32_t kStr = 0x100u;
}  // namespace dma_channel
