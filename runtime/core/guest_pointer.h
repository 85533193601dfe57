// Host pointers for guest addresses, as native handlers need them.
#pragma once

#include <cstdint>

// The current scratchpad block (null while there is none), so that handlers
// reach it with only the RDRAM base in hand. Written by PS2Memory during
// set-up and release only.
extern uint8_t* scratchpadBase;

// The long-standing handler rule: scratchpad addresses go to the scratchpad,
// KUSEG, the 0x20000000 mirror and KSEG0/KSEG1 fold into RDRAM, and every
// other address becomes RDRAM offset 0. Device addresses therefore land inside
// RDRAM and nothing bounds a length. Use guestSpan wherever a length is known.
uint8_t* guestPointer(uint8_t* rdram, uint32_t address);

// The checked form: a host pointer to `length` bytes of guest memory that lie
// wholly inside RDRAM or wholly inside the scratchpad, or null. A device or
// unmapped address, or a range that runs past the end of its block, is a
// failure rather than RDRAM offset 0.
uint8_t* guestSpan(uint8_t* rdram, uint32_t address, uint32_t length);
inline const uint8_t* guestSpan(const uint8_t* rdram, uint32_t address, uint32_t length) {
  return guestSpan(const_cast<uint8_t*>(rdram), address, length);
}
