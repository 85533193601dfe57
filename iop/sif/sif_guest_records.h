// Guest memory as the SIF handlers reach it. Records (clients, servers,
// queues, result blocks) are used in place where they lie wholly inside
// RDRAM or the scratchpad; a device or unmapped address is no record. Copies
// and fills go a byte at a time, each byte's address resolved on its own, so
// a range may run from RDRAM into a mirror or from the scratchpad onwards;
// they stop at the first byte without a host location and are cut at 1 MiB.
#pragma once

#include <cstdint>
#include <cstring>

namespace ps2_syscalls {

// `size` bytes of guest memory at `address`, resolved once.
class GuestRecord {
 public:
  GuestRecord(uint8_t* rdram, uint32_t address, uint32_t size);

  explicit operator bool() const { return bytes_ != nullptr; }
  uint32_t address() const { return address_; }
  uint32_t word(uint32_t offset) const {
    uint32_t value;
    std::memcpy(&value, bytes_ + offset, 4);
    return value;
  }
  void setWord(uint32_t offset, uint32_t value) { std::memcpy(bytes_ + offset, &value, 4); }
  void zero(uint32_t offset, uint32_t length) { std::memset(bytes_ + offset, 0, length); }
  uint8_t* bytes() { return bytes_; }

 private:
  uint8_t* bytes_ = nullptr;
  uint32_t address_ = 0;
};

// A guest word, 0 when it has no host location (or without RDRAM).
uint32_t guestWordOrZero(uint8_t* rdram, uint32_t address);

// The largest count a clamped copy or fill moves.
inline constexpr uint32_t kClampedCopyLimit = 0x100000;

// Copies count bytes (cut at 1 MiB, the first eight cuts warned about on the
// standard error stream) from guest src to guest dst; nothing without RDRAM.
// Answers the bytes moved.
uint32_t guestCopyClamped(uint8_t* rdram, uint32_t destination, uint32_t source, uint32_t count);
// Zeroes count bytes (cut and warned about the same way, with a counter of
// its own). Answers the bytes zeroed.
uint32_t guestZeroClamped(uint8_t* rdram, uint32_t destination, uint32_t count);
// The warning counters back to their start (the run counts them once; tests
// start afresh).
void restartClampWarnings();
// The copy's warning for a cut (the command layer's extra-data copy shares
// the copy's counter of eight lines).
void warnClampedCopy(uint32_t requested, uint32_t cut, uint32_t destination, uint32_t source);

// Up to `count` bytes from a guest address, stopping at the first byte
// without a host location; answers how many were read.
uint32_t readGuestBytesUntilUnmapped(uint8_t* rdram, uint32_t address, uint8_t* out, uint32_t count);

}  // namespace ps2_syscalls
