// The emulated machine as one object: guest memory with its devices, the boot
// thread's EE context, the kernel's bookkeeping, the guest heap and the loader.
// Every generated function and native handler receives a pointer to it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ee_kernel_entries.h"
#include "ps2_memory.h"
#include "ps2_recompiled.h"
#include "rom0_file_system.h"

struct HeapBlock {
  uint32_t address = 0;
  uint32_t size = 0;
  bool free = false;
  bool operator==(const HeapBlock&) const = default;
};

struct ThreadExitHandler {
  uint32_t function = 0;
  uint32_t argument = 0;
};

// The last guest registers published for display.
struct GuestRegisterSnapshot {
  uint32_t pc = 0;
  uint32_t ra = 0;
  uint32_t sp = 0;
  uint32_t gp = 0;
};

class PS2Runtime {
 public:
  // Heap and stack area bounds (RDRAM offsets).
  static constexpr uint32_t kHeapLimit = 0x1F00000u;
  static constexpr uint32_t kDefaultHeapBase = 0x100000u;
  static constexpr uint32_t kStackAreaFloor = 0x80000u;
  static constexpr uint32_t kStackAreaTop = 0x100000u;
  // The guest kernel's syscall vector, entry n at kSyscallVector + 4 n.
  static constexpr int64_t kSyscallVector = 0x11F80;
  static constexpr int64_t kKernelWordsEnd = 0x80000;

  PS2Runtime();
  ~PS2Runtime();
  PS2Runtime(const PS2Runtime&) = delete;
  PS2Runtime& operator=(const PS2Runtime&) = delete;

  PS2Memory& memory() { return ps2Memory; }

  // --- guest ELF loader -----------------------------------------------------
  // Loads the executable's PT_LOAD segments into RDRAM and the scratchpad and
  // sets up what depends on the executable. False after printing the reason.
  bool loadELF(const std::string& path);

  // --- memory slow paths: address errors become EE exceptions ------------------
  uint8_t slowRead8(uint8_t* rdram, R5900Context* ctx, uint32_t address);
  uint16_t slowRead16(uint8_t* rdram, R5900Context* ctx, uint32_t address);
  uint32_t slowRead32(uint8_t* rdram, R5900Context* ctx, uint32_t address);
  uint64_t slowRead64(uint8_t* rdram, R5900Context* ctx, uint32_t address);
  __m128i slowRead128(uint8_t* rdram, R5900Context* ctx, uint32_t address);
  void slowWrite8(uint8_t* rdram, R5900Context* ctx, uint32_t address, uint8_t value);
  void slowWrite16(uint8_t* rdram, R5900Context* ctx, uint32_t address, uint16_t value);
  void slowWrite32(uint8_t* rdram, R5900Context* ctx, uint32_t address, uint32_t value);
  void slowWrite64(uint8_t* rdram, R5900Context* ctx, uint32_t address, uint64_t value);
  void slowWrite128(uint8_t* rdram, R5900Context* ctx, uint32_t address, const __m128i& value);

  // Raises the DMAC interrupt of every channel completed since the last call.
  void deliverDmaInterrupts(uint8_t* rdram);

  // --- exceptions and syscalls ------------------------------------------------------
  void raiseException(R5900Context* ctx, int code);
  void raiseBreak(uint8_t* rdram, R5900Context* ctx);
  void tlbWrite(uint8_t* rdram, R5900Context* ctx);
  uint32_t afterEret(R5900Context* ctx);
  bool handleSyscall(uint8_t* rdram, R5900Context* ctx, uint32_t code);

  void setSyscallOverride(uint8_t* rdram, int32_t number, uint32_t handler);
  bool findSyscallOverride(int32_t number, uint32_t& handler);
  void dropThreadExitHandlers(int32_t threadId);
  std::vector<ThreadExitHandler> takeThreadExitHandlers(int32_t threadId);
  std::vector<uint32_t> kernelWrittenWordOffsets();

  void setKernelEntries(EeKernelEntries entries) { kernelEntries = std::move(entries); }

  // --- guest heap and stack area (results are RDRAM offsets, 0 on failure) ---
  uint32_t guestMalloc(uint32_t size, uint32_t alignment);
  uint32_t guestCalloc(uint32_t count, uint32_t size, uint32_t alignment);
  uint32_t guestRealloc(uint32_t address, uint32_t size, uint32_t alignment);
  void guestFree(uint32_t address);
  void configureGuestHeap(uint32_t base, uint32_t end);
  uint32_t guestHeapStart();
  uint32_t guestHeapEnd();
  uint32_t allocateGuestStack(uint32_t size, uint32_t alignment);

  // Copies for the debugger and tests.
  std::vector<HeapBlock> guestHeapBlocks();
  uint32_t guestHeapHighWater();

  // --- IOP side -----------------------------------------------------------------------
  // Resets the IOP side after an executable is loaded.
  void resetIop();

  bool stopRequested() const { return stopFlag.load(); }

  // ------------------------------------------------------------------------------------
  PS2Memory ps2Memory;  // first member: everything else may use it
  Rom0FileSystem rom0;
  R5900Context mainContext;
  GuestRegisterSnapshot guestRegisterSnapshot;
  std::atomic<bool> stopFlag{false};

 private:
  // Heap internals; the caller holds heapMutex.
  void ensureHeapBuilt();
  void initGuestHeap(uint32_t base, uint32_t end);
  uint32_t guestHeapAlloc(uint32_t size, uint32_t alignment);
  void markHeapBlockFree(uint32_t address);
  void mergeFreeHeapBlocks();
  int findUsedHeapBlock(uint32_t address) const;
  void reserveHeapRange(uint32_t start, uint32_t end);
  void setHeapBaseFromLoad(uint32_t base);

  EeKernelEntries kernelEntries;

  std::mutex kernelMapMutex;
  std::unordered_map<int32_t, std::vector<ThreadExitHandler>> threadExitHandlers;
  std::unordered_map<int32_t, uint32_t> syscallOverrides;
  std::unordered_set<uint32_t> kernelWrittenWords;

  std::mutex heapMutex;
  std::mutex stackMutex;
  std::vector<HeapBlock> heapBlocks;
  uint32_t heapStart = kDefaultHeapBase;
  uint32_t heapHighWater = kDefaultHeapBase;
  uint32_t heapEnd = kHeapLimit;
  uint32_t heapBase = kDefaultHeapBase;
  bool heapInitialized = false;
  uint32_t stackFloor = kStackAreaFloor;
  uint32_t stackTop = kStackAreaTop;
};
