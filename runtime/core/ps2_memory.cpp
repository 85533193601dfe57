/*
 * Owns the guest's memory blocks, maps guest addresses onto them and moves scratchpad DMA between
 * two of them. The blocks exist only after initialize succeeds; running it again replaces them,
 * and pointers taken earlier dangle. A scratchpad transfer checks its channel, translates the
 * RDRAM address, copies, stores the advanced registers and then completes the channel. Completion
 * updates the stored register words and ends in a queue guarded by completionMutex, which
 * takeCompletedChannels empties.
 */
#include "ps2_memory.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "guest_access_fault.h"
#include "guest_pointer.h"
#include "ipu_byte_source.h"
#include "runtime_log.h"
#include "vif1_worker.h"

using namespace ps2_map;

namespace {

std::unique_ptr<uint8_t[]> zeroedBlock(size_t bytes) {
  return std::make_unique<uint8_t[]>(bytes);  // value-initialised: zero
}

}  // namespace

PS2Memory::PS2Memory() : vif1Worker_(&vif1Worker()) {}

PS2Memory::~PS2Memory() {
  // A job still running reads this memory; the worker and the IPU must not
  // keep calling into it afterwards.
  vif1Worker_->release(this);
  if (ipuSourceInstalled_) ipuSourceSlot().release(this);
  releaseBlocks();
}

void PS2Memory::releaseBlocks() {
  // Handlers reach the scratchpad through scratchpadBase; it must never
  // outlive the block. Another memory's block is left alone.
  if (scratchpadBase == scratchpad_.get()) scratchpadBase = nullptr;
  rdram_.reset();
  scratchpad_.reset();
  iopRam_.reset();
  vram_.reset();
  vu0Code_.reset();
  vu0Data_.reset();
  vu1Code_.reset();
  vu1Data_.reset();
}

void PS2Memory::allocateBlocks(uint32_t rdramSize) {
  rdram_ = zeroedBlock(rdramSize);
  scratchpad_ = zeroedBlock(kScratchpadSize);
  scratchpadBase = scratchpad_.get();
  tlb.resize(kTlbEntries);
  iopRam_ = zeroedBlock(kIopRamSize);
  ioRegisters.clear();
  timerState.gifStatWord = nullptr;  // pointed into the map just emptied
  gsPrivileged.reset();
  vram_ = zeroedBlock(kVramSize);
  vu0Code_ = zeroedBlock(kVu0MemSize);
  vu0Data_ = zeroedBlock(kVu0MemSize);
  vu1Code_ = zeroedBlock(kVu1MemSize);
  vu1Data_ = zeroedBlock(kVu1MemSize);
  // Unlike the counters that initialize sets to zero, these two only go up here, so code comparing
  // them with an earlier value sees that the VU code memory was replaced.
  vu0CodeChanges.fetch_add(1);
  vu1CodeChanges.fetch_add(1);
  vif0Regs = VifRegisters{};
  vif1Regs = VifRegisters{};
  // Reached only when no allocation threw, so a failed attempt does not count as a new set of
  // blocks.
  ++blockGeneration_;
}

bool PS2Memory::initialize(uint32_t rdramSize) {
  releaseBlocks();
  dmaStartCount = 0;
  gifPacketCount = 0;
  gsPrivilegedWriteCount = 0;
  vifRegisterWriteCount = 0;
  {
    std::lock_guard<std::mutex> lock(completionMutex);
    completedChannels.clear();
  }
  codeRegions.clear();
  path3Masked = false;
  heldPath3Packets.clear();
  pendingImageQwords = 0;
  pendingImageDirectHL = false;
  vif0CommandCarry.clear();
  vif1CommandCarry.clear();
  resetTimers();

  try {
    // Every access path masks addresses to 32 MiB; a smaller block would be
    // overrun by the first access near its end.
    if (rdramSize != kRdramSize) {
      throw std::invalid_argument("RDRAM size must be 0x2000000 bytes, not 0x" + hexDigits(rdramSize));
    }
    allocateBlocks(rdramSize);
    return true;
  } catch (const std::exception& e) {
    std::cerr << "Error initializing PS2 memory: " << e.what() << std::endl;
    // An allocation can throw with some blocks already in place; freeing those leaves none behind
    // and keeps scratchpadBase from dangling.
    releaseBlocks();
    return false;
  }
}

