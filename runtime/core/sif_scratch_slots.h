// The EE scratch area the SIF side hands blocks out of: 1024 packet slots of
// 64 bytes at 0x01F00000 and 512 server slots of 128 bytes at 0x01F10000,
// each kind taken in turn and reused after a full round. The IOP host
// adapter's scratch blocks and the RPC bind's synthetic server records share
// these counters, which belong to the RPC state: its first initialisation
// resets them. The process keeps one pair; tests can make fresh ones.
//
// Advanced by the game thread only; the counters are atomics so that the
// debugger may read them from its own thread.
#pragma once

#include <atomic>
#include <cstdint>

class SifScratchSlots {
 public:
  static constexpr uint32_t kPacketBase = 0x01F00000u;
  static constexpr uint32_t kPacketBytes = 64;
  static constexpr uint32_t kPacketSlots = 1024;
  static constexpr uint32_t kServerBase = 0x01F10000u;
  static constexpr uint32_t kServerBytes = 128;
  static constexpr uint32_t kServerSlots = 512;

  static SifScratchSlots& instance();

  // Kind 1 a packet slot, any other kind a server slot: the next one,
  // zeroed in `rdram`; 0 without RDRAM (the counter is not advanced then).
  uint32_t take(uint8_t* rdram, int32_t kind);
  void reset();

  uint32_t packetIndex() const { return packetIndex_.load(std::memory_order_relaxed); }
  uint32_t serverIndex() const { return serverIndex_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint32_t> packetIndex_{0};
  std::atomic<uint32_t> serverIndex_{0};
};
