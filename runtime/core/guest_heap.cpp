// The guest heap (first fit over RDRAM between the executable and 0x1F00000)
// and the downward stack area for the kernel's guest-call stacks.
#include <algorithm>
#include <cstring>

#include "ps2_runtime.h"

namespace {

constexpr uint32_t kRdramBytes = 0x2000000u;
// The largest size roundUp16 keeps within 32 bits: 0xFFFFFFF0 stays as it is, while 0xFFFFFFF1
// would round to 0x100000000 and be cut to 0.
constexpr uint32_t kLargestRequest = 0xFFFFFFF0u;

// Keeps the low 25 bits, so the segment mirrors share one RDRAM offset: 0x80100000 becomes
// 0x100000, and 0x2000000 becomes 0.
uint32_t fold(uint32_t x) { return x < kRdramBytes ? x : (x & 0x1FFFFFFu); }

uint32_t roundUp16(uint32_t x) { return uint32_t((uint64_t(x) + 15) & ~uint64_t(15)); }

uint32_t clampRound(uint32_t x) { return roundUp16(std::min(fold(x), PS2Runtime::kHeapLimit)); }

// Anything but a power of two gives 16, and smaller powers are raised to it: 0, 8 and 24 all give
// 16, while 64 stays. The mask arithmetic in guestHeapAlloc and allocateGuestStack depends on a
// power of two.
uint32_t effectiveAlignment(uint32_t a) {
  const bool powerOfTwo = a != 0 && (a & (a - 1)) == 0;
  return powerOfTwo ? std::max(a, 16u) : 16u;
}

// Only the first byte of a block names it, through a mirror too: 0x80200000 names the block at
// 0x200000, 0x200010 does not.
bool namesBlock(uint32_t address, const HeapBlock& b) { return (address & 0x1FFFFFFu) == b.address; }

}  // namespace

// ---------------------------------------------------------------------------
// Internals (heapMutex held)

void PS2Runtime::ensureHeapBuilt() {
  if (!heapInitialized) initGuestHeap(heapBase != 0 ? heapBase : kDefaultHeapBase, kHeapLimit);
}

// Replaces the list with one free block over [start, limit) and restarts the high-water mark. The
// other methods rely on the layout begun here: blocks in address order that touch without gaps,
// which splits and merges preserve. Blocks in use are forgotten, so configureGuestHeap saves them
// first.
void PS2Runtime::initGuestHeap(uint32_t base, uint32_t end) {
  uint32_t start = clampRound(base);
  if (start == 0) start = heapBase != 0 ? clampRound(heapBase) : kDefaultHeapBase;
  uint32_t limit = (end >= 1 && end <= kHeapLimit) ? end : kHeapLimit;
  // A base that leaves no room falls back to heapBase with the full limit; if that leaves none
  // either, the list stays empty.
  if (start >= limit) {
    start = clampRound(heapBase);
    limit = kHeapLimit;
  }
  heapBlocks.clear();
  if (start < limit) {
    heapBlocks.push_back(HeapBlock{start, limit - start, true});
    heapStart = heapHighWater = start;
    heapEnd = limit;
  } else {
    heapStart = heapHighWater = heapEnd = 0;
  }
  // Set for an empty heap as well, so ensureHeapBuilt does not build again and allocations simply
  // return 0.
  heapInitialized = true;
}

// Takes the lowest free block that can hold the aligned request and splits it into up to three
// pieces. For 0x20 bytes aligned to 0x40, a free block at 0x100010 of size 0x1000 becomes 0x30
// free, 0x20 used at 0x100040 and 0xFB0 free. Returns 0 when nothing fits.
uint32_t PS2Runtime::guestHeapAlloc(uint32_t size, uint32_t alignment) {
  if (size == 0 || size > kLargestRequest) return 0;
  size = roundUp16(size);
  alignment = effectiveAlignment(alignment);

  for (size_t i = 0; i < heapBlocks.size(); ++i) {
    const HeapBlock block = heapBlocks[i];
    if (!block.free) continue;
    // Computed in 64 bits, because rounding up or adding the size could wrap in 32 and make a
    // block that is too small seem to fit.
    const uint64_t aligned = (uint64_t(block.address) + alignment - 1) & ~uint64_t(alignment - 1);
    const uint64_t blockEnd = uint64_t(block.address) + block.size;
    if (aligned > 0xFFFFFFFFull || aligned + size > blockEnd) continue;

    std::vector<HeapBlock> pieces;
    if (aligned > block.address) {
      pieces.push_back(HeapBlock{block.address, uint32_t(aligned - block.address), true});
    }
    pieces.push_back(HeapBlock{uint32_t(aligned), size, false});
    const uint64_t rest = blockEnd - (aligned + size);
    if (rest != 0) pieces.push_back(HeapBlock{uint32_t(aligned + size), uint32_t(rest), true});
    heapBlocks.erase(heapBlocks.begin() + i);
    // The pieces take the old block's place in the list, which keeps it sorted by address.
    heapBlocks.insert(heapBlocks.begin() + i, pieces.begin(), pieces.end());

    heapHighWater = std::max(heapHighWater, uint32_t(aligned + size));
    return uint32_t(aligned);
  }
  return 0;
}

