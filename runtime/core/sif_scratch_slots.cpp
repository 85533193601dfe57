/*
 * Hands out zeroed blocks of guest memory from two rings, each with a counter that only take
 * advances.
 */
#include "sif_scratch_slots.h"

#include <cstring>

SifScratchSlots& SifScratchSlots::instance() {
  static SifScratchSlots slots;
  return slots;
}

uint32_t SifScratchSlots::take(uint8_t* rdram, int32_t kind) {
  if (rdram == nullptr) return 0;
  uint32_t address = 0;
  uint32_t bytes = 0;
  if (kind == 1) {
    // The counter runs on and only the slot wraps: 1025 gives slot 1, address 0x01F00040. As 1024
    // divides 2^32, the order survives the counter's own overflow.
    address = kPacketBase + kPacketBytes * (packetIndex_.fetch_add(1, std::memory_order_relaxed) % kPacketSlots);
    bytes = kPacketBytes;
  } else {
    address = kServerBase + kServerBytes * (serverIndex_.fetch_add(1, std::memory_order_relaxed) % kServerSlots);
    bytes = kServerBytes;
  }
  std::memset(rdram + address, 0, bytes);
  return address;
}

void SifScratchSlots::reset() {
  packetIndex_.store(0, std::memory_order_relaxed);
  serverIndex_.store(0, std::memory_order_relaxed);
}
