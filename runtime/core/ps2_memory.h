// The guest's address space and the state of the devices that live in it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <smmintrin.h>

#include "ee_timers.h"
#include "gs_privileged_registers.h"

class GifQueue;
class Vif1Worker;

// Physical windows of the EE address map.
namespace ps2_map {
inline constexpr uint32_t kRdramSize = 0x2000000u;
inline constexpr uint32_t kScratchpadWindow = 0x70000000u;
inline constexpr uint32_t kScratchpadSize = 0x4000u;
inline constexpr uint32_t kIopRamSize = 0x200000u;
inline constexpr uint32_t kVramSize = 0x400000u;
inline constexpr uint32_t kIoBase = 0x10000000u;
inline constexpr uint32_t kIoSize = 0x10000u;
inline constexpr uint32_t kVu0CodeBase = 0x11000000u;
inline constexpr uint32_t kVu0DataBase = 0x11004000u;
inline constexpr uint32_t kVu1CodeBase = 0x11008000u;
inline constexpr uint32_t kVu1DataBase = 0x1100C000u;
inline constexpr uint32_t kVu0MemSize = 0x1000u;
inline constexpr uint32_t kVu1MemSize = 0x4000u;
inline constexpr uint32_t kVif0Fifo = 0x10004000u;
inline constexpr uint32_t kVif1Fifo = 0x10005000u;
inline constexpr uint32_t kGifStat = 0x10003020u;
inline constexpr uint32_t kIpuCmd = 0x10002000u;
inline constexpr uint32_t kIpuCtrl = 0x10002010u;
inline constexpr uint32_t kIpuBp = 0x10002020u;
inline constexpr uint32_t kIpuTop = 0x10002030u;
inline constexpr uint32_t kIpuInFifo = 0x10007010u;
inline constexpr uint32_t kDStat = 0x1000E010u;
inline constexpr uint32_t kTlbEntries = 48;

// The scratchpad window, with or without bit 31.
inline bool isScratchpadWindow(uint32_t address) {
  return (address & 0x7FFFFFFFu) - kScratchpadWindow < kScratchpadSize;
}
inline uint32_t scratchpadOffset(uint32_t address) {
  return (address & 0x7FFFFFFFu) - kScratchpadWindow;
}
inline bool isIoPhysical(uint32_t p) { return p - kIoBase < kIoSize; }
}  // namespace ps2_map

// One TLB entry maps the whole range its mask covers to one contiguous
// physical range: there is no even/odd page split.
struct TlbEntry {
  uint32_t vpn2 = 0;
  uint32_t pfn = 0;
  uint32_t mask = 0;
  bool valid = false;
  bool operator==(const TlbEntry&) const = default;
};

struct CodeRange {
  uint32_t start = 0;
  uint32_t end = 0;  // exclusive
};

struct PendingTransfer {
  bool fromScratchpad = false;
  uint32_t address = 0;
  uint32_t qwordCount = 0;
  std::vector<uint8_t> data;
};

// One VIF's register file, in the hardware's order.
struct VifRegisters {
  uint32_t stat, fbrst, err, mark, cycle, mode, num, mask, code, itops, base, ofst, tops, itop, top;
  uint32_t row[4];
  uint32_t col[4];
};
static_assert(sizeof(VifRegisters) == 23 * 4);

// The IPU_TO channel's feed: what the MPEG decoder pulls next.
struct ToIpuFeed {
  bool chain = false;  // started in source-chain mode
  bool done = false;   // no further tag is to be read
  uint32_t madr = 0;
  uint32_t qwc = 0;
  uint32_t tadr = 0;
};

// What the chain walk remembers between starts.
struct DmaChainBookkeeping {
  int longestChainTags = 0;
  size_t largestTransferBytes = 0;
};

// Where a DMA address lands: a block, its size and the offset in it.
struct DmaSpan {
  uint8_t* memory = nullptr;
  uint32_t limit = 0;
  uint32_t offset = 0;
  bool scratchpad = false;
  bool inside() const { return memory != nullptr && offset < limit; }
};