// The index holds only until the list next changes, since splits and merges shift the entries.
int PS2Runtime::findUsedHeapBlock(uint32_t address) const {
  for (size_t i = 0; i < heapBlocks.size(); ++i) {
    if (!heapBlocks[i].free && namesBlock(address, heapBlocks[i])) return int(i);
  }
  return -1;
}

void PS2Runtime::markHeapBlockFree(uint32_t address) {
  const int i = findUsedHeapBlock(address);
  if (i < 0) return;  // inside a block, or already free: not ours to free
  heapBlocks[i].free = true;
  mergeFreeHeapBlocks();
}

void PS2Runtime::mergeFreeHeapBlocks() {
  // The index stays put after a merge, so the enlarged block is tested against its next neighbour
  // and a run of free blocks collapses into one.
  for (size_t i = 1; i < heapBlocks.size();) {
    HeapBlock& prev = heapBlocks[i - 1];
    const HeapBlock& cur = heapBlocks[i];
    if (prev.free && cur.free && uint64_t(prev.address) + prev.size == cur.address) {
      prev.size += cur.size;
      heapBlocks.erase(heapBlocks.begin() + i);
    } else {
      ++i;
    }
  }
}

// Marks [start, end) used inside the free block that holds it.
void PS2Runtime::reserveHeapRange(uint32_t start, uint32_t end) {
  for (size_t i = 0; i < heapBlocks.size(); ++i) {
    const HeapBlock block = heapBlocks[i];
    const uint64_t blockEnd = uint64_t(block.address) + block.size;
    // A range that no single free block contains leaves the list unchanged.
    if (!block.free || start < block.address || end > blockEnd) continue;
    std::vector<HeapBlock> pieces;
    if (start > block.address) pieces.push_back(HeapBlock{block.address, start - block.address, true});
    pieces.push_back(HeapBlock{start, end - start, false});
    if (end < blockEnd) pieces.push_back(HeapBlock{end, uint32_t(blockEnd - end), true});
    heapBlocks.erase(heapBlocks.begin() + i);
    heapBlocks.insert(heapBlocks.begin() + i, pieces.begin(), pieces.end());
    heapHighWater = std::max(heapHighWater, end);
    return;
  }
}

void PS2Runtime::setHeapBaseFromLoad(uint32_t base) {
  std::lock_guard<std::mutex> lock(heapMutex);
  if (heapInitialized) return;  // a heap in use keeps its layout
  // Not rounded here; initGuestHeap rounds the base when the heap is built.
  const uint32_t b = std::min(base, kHeapLimit);
  heapBase = heapStart = heapHighWater = b;
  heapEnd = kHeapLimit;
}

// ---------------------------------------------------------------------------
// Operations

uint32_t PS2Runtime::guestMalloc(uint32_t size, uint32_t alignment) {
  std::lock_guard<std::mutex> lock(heapMutex);
  ensureHeapBuilt();
  return guestHeapAlloc(size, alignment);
}

uint32_t PS2Runtime::guestCalloc(uint32_t count, uint32_t size, uint32_t alignment) {
  if (count == 0 || size == 0) return 0;
  // The 64-bit product exposes overflow: 0x10000 times 0x10000 is refused instead of wrapping to
  // 0.
  const uint64_t total = uint64_t(count) * size;
  if (total > 0xFFFFFFFFull) return 0;
  // guestMalloc takes heapMutex itself, and std::mutex is not recursive, so the lock must not be
  // held here.
  const uint32_t address = guestMalloc(uint32_t(total), alignment);
  uint8_t* rdram = ps2Memory.rdram();
  if (address != 0 && rdram && uint64_t(fold(address)) + total <= kRdramBytes) {
    std::memset(rdram + fold(address), 0, size_t(total));
  }
  return address;
}

void PS2Runtime::guestFree(uint32_t address) {
  if (address == 0) return;
  std::lock_guard<std::mutex> lock(heapMutex);
  ensureHeapBuilt();
  markHeapBlockFree(address);
}

