/*
 * Gives the SIF calls checked access to guest memory: fixed-size records as one span, and longer
 * runs byte by byte. The byte loops translate each address separately and stop at the first
 * unmapped one, returning how many bytes were done. Copy and zero lengths are first cut to
 * kClampedCopyLimit, with a limited number of warnings for each kind.
 */
#include "sif_guest_records.h"

#include <atomic>
#include <cstdio>

#include "guest_memory_access.h"
#include "guest_pointer.h"

namespace ps2_syscalls {
namespace {

constexpr uint32_t kWarningLimit = 8;

std::atomic<uint32_t>& copyCutWarnings() {
  static std::atomic<uint32_t> count{0};
  return count;
}

std::atomic<uint32_t>& zeroCutWarnings() {
  static std::atomic<uint32_t> count{0};
  return count;
}

bool takeWarning(std::atomic<uint32_t>& counter) {
  // fetch_add returns the count before the increment, so the calls that see 0 to 7 are let
  // through, eight in all until restartClampWarnings.
  return counter.fetch_add(1, std::memory_order_relaxed) < kWarningLimit;
}

uint32_t cutCount(uint32_t count) { return count > kClampedCopyLimit ? kClampedCopyLimit : count; }

}  // namespace

// A null rdram gives an empty record, so callers must test the record before reading or writing
// its words.
GuestRecord::GuestRecord(uint8_t* rdram, uint32_t address, uint32_t size)
    : bytes_(rdram != nullptr ? guestSpan(rdram, address, size) : nullptr), address_(address) {}

uint32_t guestWordOrZero(uint8_t* rdram, uint32_t address) {
  GuestRecord word(rdram, address, 4);
  return word ? word.word(0) : 0;
}

void restartClampWarnings() {
  copyCutWarnings().store(0, std::memory_order_relaxed);
  zeroCutWarnings().store(0, std::memory_order_relaxed);
}

void warnClampedCopy(uint32_t requested, uint32_t cut, uint32_t destination, uint32_t source) {
  if (!takeWarning(copyCutWarnings())) return;
  std::fprintf(stderr, "[SifCallRpc] clamping copy size from %u to %u bytes (dst=0x%x src=0x%x)\n", requested, cut,
               destination, source);
}

uint32_t guestCopyClamped(uint8_t* rdram, uint32_t destination, uint32_t source, uint32_t count) {
  if (rdram == nullptr || count == 0) return 0;
  const uint32_t cut = cutCount(count);
  if (cut != count) warnClampedCopy(count, cut, destination, source);
  // Bytes are copied upward, one at a time, so with destination = source + 1 the first byte
  // repeats through the whole range.
  for (uint32_t i = 0; i < cut; ++i) {
    const uint8_t* from = guestHostLocation(rdram, source + i);
    uint8_t* to = guestHostLocation(rdram, destination + i);
    if (from == nullptr || to == nullptr) return i;
    *to = *from;
  }
  return cut;
}

uint32_t guestZeroClamped(uint8_t* rdram, uint32_t destination, uint32_t count) {
  if (rdram == nullptr || count == 0) return 0;
  const uint32_t cut = cutCount(count);
  if (cut != count && takeWarning(zeroCutWarnings())) {
    std::fprintf(stderr, "[SifCallRpc] clamping zero size from %u to %u bytes (dst=0x%x)\n", count, cut,
                 destination);
  }
  for (uint32_t i = 0; i < cut; ++i) {
    uint8_t* to = guestHostLocation(rdram, destination + i);
    if (to == nullptr) return i;
    *to = 0;
  }
  return cut;
}

// Applies no limit of its own: out must hold count bytes, and those past the returned length are
// left unwritten.
uint32_t readGuestBytesUntilUnmapped(uint8_t* rdram, uint32_t address, uint8_t* out, uint32_t count) {
  if (rdram == nullptr) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* from = guestHostLocation(rdram, address + i);
    if (from == nullptr) return i;
    out[i] = *from;
  }
  return count;
}

}  // namespace ps2_syscalls