class PS2Memory {
 public:
  PS2Memory();
  ~PS2Memory();
  PS2Memory(const PS2Memory&) = delete;
  PS2Memory& operator=(const PS2Memory&) = delete;

  // Creates (or re-creates) every block zeroed and resets the device state.
  // False, with a message on the standard error stream, when a block cannot
  // be allocated; no block is kept then.
  bool initialize(uint32_t rdramSize);

  uint8_t* rdram() const { return rdram_.get(); }
  // Counts the allocations of the blocks: a new set of blocks may lie where
  // the last one lay, so owners that bind to them compare this instead.
  uint64_t blockGeneration() const { return blockGeneration_; }
  uint8_t* scratchpad() const { return scratchpad_.get(); }
  uint8_t* iopRam() const { return iopRam_.get(); }
  uint8_t* vram() const { return vram_.get(); }
  uint8_t* vu0Code() const { return vu0Code_.get(); }
  uint8_t* vu0Data() const { return vu0Data_.get(); }
  uint8_t* vu1Code() const { return vu1Code_.get(); }
  uint8_t* vu1Data() const { return vu1Data_.get(); }

  // Physical address (or scratchpad offset for the scratchpad window) of a
  // guest address; throws GuestAccessFault on a TLB miss.
  uint32_t translateAddress(uint32_t address) const;
  bool writeTlbEntry(uint32_t index, uint32_t vpn2, uint32_t pfn, uint32_t mask, bool valid);

  // The VU memory holding `size` bytes at `physical`, or null (outputs untouched).
  uint8_t* findVuRegion(uint32_t physical, uint32_t size, uint32_t& offset, uint32_t& regionSize) const;

  void registerCodeRegion(uint32_t start, uint32_t end);
  bool isInCodeRegion(uint32_t address) const;
  void markCodeModified(uint32_t address, uint32_t length);

  // Guest accesses through the memory map. They throw GuestAccessFault for
  // misaligned accesses, accesses that do not fit their region and TLB
  // misses; unmapped addresses read 0 and drop writes.
  uint8_t read8(uint32_t address);
  uint16_t read16(uint32_t address);
  uint32_t read32(uint32_t address);
  uint64_t read64(uint32_t address);
  __m128i read128(uint32_t address);
  void write8(uint32_t address, uint8_t value);
  void write16(uint32_t address, uint16_t value);
  void write32(uint32_t address, uint32_t value);
  void write64(uint32_t address, uint64_t value);
  void write128(uint32_t address, const __m128i& value);

  // The I/O page: what a 32-bit read returns and what a 32-bit write does.
  uint32_t readIORegister(uint32_t address);
  bool writeIORegister(uint32_t address, uint32_t value);

  // The stored word of an I/O register, 0 when it was never written (no entry
  // is made), and the entry itself (made as 0 when absent).
  uint32_t storedIoWord(uint32_t address) const;
  uint32_t& ioWord(uint32_t address) { return ioRegisters[address]; }

  // A normal-mode transfer of the fromSPR (0x1000D000) or toSPR (0x1000D400)
  // channel, done at once; false when it is not one or does not fit RDRAM.
  bool transferScratchpadDma(uint32_t channelBase, uint32_t chcr);

  // The DMA controller. A CHCR store with STR set starts its channel (from
  // writeIORegister); VIF0, VIF1 and GIF transfers are queued and then run by
  // processPendingTransfers, which hands VIF1 batches to the VIF1 worker
  // unless the batch also carries a GIF transfer.
  void processPendingTransfers();
  void queuePendingTransfer(uint32_t channelBase, uint32_t address, uint32_t qwc);
  // Where DMA reads an address: the scratchpad window (also with bit 31) or
  // the translated RDRAM offset. Throws GuestAccessFault on a TLB miss.
  DmaSpan dmaSpan(uint32_t address) const;
  // The IPU_TO channel's byte source: appends up to maxBytes of the channel's
  // data and completes the channel when it has none left.
  uint64_t toIpuDmaFeed(std::vector<uint8_t>& out, uint64_t maxBytes);

