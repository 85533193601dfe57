/*
 * Moves strings and bytes between host objects and guest memory under two addressing rules. The
 * masked calls fold an address into RDRAM and stop at its end, while the checked call asks
 * guestSpan about each byte.
 */
#include "handler_abi.h"

#include <algorithm>
#include <cstring>

#include "guest_pointer.h"
#include "ps2_memory.h"

namespace ps2_stubs {

std::string readMaskedRdramString(const uint8_t* rdram, uint32_t address, size_t maxBytes) {
  std::string text;
  if (!rdram) return text;
  // The mask works because the RDRAM size is a power of two: 0x80100000 becomes offset 0x100000.
  const uint32_t offset = address & (ps2_map::kRdramSize - 1);
  const size_t available = std::min<size_t>(maxBytes, ps2_map::kRdramSize - offset);
  const uint8_t* begin = rdram + offset;
  const void* nul = std::memchr(begin, 0, available);
  const size_t length = nul ? static_cast<const uint8_t*>(nul) - begin : available;
  text.assign(reinterpret_cast<const char*>(begin), length);
  return text;
}

std::string readCheckedGuestString(const uint8_t* rdram, uint32_t address, size_t maxBytes) {
  std::string text;
  for (size_t i = 0; i < maxBytes; ++i) {
    // Spans of one byte let the string keep what precedes an unreadable address, where one long
    // span could fail as a whole.
    const uint8_t* p = guestSpan(rdram, address + static_cast<uint32_t>(i), 1);
    if (!p || *p == 0) break;
    text.push_back(static_cast<char>(*p));
  }
  return text;
}

size_t writeMaskedRdramBytes(uint8_t* rdram, uint32_t address, const void* bytes, size_t count) {
  if (!rdram) return 0;
  const uint32_t offset = address & (ps2_map::kRdramSize - 1);
  // Nothing wraps to the start: 32 bytes at offset 0x1FFFFF0 are cut to 16.
  const size_t n = std::min<size_t>(count, ps2_map::kRdramSize - offset);
  std::memcpy(rdram + offset, bytes, n);
  return n;
}

}  // namespace ps2_stubs
