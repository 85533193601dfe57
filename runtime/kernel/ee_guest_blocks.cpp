#include "ee_guest_blocks.h"

#include "ps2_memory.h"

namespace {

constexpr uint32_t kRdramMask = 0x1FFFFFFFu;

bool fits(uint32_t offset, uint32_t size, uint32_t regionSize) {
  return size <= regionSize && offset <= regionSize - size;
}

}  // namespace

uint8_t* resolveKernelBlock(uint8_t* rdram, uint8_t* scratchpad, uint32_t address, uint32_t size) {
  if ((address & 3u) != 0) return nullptr;
  if (ps2_map::isScratchpadWindow(address)) {
    const uint32_t offset = ps2_map::scratchpadOffset(address);
    if (scratchpad == nullptr || !fits(offset, size, ps2_map::kScratchpadSize)) return nullptr;
    return scratchpad + offset;
  }
  const bool rdramWindow = address < 0x40000000u || (address >= 0x80000000u && address < 0xC0000000u);
  if (!rdramWindow || rdram == nullptr) return nullptr;
  const uint32_t physical = address & kRdramMask;
  if (!fits(physical, size, ps2_map::kRdramSize)) return nullptr;
  return rdram + physical;
}