  // The VIF command streams over RDRAM bytes; nothing for 0 bytes or an
  // offset past RDRAM, and the range is cut at the end of RDRAM.
  void processVif0Rdram(uint32_t offset, uint32_t bytes);
  void processVif1Rdram(uint32_t offset, uint32_t bytes);

  // The VIF1 worker this memory hands its VIF1 jobs to (the process's own
  // unless another is set before the first job).
  Vif1Worker& vif1WorkerState() const { return *vif1Worker_; }
  void useVif1Worker(Vif1Worker& worker) { vif1Worker_ = &worker; }

  // Channel completion: STR cleared, D_STAT status set, channel queued for its
  // DMAC interrupt.
  void completeDmaChannel(uint32_t chcrAddress, int channel);
  void setDmaChannelStatus(int channel);
  void pushCompletedChannel(int channel);
  std::vector<int> takeCompletedChannels();

  // The EE timers. advanceTimers counts charged EE cycles (0 from a timer
  // register access) and returns bit n for each timer n that raised an
  // interrupt; cyclesToNextTimerEvent is the distance to the next one that
  // can fall due (at least 1; all ones when none can).
  uint32_t advanceTimers(uint64_t cycles);
  uint64_t cyclesToNextTimerEvent() const;
  void resetTimers();
  // Cycles that charges may add, in any number of calls of advanceTimers,
  // before one of them would report an interrupt or bring the timers up to
  // date: until then a charge only adds to the pending cycles (0 when the
  // next charge must do more).
  uint64_t quietTimerCycles() const;

  // The GIF path's entries. PATH1 (VU1), PATH2 (VIF1 DIRECT/DIRECTHL) and
  // PATH3 packets go to the GIF queue, or to gifSink without one; PATH3 is
  // held while VIF1 masks it. Packets that are null or under 16 bytes are
  // dropped. Any thread may enter: a thread other than the VIF1 worker first
  // lets an outstanding VIF1 job finish, and the entries exclude each other.
  void submitGifPacket(uint8_t path, const uint8_t* bytes, uint32_t length, bool flushAfter, bool directHL);
  void sendPath3Packet(const uint8_t* bytes, uint32_t length);
  void releaseHeldPath3(bool flush);
  // VIF1's MSKPATH3: while masked, PATH3 packets are held; unmasking sends
  // what was held and flushes.
  void setPath3Masked(bool masked);

  // Device state. Other units of the runtime reach these directly.
  std::atomic<uint64_t> dmaStartCount{0};
  std::atomic<uint64_t> gifPacketCount{0};
  std::atomic<uint64_t> gsPrivilegedWriteCount{0};
  std::atomic<uint64_t> vifRegisterWriteCount{0};
  std::atomic<uint64_t> vu0CodeChanges{0};
  std::atomic<uint64_t> vu1CodeChanges{0};
  std::unordered_map<uint32_t, uint32_t> ioRegisters;
  GsPrivilegedRegisters gsPrivileged;
  VifRegisters vif0Regs{};
  VifRegisters vif1Regs{};
  std::vector<TlbEntry> tlb;
  std::function<void(const uint8_t*, uint32_t)> gifSink;
  GifQueue* gifQueue = nullptr;
  std::function<void(uint32_t, uint32_t, uint32_t)> vu1RunCallback;
  std::function<void(uint32_t, uint32_t)> vu1ContinueCallback;
  // Game-thread notes around a VIF1 job that the worker runs: just before the
  // hand-over, and when the job's completion is applied. What VU1 needs of
  // the guest's context is taken and given back at these two points, so the
  // worker never touches a context the game thread is running.
  std::function<void()> vif1HandOffNote;
  std::function<void()> vif1CompletionNote;
  bool path3Masked = false;
  uint32_t pendingImageQwords = 0;
  bool pendingImageDirectHL = false;
  // A command cut at the end of a stream range, waiting for its remaining
  // bytes in the next range of the same VIF.
  std::vector<uint8_t> vif0CommandCarry;
  std::vector<uint8_t> vif1CommandCarry;
  ToIpuFeed ipuFeed;
  DmaChainBookkeeping chainBookkeeping;
  std::vector<std::vector<uint8_t>> heldPath3Packets;
  std::vector<PendingTransfer> pendingGifTransfers;
  std::vector<PendingTransfer> pendingVif0Transfers;
  std::vector<PendingTransfer> pendingVif1Transfers;
  std::mutex completionMutex;
  std::vector<int> completedChannels;
  std::vector<CodeRange> codeRegions;
  EeTimer timers[4];
  EeTimerBookkeeping timerState;

