/*
 * Reads and writes guest memory for native handlers by turning guest addresses into host blocks.
 * The span check decides whether an address has a host location, and the region arithmetic tells
 * how many bytes follow it, so strings and buffers move one block at a time. Bytes without a
 * location go through the runtime's memory object, whose exceptions end here as a plain failure.
 * Two further functions turn host pointers back into guest addresses, and the masked pair skips
 * the region rules and works on RDRAM alone.
 */
#include "guest_memory_access.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <sstream>

#include "guest_pointer.h"
#include "ps2_memory.h"
#include "ps2_runtime.h"

namespace {

constexpr uint64_t kLastAddress = 0xFFFFFFFFull;

bool readThroughMemory(PS2Runtime* runtime, uint32_t address, uint8_t& value) {
  if (!runtime) return false;
  // A guest access may throw; catching everything here keeps the accessors free of exceptions for
  // their callers.
  try {
    value = runtime->memory().read8(address);
    return true;
  } catch (...) {
    return false;
  }
}

bool writeAllThroughMemory(PS2Runtime* runtime, uint32_t address, const uint8_t* bytes, size_t length) {
  if (!runtime) return false;
  try {
    for (size_t i = 0; i < length; ++i) {
      // The sum is made in 64 bits, so running off the top of the address space is seen instead of
      // wrapping to address 0.
      if (address + uint64_t(i) > kLastAddress) return false;
      runtime->memory().write8(address + static_cast<uint32_t>(i), bytes[i]);
    }
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

uint8_t* guestHostLocation(uint8_t* rdram, uint32_t address) { return guestSpan(rdram, address, 1); }

uint32_t guestRegionRemaining(uint32_t address) {
  if (ps2_map::isScratchpadWindow(address)) return ps2_map::kScratchpadSize - ps2_map::scratchpadOffset(address);
  // Only KUSEG below 0x40000000 and the KSEG0 and KSEG1 segments fold onto physical memory; other
  // addresses have no region here.
  const bool folds = address < 0x40000000u || (address >= 0x80000000u && address < 0xC0000000u);
  if (!folds) return 0;
  // Dropping the segment bits gives the physical address: 0x21FFFFF0 becomes 0x01FFFFF0, which
  // leaves 16 bytes of RDRAM.
  const uint32_t physical = address < 0x20000000u ? address : (address & 0x1FFFFFFFu);
  return physical < ps2_map::kRdramSize ? ps2_map::kRdramSize - physical : 0;
}

GuestRun guestRun(uint8_t* rdram, uint32_t address) {
  uint8_t* p = guestHostLocation(rdram, address);
  if (!p) return {};
  return {p, guestRegionRemaining(address)};
}

bool readGuestByte(uint8_t* rdram, PS2Runtime* runtime, uint32_t address, uint8_t& value) {
  if (const uint8_t* p = guestHostLocation(rdram, address)) {
    value = *p;
    return true;
  }
  return readThroughMemory(runtime, address, value);
}

std::string readGuestString(uint8_t* rdram, PS2Runtime* runtime, uint32_t address, size_t maxLength) {
  std::string text;
  if (address == 0 || maxLength == 0) return text;
  text.reserve(std::min<size_t>(maxLength, 128));
  for (size_t i = 0; i < maxLength; ++i) {
    if (address + uint64_t(i) > kLastAddress) break;
    const uint32_t a = address + static_cast<uint32_t>(i);
    // Inside a region the rest of the string is one host block: scan it there.
    if (const GuestRun run = guestRun(rdram, a); run.data) {
      // Three bounds apply: the end of the region, what is left of maxLength, and the top of the
      // address space. At 0xFFFFFFFF the last one is 1.
      const size_t limit = std::min<size_t>({run.size, maxLength - i, size_t(kLastAddress - a + 1)});
      const void* nul = std::memchr(run.data, 0, limit);
      const size_t n = nul ? static_cast<const uint8_t*>(nul) - run.data : limit;
      text.append(reinterpret_cast<const char*>(run.data), n);
      if (nul) break;
      // The loop's own increment adds the last byte: after 100 bytes from i = 0, i is set to 99
      // and the next round starts at 100, where the address is mapped afresh.
      i += n - 1;
      continue;
    }
    uint8_t byte = 0;
    if (!readThroughMemory(runtime, a, byte) || byte == 0) break;
    text.push_back(static_cast<char>(byte));
  }
  return text;
}

bool readGuestWord32(uint8_t* rdram, PS2Runtime* runtime, uint32_t address, uint32_t& value) {
  if (const uint8_t* p = guestSpan(rdram, address, 4)) {
    // Building the word from bytes needs no alignment and no particular host byte order: 78 56 34
    // 12 gives 0x12345678.
    value = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return true;
  }
  if (!runtime) return false;
  // The word grows in a local, so a failure at a later byte leaves the caller's value untouched.
  uint32_t word = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    uint8_t byte = 0;
    if (!readThroughMemory(runtime, address + i, byte)) return false;
    word |= uint32_t(byte) << (8 * i);
  }
  value = word;
  return true;
}

bool writeGuestBytes(uint8_t* rdram, PS2Runtime* runtime, uint32_t address, const void* bytes, size_t length) {
  if (!bytes || length == 0) return true;
  const uint8_t* src = static_cast<const uint8_t*>(bytes);
  size_t done = 0;
  while (done < length) {
    if (address + uint64_t(done) > kLastAddress) return false;
    const uint32_t a = address + static_cast<uint32_t>(done);
    const GuestRun run = guestRun(rdram, a);
    // The slow path starts again at the first byte, not at the one that failed to map. Bytes
    // copied in earlier rounds stay written even when this returns false.
    if (!run.data) return writeAllThroughMemory(runtime, address, src, length);
    const size_t n = std::min<size_t>({run.size, length - done, size_t(kLastAddress - a + 1)});
    std::memcpy(run.data, src + done, n);
    done += n;
  }
  return true;
}

uint32_t hostPtrToPs2Addr(const uint8_t* rdram, const void* pointer) {
  if (!pointer) return 0;
  const auto p = reinterpret_cast<uintptr_t>(pointer);
  const auto base = reinterpret_cast<uintptr_t>(rdram);
  // The lower bound is tested first, since the unsigned difference would wrap for a pointer below
  // the base.
  if (rdram && p >= base && p - base < ps2_map::kRdramSize) return static_cast<uint32_t>(p - base);
  std::ostringstream line;
  line << "Warning: hostPtrToPs2Addr failed - host pointer " << pointer << " is outside rdram range ["
       << static_cast<const void*>(rdram) << ", " << reinterpret_cast<const void*>(base + ps2_map::kRdramSize)
       << ")\n";
  std::cerr << line.str() << std::flush;
  return 0;
}

uint32_t guestAddressOfHostLocation(const uint8_t* rdram, const void* pointer) {
  const auto p = reinterpret_cast<uintptr_t>(pointer);
  const auto spr = reinterpret_cast<uintptr_t>(scratchpadBase);
  // The scratchpad is tried first because hostPtrToPs2Addr would answer such a pointer with a
  // warning and 0.
  if (pointer && scratchpadBase && p >= spr && p - spr < ps2_map::kScratchpadSize)
    return ps2_map::kScratchpadWindow + static_cast<uint32_t>(p - spr);
  return hostPtrToPs2Addr(rdram, pointer);
}

std::string readMaskedRdramString(const uint8_t* rdram, uint32_t address, size_t maxBytes) {
  std::string text;
  if (!rdram) return text;
  // The mask works as a remainder because the RDRAM size is a power of two: 0x81FFFFFC gives
  // offset 0x1FFFFFC, with 4 bytes left before the end.
  const uint32_t offset = address & (ps2_map::kRdramSize - 1);
  const size_t available = std::min<size_t>(maxBytes, ps2_map::kRdramSize - offset);
  const uint8_t* begin = rdram + offset;
  const void* nul = std::memchr(begin, 0, available);
  const size_t length = nul ? static_cast<const uint8_t*>(nul) - begin : available;
  text.assign(reinterpret_cast<const char*>(begin), length);
  return text;
}

size_t writeMaskedRdramBytes(uint8_t* rdram, uint32_t address, const void* bytes, size_t count) {
  if (!rdram) return 0;
  const uint32_t offset = address & (ps2_map::kRdramSize - 1);
  // A write of 10 bytes that starts 4 bytes before the end of RDRAM copies 4 and returns 4.
  const size_t n = std::min<size_t>(count, ps2_map::kRdramSize - offset);
  std::memcpy(rdram + offset, bytes, n);
  return n;
}
