/*
 * Translates guest addresses into host pointers and refuses whatever does not fit.
 * resolveGuestRegion picks the scratchpad or RDRAM and measures the bytes left, resolveKernelRange
 * checks a size against them, and resolveKernelBlock adds the alignment rule.
 */
#include "ee_guest_blocks.h"

#include "ps2_memory.h"

namespace {

constexpr uint32_t kRdramMask = 0x1FFFFFFFu;

bool isRdramWindow(uint32_t address) {
  return address < 0x40000000u || (address >= 0x80000000u && address < 0xC0000000u);
}

}  // namespace

GuestRegionSpan resolveGuestRegion(uint8_t* rdram, uint8_t* scratchpad, uint32_t address) {
  if (ps2_map::isScratchpadWindow(address)) {
    if (scratchpad == nullptr) return {};
    const uint32_t offset = ps2_map::scratchpadOffset(address);
    return {scratchpad + offset, ps2_map::kScratchpadSize - offset};
  }
  // Checked before masking, which would otherwise fold 0x40000000 onto physical 0. An accepted
  // 0x80100000 becomes 0x00100000.
  if (!isRdramWindow(address) || rdram == nullptr) return {};
  const uint32_t physical = address & kRdramMask;
  if (physical >= ps2_map::kRdramSize) return {};
  return {rdram + physical, ps2_map::kRdramSize - physical};
}

uint8_t* resolveKernelRange(uint8_t* rdram, uint8_t* scratchpad, uint32_t address, uint32_t size) {
  const GuestRegionSpan span = resolveGuestRegion(rdram, scratchpad, address);
  // Comparing with the bytes left avoids address + size, which could wrap.
  if (span.bytes == nullptr || size > span.remaining) return nullptr;
  return span.bytes;
}

uint8_t* resolveKernelBlock(uint8_t* rdram, uint8_t* scratchpad, uint32_t address, uint32_t size) {
  if ((address & 3u) != 0) return nullptr;
  return resolveKernelRange(rdram, scratchpad, address, size);
}