 private:
  void releaseBlocks();
  void allocateBlocks(uint32_t rdramSize);
  uint64_t blockGeneration_ = 0;

  uint32_t readGsPrivileged32(uint32_t address);
  uint64_t readGsPrivileged64(uint32_t address);
  void writeGsPrivileged32(uint32_t address, uint32_t value);
  void writeGsPrivileged64(uint32_t address, uint64_t value);

  // A quadword stored to a VIF FIFO address; the VIF command streams take it.
  void writeVifFifo(int vif, const __m128i& qword);

  // Register groups with a behaviour of their own.
  void waitForVif1BeforeRead(uint32_t address);
  void waitForVif1BeforeWrite(uint32_t address);
  uint32_t readTimerRegister(int timer, ee_timer::Register reg);
  void writeTimerRegister(int timer, ee_timer::Register reg, uint32_t value);
  void clearGifFifoCount();
  void writeIpuRegister(uint32_t address, uint32_t value);
  void writeDStat(uint32_t value);
  void writeVif1Register(uint32_t address, uint32_t value);
  void resetVif1();

  // A store with STR set to a DMA channel's control word.
  void startDmaChannel(uint32_t chcrAddress, uint32_t value);
  void logDmaStart(uint32_t base, uint32_t value);
  void startIpuFeed(uint32_t base, uint32_t value);
  // Gathers a source chain into one buffer and stores the walked registers.
  std::vector<uint8_t> walkSourceChain(uint32_t base, uint32_t value);
  // Appends `bytes` read from `span`, starting again at offset 0 where the
  // block ends.
  static void appendWrapped(std::vector<uint8_t>& out, const DmaSpan& span, uint64_t bytes);
  // An address transfer's place in memory; false (logged when it lies outside
  // its memory) when it cannot be read.
  bool locateAddressTransfer(const PendingTransfer& t, int channel, DmaSpan& span) const;
  void runGifTransfers();
  void runVifAddressTransfer(int vif, const PendingTransfer& t);
  void handOverVif1Transfers();
  void runVif1Job();
  void completeVif1Channel();
  void finishChannel(uint32_t base, int channel);

  // VU1 memory is the VIF1 worker's while a job runs.
  uint8_t* vuRegionForAccess(uint32_t physical, uint32_t size, uint32_t& offset, uint32_t& regionSize);

  std::unique_lock<std::mutex> enterGifPath();
  void submitGifPacketLocked(uint8_t path, const uint8_t* bytes, uint32_t length, bool flushAfter,
                             bool directHL);
  void releaseHeldPath3Locked(bool flush);

  std::mutex gifPathMutex_;
  Vif1Worker* vif1Worker_;
  bool ipuSourceInstalled_ = false;

  std::unique_ptr<uint8_t[]> rdram_;
  std::unique_ptr<uint8_t[]> scratchpad_;
  std::unique_ptr<uint8_t[]> iopRam_;
  std::unique_ptr<uint8_t[]> vram_;
  std::unique_ptr<uint8_t[]> vu0Code_;
  std::unique_ptr<uint8_t[]> vu0Data_;
  std::unique_ptr<uint8_t[]> vu1Code_;
  std::unique_ptr<uint8_t[]> vu1Data_;
};
