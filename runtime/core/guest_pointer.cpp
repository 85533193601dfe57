/*
 * Translates guest addresses to host pointers, trying the scratchpad window first and folding the
 * rest to a physical address. guestPointer masks whatever results into RDRAM, while guestSpan
 * checks the whole length and answers null.
 */
#include "guest_pointer.h"

namespace {

constexpr uint32_t kScratchpadWindow = 0x70000000u;
constexpr uint32_t kScratchpadSize = 0x4000u;
constexpr uint32_t kRdramBytes = 0x2000000u;

bool scratchpadOffset(uint32_t address, uint32_t& offset) {
  // Unsigned wrap lets one comparison test both ends: 0x70000010 gives 0x10, while 0x6FFFFFFF
  // gives 0xFFFFFFFF and fails. Clearing bit 31 first makes 0xF0000010 match too.
  const uint32_t o = (address & 0x7FFFFFFFu) - kScratchpadWindow;
  if (o >= kScratchpadSize) return false;
  offset = o;
  return true;
}

// KUSEG below 0x20000000 stays; the mirror and KSEG0/KSEG1 drop their
// segment bits; false for everything else.
bool foldToPhysical(uint32_t address, uint32_t& physical) {
  if (address < 0x20000000u) {
    physical = address;
    return true;
  }
  if (address < 0x40000000u || (address >= 0x80000000u && address < 0xC0000000u)) {
    physical = address & 0x1FFFFFFFu;
    return true;
  }
  return false;
}

}  // namespace

uint8_t* scratchpadBase = nullptr;

uint8_t* guestPointer(uint8_t* rdram, uint32_t address) {
  if (!rdram) return nullptr;
  uint32_t offset = 0;
  if (scratchpadOffset(address, offset)) return scratchpadBase ? scratchpadBase + offset : nullptr;
  uint32_t physical = 0;
  if (!foldToPhysical(address, physical)) physical = 0;
  return rdram + (physical & 0x1FFFFFFu);
}

uint8_t* guestSpan(uint8_t* rdram, uint32_t address, uint32_t length) {
  if (!rdram) return nullptr;
  uint32_t offset = 0;
  if (scratchpadOffset(address, offset)) {
    if (!scratchpadBase || uint64_t(offset) + length > kScratchpadSize) return nullptr;
    return scratchpadBase + offset;
  }
  uint32_t physical = 0;
  if (!foldToPhysical(address, physical)) return nullptr;
  // The first test also refuses a zero length exactly at the end of RDRAM, which the sum alone
  // would accept.
  if (physical >= kRdramBytes || uint64_t(physical) + length > kRdramBytes) return nullptr;
  return rdram + physical;
}
