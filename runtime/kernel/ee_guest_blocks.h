// Where the kernel's guest-memory blocks (thread, semaphore and event-flag
// parameter and status blocks, wait result words) may lie: 4-byte aligned and
// wholly inside RDRAM (physical 0..0x1FFFFFF, also through 0x20000000 to
// 0x3FFFFFFF and KSEG0/KSEG1) or the 16 KiB scratchpad (0x70000000, also with
// bit 31 set). Anything else is refused and nothing is touched.
#pragma once

#include <cstdint>

// The host bytes of a block of `size` bytes at `address`, or null when the
// block is not acceptable (or its region is not present). Parameter blocks
// must also be non-zero; that check belongs to their callers.
uint8_t* resolveKernelBlock(uint8_t* rdram, uint8_t* scratchpad, uint32_t address, uint32_t size);