// The scratchpad tests come first: otherwise 0x70000010 would pass through unchanged and
// 0xF0000010 would go to the TLB, where both must give 0x10. Unsigned subtraction wraps addresses
// below the window to huge values, so one comparison checks both ends. After that, 0x20100000 and
// 0xA0100000 both become 0x100000.
uint32_t PS2Memory::translateAddress(uint32_t a) const {
  if (a - kScratchpadWindow < kScratchpadSize) return a - kScratchpadWindow;
  if ((a & 0x80000000u) && (a & 0x7FFFFFFFu) - kScratchpadWindow < kScratchpadSize) {
    return (a & 0x7FFFFFFFu) - kScratchpadWindow;
  }
  if (a >= 0x20000000u && a < 0x40000000u) return a & 0x1FFFFFFu;
  if (a >= 0x80000000u && a < 0xC0000000u) return a & 0x1FFFFFFFu;
  if (a < 0xC0000000u) return a;
  for (const TlbEntry& e : tlb) {
    if (!e.valid) continue;
    // The low 12 bits are always page offset. With mask 0, vpn2 0xC0001000 and pfn 0x123, address
    // 0xC0001234 keeps 0x234 and becomes 0x123234. The first valid match in index order wins.
    const uint32_t m = (e.mask & 0x1FFE000u) | 0xFFFu;
    if ((e.vpn2 & ~m) == (a & ~m)) return (a & m) | (e.pfn << 12);
  }
  throw GuestAccessFault("TLB miss for address: 0x" + hexDigits(a));
}

bool PS2Memory::writeTlbEntry(uint32_t index, uint32_t vpn2, uint32_t pfn, uint32_t mask, bool valid) {
  // The table has no entries until allocateBlocks sizes it, so earlier writes return false.
  if (index >= tlb.size() || index >= kTlbEntries) return false;
  tlb[index] = TlbEntry{vpn2 & 0xFFFFF000u, pfn & 0xFFFFFu, mask & 0x1FFE000u, valid};
  return true;
}

uint8_t* PS2Memory::findVuRegion(uint32_t physical, uint32_t size, uint32_t& offset,
                                 uint32_t& regionSize) const {
  struct Region {
    uint32_t base;
    uint32_t bytes;
    uint8_t* block;
  };
  const Region regions[] = {
      {kVu0CodeBase, kVu0MemSize, vu0Code_.get()},
      {kVu0DataBase, kVu0MemSize, vu0Data_.get()},
      {kVu1CodeBase, kVu1MemSize, vu1Code_.get()},
      {kVu1DataBase, kVu1MemSize, vu1Data_.get()},
  };
  for (const Region& r : regions) {
    if (!r.block || physical < r.base) continue;
    const uint32_t o = physical - r.base;
    // Testing the offset first keeps the subtraction from wrapping. An access must fit whole: 16
    // bytes at 0x11004FF8 start at offset 0xFF8 with 8 bytes left, so they are refused.
    if (o < r.bytes && size <= r.bytes - o) {
      offset = o;
      regionSize = r.bytes;
      return r.block;
    }
  }
  return nullptr;
}

void PS2Memory::registerCodeRegion(uint32_t start, uint32_t end) {
  if (end <= start) {
    std::cerr << "Ignoring invalid code region: start=0x" << hexDigits(start) << " end=0x" << hexDigits(end)
              << std::endl;
    return;
  }
  if (end - start > kRdramSize) {
    std::cerr << "Ignoring oversized code region: start=0x" << hexDigits(start) << " end=0x"
              << hexDigits(end) << std::endl;
    return;
  }
  // Only an exact repeat is dropped; overlapping ranges stay separate, and markCodeModified then
  // logs a shared word once for each.
  for (const CodeRange& r : codeRegions) {
    if (r.start == start && r.end == end) return;
  }
  codeRegions.push_back(CodeRange{start, end});
  RUNTIME_LOG("Registered code region: " << std::hex << start << " - " << end << std::dec << '\n');
}

bool PS2Memory::isInCodeRegion(uint32_t address) const {
  for (const CodeRange& r : codeRegions) {
    if (r.start <= address && address < r.end) return true;
  }
  return false;
}