// Resizes in place where it can and moves the block otherwise. An unknown address returns 0, and
// size 0 frees the block. The alignment matters only for a new or moved block, as an in-place
// result keeps its address.
uint32_t PS2Runtime::guestRealloc(uint32_t address, uint32_t size, uint32_t alignment) {
  if (address == 0) return guestMalloc(size, alignment);
  if (size == 0) {
    std::lock_guard<std::mutex> lock(heapMutex);
    ensureHeapBuilt();
    markHeapBlockFree(address);
    return 0;
  }
  if (size > kLargestRequest) return 0;
  alignment = effectiveAlignment(alignment);

  std::lock_guard<std::mutex> lock(heapMutex);
  ensureHeapBuilt();
  const int i = findUsedHeapBlock(address);
  if (i < 0) return 0;
  const uint32_t old = heapBlocks[i].address;
  const uint32_t n = heapBlocks[i].size;
  const uint32_t want = roundUp16(size);

  if (want > n) {
    const size_t next = size_t(i) + 1;
    if (next < heapBlocks.size() && heapBlocks[next].free && heapBlocks[next].address == old + n &&
        uint64_t(n) + heapBlocks[next].size >= want) {
      // Takes the missing bytes from the front of the free neighbour: growing 0x20 to 0x50 beside
      // a free 0x100 moves that neighbour up by 0x30 and leaves it 0xD0. An exact fit removes the
      // entry, so no block of size 0 remains.
      const uint32_t grow = want - n;
      heapBlocks[i].size = want;
      if (heapBlocks[next].size == grow) {
        heapBlocks.erase(heapBlocks.begin() + next);
      } else {
        heapBlocks[next].address += grow;
        heapBlocks[next].size -= grow;
      }
      heapHighWater = std::max(heapHighWater, old + want);
      return old;
    }
    const uint32_t moved = guestHeapAlloc(size, alignment);
    if (moved == 0) return 0;  // the old block stays as it was
    uint8_t* rdram = ps2Memory.rdram();
    const uint32_t m = std::min(size, n);
    if (rdram && uint64_t(fold(moved)) + m <= kRdramBytes && uint64_t(fold(old)) + m <= kRdramBytes) {
      std::memmove(rdram + fold(moved), rdram + fold(old), m);
    }
    // Freed by address, because guestHeapAlloc may have inserted entries before index i. Freeing
    // comes after the copy, so the old block could not be chosen as its own destination.
    markHeapBlockFree(old);
    return moved;
  }
  if (want < n) {
    heapBlocks[i].size = want;
    // The cut-off tail becomes a free block, then merges with a free follower: shrinking 0x100 to
    // 0x40 frees 0xC0.
    heapBlocks.insert(heapBlocks.begin() + i + 1, HeapBlock{old + want, n - want, true});
    mergeFreeHeapBlocks();
    return old;
  }
  return old;
}

void PS2Runtime::configureGuestHeap(uint32_t base, uint32_t end) {
  std::lock_guard<std::mutex> lock(heapMutex);
  uint32_t b = clampRound(base);
  if (b == 0) b = heapBase != 0 ? heapBase : kDefaultHeapBase;
  heapBase = b;

  // Blocks still in use (thread stacks, SIF buffers, the game's own
  // allocations) stay reserved in the rebuilt list, so a reconfiguration never
  // hands their memory out a second time.
  std::vector<HeapBlock> inUse;
  if (heapInitialized) {
    for (const HeapBlock& block : heapBlocks) {
      if (!block.free) inUse.push_back(block);
    }
  }
  initGuestHeap(b, end);
  for (const HeapBlock& block : inUse) {
    // Only the part of an old block inside the new bounds is reserved; one wholly outside them
    // drops out of the list.
    const uint32_t from = std::max(block.address, heapStart);
    const uint32_t to = uint32_t(std::min<uint64_t>(uint64_t(block.address) + block.size, heapEnd));
    if (from < to) reserveHeapRange(from, to);
  }
}

uint32_t PS2Runtime::guestHeapStart() {
  std::lock_guard<std::mutex> lock(heapMutex);
  // Until the heap is built, both bounds report heapBase, so the range reads as empty.
  return heapInitialized ? heapStart : heapBase;
}

uint32_t PS2Runtime::guestHeapEnd() {
  std::lock_guard<std::mutex> lock(heapMutex);
  return heapInitialized ? heapEnd : heapBase;
}

std::vector<HeapBlock> PS2Runtime::guestHeapBlocks() {
  std::lock_guard<std::mutex> lock(heapMutex);
  return heapBlocks;
}

uint32_t PS2Runtime::guestHeapHighWater() {
  std::lock_guard<std::mutex> lock(heapMutex);
  return heapHighWater;
}

// Carves stacks downward from stackTop and returns the initial stack pointer, 16 bytes below the
// old top. With the top at 0x2000000, 0x4000 bytes at alignment 16 move it to 0x1FFC000 and return
// 0x1FFFFF0. Returns 0, with stackTop unchanged, if the stack would pass stackFloor.
uint32_t PS2Runtime::allocateGuestStack(uint32_t size, uint32_t alignment) {
  if (size == 0) return 0;
  alignment = effectiveAlignment(alignment);
  // An oversized request becomes a value that cannot be below top, so it fails the next test
  // instead of wrapping.
  const uint32_t want = size <= kLargestRequest ? roundUp16(size) : 0xFFFFFFFFu;

  std::lock_guard<std::mutex> lock(stackMutex);
  const uint32_t top = stackTop <= kRdramBytes ? (stackTop & ~15u) : kRdramBytes;
  if (want < top) {
    const uint32_t newTop = (top - want) & ~(alignment - 1);
    if (newTop >= stackFloor && newTop < top) {
      stackTop = newTop;
      return top - 16;
    }
  }
  return 0;
}
