// Guest reads and writes of each width through the memory map.
//
// Each access checks its alignment, then tries the windows in a fixed order:
// the GS privileged registers (by the untranslated address, 32 and 64 bits
// only), the scratchpad window, RDRAM, VU memory, the I/O page; anything else
// reads 0 and drops writes.
#include <cstring>

#include "guest_access_fault.h"
#include "ps2_memory.h"
#include "vif1_worker.h"

using namespace ps2_map;

namespace {

// Copying the bytes avoids a cast to T*, which would break the aliasing rules and need host
// alignment. The bytes keep host order, so the guest's little-endian values come out right on a
// little-endian x86 host.
template <typename T>
T loadFrom(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

template <typename T>
void storeTo(uint8_t* p, const T& v) {
  std::memcpy(p, &v, sizeof(T));
}

// Works for power-of-two widths: 64 bits gives mask 7, so address 0x1004 leaves 4 and throws,
// while 0x1008 passes. The callers run it before they pick a window, so a misaligned access faults
// even where an aligned one would read 0 or be dropped.
void checkAlignment(uint32_t address, unsigned bits, bool write) {
  const uint32_t mask = bits / 8 - 1;
  if (address & mask) throw unalignedAccessFault(bits, write, address);
}

// Returns string literals from a static table, so naming an access costs no allocation on the hot
// path. The name is built before the range check runs, not just on failure. region must be 0 to 2;
// a width other than 16, 32 or 64 takes the 128-bit row.
const char* accessName(unsigned bits, bool write, int region) {
  // region: 0 scratchpad, 1 rdram, 2 vu
  static const char* const names[2][4][3] = {
      {{"read16 scratchpad", "read16 rdram", "read16 vu"},
       {"read32 scratchpad", "read32 rdram", "read32 vu"},
       {"read64 scratchpad", "read64 rdram", "read64 vu"},
       {"read128 scratchpad", "read128 rdram", "read128 vu"}},
      {{"write16 scratchpad", "write16 rdram", "write16 vu"},
       {"write32 scratchpad", "write32 rdram", "write32 vu"},
       {"write64 scratchpad", "write64 rdram", "write64 vu"},
       {"write128 scratchpad", "write128 rdram", "write128 vu"}},
  };
  const int width = bits == 16 ? 0 : bits == 32 ? 1 : bits == 64 ? 2 : 3;
  return names[write ? 1 : 0][width][region];
}

}  // namespace

// Returns the start of the whole block, not the addressed byte: callers add offset themselves and
// compare the pointer with the code blocks to detect program writes. Null means the address is not
// VU memory. Because of the wait, even a one-byte read of VU1 memory can block until the worker is
// idle; VU0 memory does not wait.
uint8_t* PS2Memory::vuRegionForAccess(uint32_t p, uint32_t size, uint32_t& offset, uint32_t& regionSize) {
  uint8_t* block = findVuRegion(p, size, offset, regionSize);
  // While a VIF1 job runs, UNPACK, MPG and VU1 itself own VU1's memories.
  if (block && (block == vu1Code_.get() || block == vu1Data_.get())) vif1Worker_->waitIdle();
  return block;
}

// ---------------------------------------------------------------------------
// Reads

uint8_t PS2Memory::read8(uint32_t a) {
  // A scratchpad or RDRAM block that is not allocated reads as 0 instead of faulting. The wider
  // reads follow the same rule.
  if (isScratchpadWindow(a)) return scratchpad_ ? scratchpad_[scratchpadOffset(a)] : 0;
  const uint32_t p = translateAddress(a);
  if (p < kRdramSize) return rdram_ ? rdram_[p] : 0;
  uint32_t offset = 0, size = 0;
  if (uint8_t* vu = vuRegionForAccess(p, 1, offset, size)) return vu[offset];
  // I/O registers are read as whole words and the byte is shifted down: for p & 3 equal to 3 the
  // shift is 24, which gives the top byte. A byte read therefore goes through the same register
  // rules as a 32-bit read.
  if (isIoPhysical(p)) return uint8_t(readIORegister(p & ~3u) >> (8 * (p & 3)));
  return 0;
}

uint16_t PS2Memory::read16(uint32_t a) {
  checkAlignment(a, 16, false);
  if (isScratchpadWindow(a)) {
    const uint32_t o = scratchpadOffset(a);
    checkAccessRange(o, 2, kScratchpadSize, accessName(16, false, 0), a);
    return scratchpad_ ? loadFrom<uint16_t>(scratchpad_.get() + o) : 0;
  }
  const uint32_t p = translateAddress(a);
  if (p < kRdramSize) {
    checkAccessRange(p, 2, kRdramSize, accessName(16, false, 1), a);
    return rdram_ ? loadFrom<uint16_t>(rdram_.get() + p) : 0;
  }
  uint32_t offset = 0, size = 0;
  if (uint8_t* vu = vuRegionForAccess(p, 2, offset, size)) {
    checkAccessRange(offset, 2, size, accessName(16, false, 2), a);
    return loadFrom<uint16_t>(vu + offset);
  }
  // The alignment check has ruled out odd addresses, so p & 2 is 0 or 2 and the shift is 0 or 16,
  // picking the lower or upper half of the word.
  if (isIoPhysical(p)) return uint16_t(readIORegister(p & ~3u) >> (8 * (p & 2)));
  return 0;
}

uint32_t PS2Memory::read32(uint32_t a) {
  checkAlignment(a, 32, false);
  if (isGsPrivilegedAddress(a)) return readGsPrivileged32(a);
  if (isScratchpadWindow(a)) {
    const uint32_t o = scratchpadOffset(a);
    checkAccessRange(o, 4, kScratchpadSize, accessName(32, false, 0), a);
    return scratchpad_ ? loadFrom<uint32_t>(scratchpad_.get() + o) : 0;
  }
  // Translation comes after the GS and scratchpad tests because those work on the guest address.
  // From here on p selects the block, while a is kept for the fault report.
  const uint32_t p = translateAddress(a);
  if (p < kRdramSize) {
    checkAccessRange(p, 4, kRdramSize, accessName(32, false, 1), a);
    return rdram_ ? loadFrom<uint32_t>(rdram_.get() + p) : 0;
  }
  uint32_t offset = 0, size = 0;
  if (uint8_t* vu = vuRegionForAccess(p, 4, offset, size)) {
    checkAccessRange(offset, 4, size, accessName(32, false, 2), a);
    return loadFrom<uint32_t>(vu + offset);
  }
  if (isIoPhysical(p)) return readIORegister(p);
  return 0;
}

uint64_t PS2Memory::read64(uint32_t a) {
  checkAlignment(a, 64, false);
  if (isGsPrivilegedAddress(a)) return readGsPrivileged64(a);
  if (isScratchpadWindow(a)) {
    const uint32_t o = scratchpadOffset(a);
    checkAccessRange(o, 8, kScratchpadSize, accessName(64, false, 0), a);
    return scratchpad_ ? loadFrom<uint64_t>(scratchpad_.get() + o) : 0;
  }
  const uint32_t p = translateAddress(a);
  if (p < kRdramSize) {
    checkAccessRange(p, 8, kRdramSize, accessName(64, false, 1), a);
    return rdram_ ? loadFrom<uint64_t>(rdram_.get() + p) : 0;
  }
  uint32_t offset = 0, size = 0;
  if (uint8_t* vu = vuRegionForAccess(p, 8, offset, size)) {
    checkAccessRange(offset, 8, size, accessName(64, false, 2), a);
    return loadFrom<uint64_t>(vu + offset);
  }
  // A KUSEG I/O address gives the two stored words as they are; other images
  // of the page go through the register rules of the 32-bit read.
  if (isIoPhysical(a)) return uint64_t(storedIoWord(a)) | (uint64_t(storedIoWord(a + 4)) << 32);
  // Two separate 32-bit reads, low word first, so a register whose read has effects sees them in
  // that order. An address that matched no window also ends up here, and read32 settles it.
  return uint64_t(read32(a)) | (uint64_t(read32(a + 4)) << 32);
}

__m128i PS2Memory::read128(uint32_t a) {
  checkAlignment(a, 128, false);
  if (isScratchpadWindow(a)) {
    const uint32_t o = scratchpadOffset(a);
    checkAccessRange(o, 16, kScratchpadSize, accessName(128, false, 0), a);
    return scratchpad_ ? loadFrom<__m128i>(scratchpad_.get() + o) : _mm_setzero_si128();
  }
  const uint32_t p = translateAddress(a);
  if (p < kRdramSize) {
    checkAccessRange(p, 16, kRdramSize, accessName(128, false, 1), a);
    return rdram_ ? loadFrom<__m128i>(rdram_.get() + p) : _mm_setzero_si128();
  }
  uint32_t offset = 0, size = 0;
  if (uint8_t* vu = vuRegionForAccess(p, 16, offset, size)) {
    checkAccessRange(offset, 16, size, accessName(128, false, 2), a);
    return loadFrom<__m128i>(vu + offset);
  }
  return _mm_setzero_si128();  // the I/O page has no 128-bit reads
}

// ---------------------------------------------------------------------------
// Writes

void PS2Memory::write8(uint32_t a, uint8_t value) {
  if (isScratchpadWindow(a)) {
    if (scratchpad_) scratchpad_[scratchpadOffset(a)] = value;
    return;
  }
  const uint32_t p = translateAddress(a);
  if (p < kRdramSize) {
    if (rdram_) rdram_[p] = value;
    return;
  }
  uint32_t offset = 0, size = 0;
  if (uint8_t* vu = vuRegionForAccess(p, 1, offset, size)) {
    vu[offset] = value;
    // The counters belong to VU code memory; stores to VU data memory leave them alone. They go up
    // after the bytes are in place, once per store, even when the stored value is the same as
    // before.
    if (vu == vu0Code_.get()) vu0CodeChanges.fetch_add(1);
    if (vu == vu1Code_.get()) vu1CodeChanges.fetch_add(1);
    return;
  }
  if (isIoPhysical(p)) {
    const uint32_t word = p & ~3u;
    const uint32_t shift = 8 * (p & 3);
    // Merges into the stored word, not into what a register read would return. Writing 0xAB at
    // byte 2 of 0x11223344 uses shift 16 and gives 0x11AB3344. The register write then sees a full
    // word, including the three neighbouring bytes.
    const uint32_t merged = (ioWord(word) & ~(0xFFu << shift)) | (uint32_t(value) << shift);
    writeIORegister(word, merged);
  }
}

void PS2Memory::write16(uint32_t a, uint16_t value) {
  checkAlignment(a, 16, true);
  if (isScratchpadWindow(a)) {
    const uint32_t o = scratchpadOffset(a);
    checkAccessRange(o, 2, kScratchpadSize, accessName(16, true, 0), a);
    if (scratchpad_) storeTo(scratchpad_.get() + o, value);
    return;
  }
  const uint32_t p = translateAddress(a);
  if (p < kRdramSize) {
    checkAccessRange(p, 2, kRdramSize, accessName(16, true, 1), a);
    if (rdram_) storeTo(rdram_.get() + p, value);
    return;
  }
  uint32_t offset = 0, size = 0;
  if (uint8_t* vu = vuRegionForAccess(p, 2, offset, size)) {
    checkAccessRange(offset, 2, size, accessName(16, true, 2), a);
    storeTo(vu + offset, value);
    if (vu == vu0Code_.get()) vu0CodeChanges.fetch_add(1);
    if (vu == vu1Code_.get()) vu1CodeChanges.fetch_add(1);
    return;
  }
  if (isIoPhysical(p)) {
    const uint32_t word = p & ~3u;
    const uint32_t shift = 8 * (p & 2);
    // The same merge with a 16-bit mask: 0xBEEF at offset 2 of 0x11223344 gives 0xBEEF3344, and at
    // offset 0 it gives 0x1122BEEF.
    const uint32_t merged = (ioWord(word) & ~(0xFFFFu << shift)) | (uint32_t(value) << shift);
    writeIORegister(word, merged);
  }
}

void PS2Memory::write32(uint32_t a, uint32_t value) {
  checkAlignment(a, 32, true);
  if (isGsPrivilegedAddress(a)) {
    writeGsPrivileged32(a, value);
    return;
  }
  if (isScratchpadWindow(a)) {
    const uint32_t o = scratchpadOffset(a);
    checkAccessRange(o, 4, kScratchpadSize, accessName(32, true, 0), a);
    if (scratchpad_) storeTo(scratchpad_.get() + o, value);
    return;
  }
  const uint32_t p = translateAddress(a);
  if (p < kRdramSize) {
    checkAccessRange(p, 4, kRdramSize, accessName(32, true, 1), a);
    // Takes the untranslated guest address and the store's width. It comes after the range check,
    // so an access that throws marks nothing.
    markCodeModified(a, 4);
    if (rdram_) storeTo(rdram_.get() + p, value);
    return;
  }
  uint32_t offset = 0, size = 0;
  if (uint8_t* vu = vuRegionForAccess(p, 4, offset, size)) {
    checkAccessRange(offset, 4, size, accessName(32, true, 2), a);
    storeTo(vu + offset, value);
    if (vu == vu0Code_.get()) vu0CodeChanges.fetch_add(1);
    if (vu == vu1Code_.get()) vu1CodeChanges.fetch_add(1);
    return;
  }
  // A register write can do real work before it returns: setting the start bit of a DMA channel
  // control word runs the transfer, or hands it over, inside this call.
  if (isIoPhysical(p)) writeIORegister(p, value);
}

void PS2Memory::write64(uint32_t a, uint64_t value) {
  checkAlignment(a, 64, true);
  if (isGsPrivilegedAddress(a)) {
    writeGsPrivileged64(a, value);
    return;
  }
  if (isScratchpadWindow(a)) {
    const uint32_t o = scratchpadOffset(a);
    checkAccessRange(o, 8, kScratchpadSize, accessName(64, true, 0), a);
    if (scratchpad_) storeTo(scratchpad_.get() + o, value);
    return;
  }
  const uint32_t p = translateAddress(a);
  if (p < kRdramSize) {
    checkAccessRange(p, 8, kRdramSize, accessName(64, true, 1), a);
    markCodeModified(a, 8);
    if (rdram_) storeTo(rdram_.get() + p, value);
    return;
  }
  uint32_t offset = 0, size = 0;
  if (uint8_t* vu = vuRegionForAccess(p, 8, offset, size)) {
    checkAccessRange(offset, 8, size, accessName(64, true, 2), a);
    storeTo(vu + offset, value);
    if (vu == vu0Code_.get()) vu0CodeChanges.fetch_add(1);
    if (vu == vu1Code_.get()) vu1CodeChanges.fetch_add(1);
    return;
  }
  if (isIoPhysical(p)) {
    // The register page takes 32-bit words, so the value is split: 0x1111111122222222 stores
    // 0x22222222 at a, then 0x11111111 at a + 4. The effects of the low word are complete before
    // the high word is stored.
    write32(a, uint32_t(value));
    write32(a + 4, uint32_t(value >> 32));
  }
}

void PS2Memory::write128(uint32_t a, const __m128i& value) {
  checkAlignment(a, 128, true);
  if (isScratchpadWindow(a)) {
    const uint32_t o = scratchpadOffset(a);
    checkAccessRange(o, 16, kScratchpadSize, accessName(128, true, 0), a);
    if (scratchpad_) storeTo(scratchpad_.get() + o, value);
    return;
  }
  const uint32_t p = translateAddress(a);
  // The two FIFO addresses must be tested before the general I/O case below, which would split the
  // quadword into register writes. Testing the translated address makes other images of the same
  // page work as well. The narrower stores have no such case.
  if (p == kVif0Fifo || p == kVif1Fifo) {
    writeVifFifo(p == kVif0Fifo ? 0 : 1, value);
    return;
  }
  if (p < kRdramSize) {
    checkAccessRange(p, 16, kRdramSize, accessName(128, true, 1), a);
    markCodeModified(a, 16);
    if (rdram_) storeTo(rdram_.get() + p, value);
    return;
  }
  uint32_t offset = 0, size = 0;
  if (uint8_t* vu = vuRegionForAccess(p, 16, offset, size)) {
    checkAccessRange(offset, 16, size, accessName(128, true, 2), a);
    storeTo(vu + offset, value);
    if (vu == vu0Code_.get()) vu0CodeChanges.fetch_add(1);
    if (vu == vu1Code_.get()) vu1CodeChanges.fetch_add(1);
    return;
  }
  if (isIoPhysical(p)) {
    // Goes down through write64 and write32, so one quadword becomes four register writes at a, a
    // + 4, a + 8 and a + 12, in that order.
    write64(a, uint64_t(_mm_cvtsi128_si64(value)));
    write64(a + 8, uint64_t(_mm_extract_epi64(value, 1)));
  }
}

// ---------------------------------------------------------------------------
// GS privileged registers

uint64_t PS2Memory::readGsPrivileged64(uint32_t a) {
  // CSR has its own atomic accessor and is tested before the general lookup. An address that
  // matches no register reads 0.
  if (isGsCsrAddress(a)) return gsPrivileged.csr().load(std::memory_order_relaxed);
  // SIGLBLID changes on the GS stage thread; the other words are written
  // atomically too.
  if (uint64_t* reg = findGsPrivilegedRegister(gsPrivileged, a))
    return std::atomic_ref<uint64_t>(*reg).load(std::memory_order_relaxed);
  return 0;
}

uint32_t PS2Memory::readGsPrivileged32(uint32_t a) {
  // Reads the whole 64-bit register and shifts. read32 has checked the alignment, so a & 7 is 0 or
  // 4: an address ending in 4 shifts by 32 and returns the upper half. It relies on the lookup
  // finding the same register for both halves.
  return uint32_t(readGsPrivileged64(a) >> (8 * (a & 7)));
}

void PS2Memory::writeGsPrivileged32(uint32_t a, uint32_t value) {
  if (isGsCsrAddress(a)) {
    // SIGNAL and FINISH (bits 0 and 1) are cleared by writing ones; the
    // kernel and the GS front end change CSR from other threads.
    auto csr = gsPrivileged.csr();
    uint64_t old = csr.load();
    uint64_t next;
    // A failed exchange reloads old with the current value, so next has to be worked out again
    // inside the loop. Computing it once outside could write back an event bit that another thread
    // has just changed.
    do {
      if ((a & 7) == 0) {
        // Keeps the upper half, takes bits 2 to 31 from the value, and leaves bits 0 and 1 set
        // only where they were set and the value has a zero. With both set, writing 1 leaves 2:
        // SIGNAL is cleared and FINISH stays. Writing a one cannot set a clear bit.
        next = (old & 0xFFFFFFFF00000000ull) | (value & 0xFFFFFFFCu) | (old & 3u & ~uint64_t(value));
      } else {
        // A store to the upper half leaves the lower word, with its event bits, exactly as it was.
        next = (old & 0xFFFFFFFFull) | (uint64_t(value) << 32);
      }
    } while (!csr.compare_exchange_weak(old, next));
    return;
  }
  if (uint64_t* reg = findGsPrivilegedRegister(gsPrivileged, a)) {
    // Only the game thread stores these; the main thread reads the display
    // words while it builds the picture, so the stores are atomic.
    std::atomic_ref<uint64_t> word(*reg);
    const uint32_t shift = 8 * (a & 7);
    // The load and the store are two separate steps, which is enough while a single thread writes
    // these registers; a second writer would need the exchange loop used for CSR. The mask clears
    // just the addressed half, so the other half survives.
    word.store((word.load(std::memory_order_relaxed) & ~(0xFFFFFFFFull << shift)) | (uint64_t(value) << shift),
               std::memory_order_relaxed);
  }
}

void PS2Memory::writeGsPrivileged64(uint32_t a, uint64_t value) {
  if (isGsCsrAddress(a)) {
    auto csr = gsPrivileged.csr();
    uint64_t old = csr.load();
    uint64_t next;
    do {
      // Here the value supplies both halves, except that bits 0 and 1 keep the clear-by-one rule:
      // with old bits 3, writing 2 leaves 1.
      next = (value & ~3ull) | (old & 3u & ~value);
    } while (!csr.compare_exchange_weak(old, next));
    return;
  }
  if (uint64_t* reg = findGsPrivilegedRegister(gsPrivileged, a)) {
    // The value replaces the whole register, so no earlier contents have to be read. A store to an
    // address without a register is dropped.
    std::atomic_ref<uint64_t>(*reg).store(value, std::memory_order_relaxed);
  }
}