void PS2Memory::markCodeModified(uint32_t address, uint32_t length) {
  if (length == 0) return;
  // Held in 64 bits because address plus length can pass 0xFFFFFFFF. For a region ending at
  // 0x2000, a 16-byte write at 0x1FF8 is clipped to the words 0x1FF8 and 0x1FFC.
  const uint64_t writeEnd = uint64_t(address) + length;
  for (const CodeRange& r : codeRegions) {
    const uint64_t from = std::max<uint64_t>(address, r.start);
    const uint64_t to = std::min<uint64_t>(r.end, writeEnd);
    for (uint64_t w = from; w < to; w += 4) {
      RUNTIME_LOG("Marked code at " << std::hex << w << std::dec << " as modified\n");
    }
  }
}

bool PS2Memory::transferScratchpadDma(uint32_t channelBase, uint32_t chcr) {
  constexpr uint32_t kFromSpr = 0x1000D000u;
  // Ignoring bit 10 of the difference accepts exactly two bases, 0x1000D000 and 0x1000D400.
  if (((channelBase - kFromSpr) & ~0x400u) != 0) return false;
  if (chcr & 0xCu) return false;  // only normal mode is done here
  const bool fromSpr = channelBase == kFromSpr;

  // References into an unordered_map survive later insertions, so these stay valid while further
  // registers are created.
  uint32_t& qwcWord = ioWord(channelBase + 0x20);
  uint32_t& madrWord = ioWord(channelBase + 0x10);
  uint32_t& sadrWord = ioWord(channelBase + 0x80);
  const uint32_t qwc = qwcWord & 0xFFFFu;
  // With bit 31 cleared the address stays below 0xC0000000, so translateAddress cannot reach the
  // TLB or throw here.
  const uint32_t madr = madrWord & 0x7FFFFFF0u;
  const uint32_t sadr = sadrWord;

  if (!rdram_ || !scratchpad_) return false;
  const uint32_t physical = translateAddress(madr);
  const uint32_t bytes = qwc * 16u;
  if (physical > kRdramSize || bytes > kRdramSize - physical) return false;

  // The scratchpad side wraps at 16 KiB while the RDRAM side runs on.
  uint32_t spr = sadr & 0x3FF0u;
  for (uint32_t done = 0; done < bytes;) {
    // Each piece stops at the scratchpad's end. With sadr 0x3FF0 and a count of 3, 16 bytes go at
    // 0x3FF0 and 32 at 0, and the stored address becomes 0x20. A count of 0 copies nothing but
    // still completes the channel.
    const uint32_t piece = std::min(kScratchpadSize - spr, bytes - done);
    if (fromSpr) {
      std::memcpy(rdram_.get() + physical + done, scratchpad_.get() + spr, piece);
      markCodeModified(physical + done, piece);
    } else {
      std::memcpy(scratchpad_.get() + spr, rdram_.get() + physical + done, piece);
    }
    done += piece;
    spr = (spr + piece) & 0x3FFFu;
  }

  madrWord = (madr + bytes) & 0x7FFFFFF0u;
  qwcWord = 0;
  sadrWord = ((sadr & 0x3FF0u) + bytes) & 0x3FF0u;
  completeDmaChannel(channelBase, fromSpr ? 8 : 9);
  return true;
}

void PS2Memory::completeDmaChannel(uint32_t chcrAddress, int channel) {
  ioWord(chcrAddress) &= ~0x100u;
  setDmaChannelStatus(channel);
  pushCompletedChannel(channel);
}

void PS2Memory::setDmaChannelStatus(int channel) {
  uint32_t& dstat = ioWord(kDStat);
  dstat |= 1u << channel;
  // Bits 16 to 25 enable the status bits 0 to 9, and bit 31 tells whether an enabled one is set.
  // Channel 8 finishing with D_STAT at 0x01000000 gives 0x81000100; without bit 24 it gives just
  // 0x100.
  if ((dstat >> 16) & dstat & 0x3FFu) {
    dstat |= 0x80000000u;
  } else {
    dstat &= ~0x80000000u;
  }
}

void PS2Memory::pushCompletedChannel(int channel) {
  std::lock_guard<std::mutex> lock(completionMutex);
  completedChannels.push_back(channel);
}

std::vector<int> PS2Memory::takeCompletedChannels() {
  std::lock_guard<std::mutex> lock(completionMutex);
  std::vector<int> out;
  // Swapping under the lock takes the whole list in completion order, repeats included; a channel
  // finishing later waits for the next call.
  out.swap(completedChannels);
  return out;
}

uint32_t PS2Memory::storedIoWord(uint32_t address) const {
  auto it = ioRegisters.find(address);
  return it == ioRegisters.end() ? 0 : it->second;
}
