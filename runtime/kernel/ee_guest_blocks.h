// Where the kernel's guest-memory blocks (thread, semaphore and event-flag
// parameter and status blocks, wait result words) may lie: 4-byte aligned and
// wholly inside RDRAM (physical 0..0x1FFFFFF, also through 0x20000000 to
// 0x3FFFFFFF and KSEG0/KSEG1) or the 16 KiB scratchpad (0x70000000, also with
// bit 31 set). Anything else is refused and nothing is touched.
//
// The same two regions, without the alignment rule, answer the syscalls that
// take a plain guest address (memory copy and search, the OSD words, the
// syscall vector): a device or unmapped address resolves to nothing, never to
// RDRAM offset 0, and every range is cut at the end of its region.
#pragma once

#include <cstdint>
#include <cstring>

// The host bytes of a block of `size` bytes at `address`, or null when the
// block is not acceptable (or its region is not present). Parameter blocks
// must also be non-zero; that check belongs to their callers.
uint8_t* resolveKernelBlock(uint8_t* rdram, uint8_t* scratchpad, uint32_t address, uint32_t size);

// As resolveKernelBlock without the alignment rule: `size` bytes from
// `address` wholly inside one region.
uint8_t* resolveKernelRange(uint8_t* rdram, uint8_t* scratchpad, uint32_t address, uint32_t size);

// A guest address with the bytes left from it to the end of its region.
struct GuestRegionSpan {
  uint8_t* bytes = nullptr;  // null: the address is in neither region
  uint32_t remaining = 0;
};
GuestRegionSpan resolveGuestRegion(uint8_t* rdram, uint8_t* scratchpad, uint32_t address);

// Little-endian words of a resolved block, at any byte offset.
inline uint32_t readWord(const uint8_t* block, uint32_t offset) {
  uint32_t v;
  std::memcpy(&v, block + offset, 4);
  return v;
}

inline void writeWord(uint8_t* block, uint32_t offset, uint32_t value) { std::memcpy(block + offset, &value, 4); }
