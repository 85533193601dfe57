// The emulated machine as one object: guest memory with its devices, the GIF
// queue and the GS front end, the IOP side, the VAG voice player, the guest
// file tables, the vector units, the boot thread's EE context, the kernel's
// bookkeeping, the guest heap and the loader, and the host side of a run (the
// window, the audio device, the game thread and the run loop). Every
// generated function and native handler receives a pointer to it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cycle_profile.h"
#include "ee_kernel_entries.h"
#include "ee_scheduler_interface.h"
#include "generated_identity.h"
#include "gif_queue.h"
#include "gs_core.h"
#include "gs_frame_stager.h"
#include "guest_pc_table.h"
#include "kiln/iop/iop_records.h"
#include "open_file_table.h"
#include "pc_hooks.h"
#include "ps2_memory.h"
#include "ps2_recompiled.h"
#include "rom0_file_system.h"
#include "run_loop_hooks.h"
#include "vag_voice_player.h"
#include "vif1_worker.h"
#include "vu_unit.h"

class PS2IopHostAdapter;
namespace kiln::iop {
class IopSystem;
}
namespace kiln::platform {
class AudioDevice;
class Texture;
class Window;
}  // namespace kiln::platform

// The note that the SIF DMA handlers hand to the IOP side before and after
// each copy: direction 0 EE to IOP, 1 IOP to EE; phase 0 before, 1 after.
using IopTransferEvent = kiln::iop::IopSifDmaNotice;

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

// How the loop poll sees the VIF1 worker: the process's one worker unless a
// test links another. Null entries mean no job is ever outstanding.
struct Vif1WorkerLink {
  bool (*isJobPending)() = &isVif1JobPending;
  void (*waitIdle)() = &waitVif1Idle;
};

// What the SIF library, which stands above the kernel, gives the runtime: the
// reset of its command layer that each run makes before the game thread
// starts, and the delivery of one IOP-to-EE command packet on the game
// thread (false when the packet is dropped). Empty: no reset, no delivery.
struct SifLinks {
  std::function<void()> reset;
  std::function<bool(uint8_t* rdram, uint32_t commandId, const uint8_t* packet, uint32_t length)> dispatchCommand;
};

// What the dispatcher does after reporting a call or jump target that has no
// host function.
enum MissingTargetPolicy : int32_t {
  kMissingTargetStopRun = 0,         // set the stop flag and stop the scheduler
  kMissingTargetReport = 1,          // leave pc at the target for the scheduler (default)
  kMissingTargetBreak = 2,           // as 1, and stop in an attached debugger after a report
  kMissingTargetSkipCall = 3,        // calls only: go on at the return address as if it had returned
};

class PS2Runtime;

// A developer hook (the debugger's set-up, per-frame and shut-down calls),
// always called on the main thread.
using RuntimeHook = void (*)(PS2Runtime& runtime, void* user);

// The inline-charge window comes first: generated code finds it at the
// runtime's address (ps2_recompiled.h).
class PS2Runtime : public EeInlineCharges {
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

  // --- start-up, the run and shutdown ---------------------------------------
  // Guest memory, the core-unit bindings, the window (640 x 448, resizable,
  // hidden when KILN_HIDDEN begins with '1'; no key closes it), the audio
  // device as KILN_MUTE says, the 60 frames per second target, then the
  // onInit hook. False after a message; whatever it opened is closed by the
  // destructor.
  bool initialize(const char* title);
  // Wires RDRAM and VRAM to the GS front end, VIF1 and VU1 (and resets the
  // IOP side and both vector units) when the memory's blocks were made anew
  // since the last call, wherever they lie; false while either block is
  // missing.
  bool syncCoreSubsystems();
  // Replaces the developer hooks; active ones get their onShutdown first.
  void setHooks(RuntimeHook onInit, RuntimeHook onFrame, RuntimeHook onShutdown, void* user);
  bool hooksActive() const { return hooksActive_; }
  // The run: resets the SIF command layer and the IOP side, writes the kernel's words in low RDRAM,
  // prepares the boot context, starts the game thread ("GameThread", which
  // boots the kernel and runs the scheduler loop) and shows pictures on the
  // calling thread, the main thread, until the window closes, a stop is
  // requested or the game thread ends; then stops the scheduler, joins the
  // game thread and closes the window. Throws when the game thread cannot
  // be started.
  void run();
  // Steps of run() before the game thread starts, also for tests: the
  // kernel's words (cleared from an earlier run, then 0x8001 at 0x2F0, 0x1F80
  // at 0x2F8 and every SetSyscall vector entry), and the boot context (a0 =
  // a1 = 0, sp = 0x1FFFFF0) with its registers published.
  void seedKernelWords();
  void prepareBootContext();
  // The VU1 run entries that VIF1's MSCAL and MSCNT reach (bound by
  // syncCoreSubsystems): FBRST's D and T enables into VU1, the run, and
  // VU1's stop flags into VPU-STAT bits 9 and 10. On the VIF1 worker the
  // enables come from FBRST as it was when the job was handed over, and the
  // stop flags wait for the job's completion on the game thread.
  void vu1StartProgram(uint32_t startBytes, uint32_t top, uint32_t itop);
  void vu1ContinueProgram(uint32_t top, uint32_t itop);

  // The host side of the run: the process's window and audio device unless a
  // test hands in others before initialize; the run loop's process-wide
  // hooks unless a test hands in others; the clock that KILN_SHOT follows
  // when BMQAC_PADCLOCK is "frame" (the guest's presented frames).
  kiln::platform::Window& window() { return *window_; }
  void useWindow(kiln::platform::Window& window) { window_ = &window; }
  kiln::platform::AudioDevice& audioDevice() { return *audioDevice_; }
  void useAudioDevice(kiln::platform::AudioDevice& device) { audioDevice_ = &device; }
  void useRunLoopHooks(const RunLoopHooks& hooks) { runHooks_ = &hooks; }
  void setFrameClock(double (*frameClockSeconds)()) { frameClock_ = frameClockSeconds; }
  // What the run loop shows, kept between passes (main thread only).
  GsFrameStager& frameStager() { return frameStager_; }
  uint8_t* boundRdram() const { return boundRdram_; }
  uint8_t* boundVram() const { return boundVram_; }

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
  // Raises one channel's DMAC interrupt in the kernel (nothing without one).
  void raiseDmacInterrupt(uint8_t* rdram, int channel);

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

  // --- guest calls: dispatcher, function lookup, loop poll --------------------------
  // The runtime side of every JAL, JALR and register jump but a return
  // through ra; see ee_runtime::callDispatch for the contract.
  bool callDispatch(uint8_t* rdram, R5900Context* ctx, uint32_t target, uint32_t fromPc, uint32_t returnPc,
                    int kind, const char* name);
  // Whether a call came back to the instruction after its delay slot, from
  // the pc and sp (savedSp: its low word before the call) the callee left.
  bool judgeReturnedCall(R5900Context* ctx, uint32_t fromPc, uint32_t target, uint32_t returnPc,
                         uint32_t savedSp);
  // The runtime side of every loop back edge; true sends the thread back to
  // the scheduler.
  bool loopPoll(uint32_t instructions);

  // Hands what generated code charged inline to the scheduler and closes
  // the window. Every entry from generated code into the runtime and every
  // return of generated code to its host caller but generated code comes
  // here first, so that nothing of the runtime sees a clock behind the
  // charges made.
  void closeInlineCharges() {
    if (cyclesLeft != 0) settleInlineCharges();
  }
  // Whether an inline window is open (for tests and tools).
  bool inlineChargesOpen() const { return cyclesLeft != 0; }
  // The flag a scheduler sets, from any thread, to have generated code
  // leave at its next charge point; a scheduler that offers inline charges
  // keeps its request here (EeSchedulerInterface::leaveFlag). Attaching
  // another scheduler clears it.
  EeLeaveRequest& leaveRequest() { return leaveNow; }

  // Read-only; callable from any thread once the table is registered.
  bool hasFunction(uint32_t pc) const { return pcTable->find(pc) != nullptr; }
  // The table's function, else dispatchFallback (after an error line); the pc
  // goes into the calling thread's trace either way.
  RecompiledFunction lookupFunction(uint32_t pc);
  // Reports a target without a host function (each distinct target once per
  // runtime, up to kMissingTargetReportLimit), leaves pc at the target and
  // applies the policy.
  void handleMissingTarget(uint8_t* rdram, R5900Context* ctx, uint32_t target, uint32_t source, int kind,
                           const char* op);

  static constexpr size_t kMissingTargetReportLimit = 64;

  // False, keeping the current policy, for a value that is no policy.
  bool setMissingTargetPolicy(int32_t policy);
  int32_t missingTargetPolicy() const { return missingTargetPolicy_; }
  // True once any missing target has been reported.
  bool missingTargetWasReported() const { return missingTargetReported.load() != 0; }

  // A call that comes back to a pc outside [low, high] is reported as a bad
  // return. The constructor takes the carried profile's return range
  // (game_profile.h); without one the range is [0x100000, 0xFFFFFFFF].
  void setPlausibleReturnRange(uint32_t low, uint32_t high);
  uint32_t plausibleReturnLow() const { return plausibleReturnLow_; }
  uint32_t plausibleReturnHigh() const { return plausibleReturnHigh_; }

  // The kernel's scheduler, which the dispatcher and the poll charge; none
  // until the kernel attaches it (calls then always run, loops never yield).
  EeSchedulerInterface* scheduler() const { return eeScheduler; }
  void attachScheduler(EeSchedulerInterface* scheduler) {
    closeInlineCharges();
    if (scheduler != nullptr && scheduler != eeScheduler) leaveNow.store(false, std::memory_order_relaxed);
    eeScheduler = scheduler;
  }
  // Takes ownership of the kernel's scheduler and attaches it. The runtime's
  // destructor asks it to stop, stops the IOP side (whose thread may still
  // signal the kernel) and only then destroys it.
  void adoptScheduler(std::unique_ptr<EeSchedulerInterface> scheduler);

  void setVif1WorkerLink(Vif1WorkerLink link) {
    closeInlineCharges();
    vif1Link = link;
  }

  // The tables the dispatcher and the poll consult: the process's own unless
  // a caller (a test, a tool) hands in others. The object must outlive the
  // runtime's use of it.
  const GuestPcTable& guestPcTable() const { return *pcTable; }
  void useGuestPcTable(const GuestPcTable& table) { pcTable = &table; }
  // The executable the code was generated from, which loadELF insists on.
  const GeneratedIdentity& generatedIdentity() const { return *identity_; }
  void useGeneratedIdentity(const GeneratedIdentity& identity) { identity_ = &identity; }
  void usePcHooks(const PcHookTable& hooks) {
    closeInlineCharges();
    hookTable = &hooks;
  }
  void useCycleProfile(CycleProfile& profile) {
    closeInlineCharges();
    profile_ = &profile;
  }

  // --- IOP side -----------------------------------------------------------------------
  // The EE side reaches the IOP library only through these. The bound ones
  // (callIopRpc, loadIopModule, loadIopModuleBuffer, tickIop) bind the host
  // adapter to the caller's context and RDRAM for the length of the call.
  void advanceIop(uint64_t eeCycles);
  // EE cycles that advanceIop may be given, in total, before the IOP side
  // does more than add them up (all ones without an IOP side).
  uint64_t iopQuietCycles();
  uint32_t allocIopMemory(uint32_t size, uint32_t alignment);
  bool hasIopRpcServer(uint32_t sid);
  kiln::iop::IopRpcReply callIopRpc(uint8_t* rdram, R5900Context* ctx, kiln::iop::IopRpcRequest& request);
  int32_t queryRpcArgumentLayout(const kiln::iop::IopRpcLayoutQuery& query);
  kiln::iop::IopModuleLoadResult loadIopModule(std::string_view path, const void* arguments,
                                               int32_t argumentLength);
  kiln::iop::IopModuleLoadResult loadIopModuleBuffer(uint32_t eeAddress, const void* arguments,
                                                     int32_t argumentLength);
  void tickIop(uint8_t* rdram, const IopTransferEvent& event);
  // Resets the IOP side (an IOP reboot, a newly loaded executable).
  void resetIop();
  kiln::iop::IopSnapshot snapshotIop();
  bool isIopRangeValid(uint32_t address, uint32_t length);
  bool readIopMemory(uint32_t address, void* destination, uint32_t length);
  bool writeIopMemory(uint32_t address, const void* source, uint32_t length);
  bool clearIopMemory(uint32_t address, uint32_t length);

  // The SIF library's links (installSif sets them).
  void setSifLinks(SifLinks links) { sifLinks_ = std::move(links); }
  const SifLinks& sifLinks() const { return sifLinks_; }
  // Every scheduler pass, on the game thread: the packets the IOP thread
  // queued go to the SIF command dispatch with this runtime's RDRAM.
  void deliverQueuedSifCommands();

  PS2IopHostAdapter& iopHost() { return *iopHostAdapter; }
  kiln::iop::IopSystem* iopFrontEnd() { return iopSystem.get(); }
  // Puts another front end (built on iopHost()) in place of the current one,
  // or none; for tests and tools that need other IOP services.
  void replaceIopFrontEnd(std::unique_ptr<kiln::iop::IopSystem> frontEnd);

  bool stopRequested() const { return stopFlag.load(); }

  // ------------------------------------------------------------------------------------
  // Declared (and so constructed) in this order; everything after the memory
  // may use it, and the owning pointers below are made last.
  PS2Memory ps2Memory;
  GifQueue gifPathQueue;  // PATH1-3 packets in order before the GS
  GsCore gsCore;
  VagVoicePlayer vagPlayer;
  Rom0FileSystem rom0;
  OpenFileTable openFiles;  // the fio calls' descriptors, from 3 up
  VuUnit vu0Unit;
  VuUnit vu1Unit;
  R5900Context mainContext;
  GuestRegisterSnapshot guestRegisterSnapshot;
  // stopFlag, the stop request, is EeInlineCharges'.

 private:
  // What VU1 takes from and gives back to the guest context around a job on
  // the VIF1 worker: FBRST at the hand-over, the stop flags of the job's last
  // run until its completion. The worker's mutex and its finished flag order
  // these between the two threads.
  struct Vu1JobBits {
    uint32_t fbrst = 0;
    bool stopFlagsPending = false;
    uint8_t dStop = 0;
    uint8_t tStop = 0;
  };

  R5900Context& vu1GuestContext();
  R5900Context* vu1RunContext();
  void beforeVu1Run(const R5900Context* ctx);
  void afterVu1Run(R5900Context* ctx);
  void noteVif1HandOff();
  void applyVif1JobStopFlags();
  void bindCoreCallbacks();
  void gameThreadMain(std::atomic<bool>& done);
  void presentGsFrame(kiln::platform::Texture& stagingTexture, uint32_t& width, uint32_t& height);
  void drawFrame(kiln::platform::Texture& stagingTexture, uint32_t width, uint32_t height);
  void showFrames(kiln::platform::Texture& stagingTexture, const std::atomic<bool>& gameThreadDone);

  bool dispatchThroughScheduler(uint8_t* rdram, R5900Context* ctx, uint32_t target, uint32_t fromPc,
                                uint32_t returnPc, int kind, const char* name);
  bool runCallee(RecompiledFunction callee, uint8_t* rdram, R5900Context* ctx, uint32_t target, uint32_t fromPc,
                 uint32_t returnPc);
  // The window after a charge the scheduler answered false.
  void openInlineCharges();
  void settleInlineCharges();
  bool noteMissingTarget(uint32_t target);
  bool vif1JobPending() const { return vif1Link.isJobPending != nullptr && vif1Link.isJobPending(); }
  void waitVif1Idle() const {
    if (vif1Link.waitIdle != nullptr) vif1Link.waitIdle();
  }

  const GuestPcTable* pcTable = &processGuestPcTable();
  const GeneratedIdentity* identity_ = &processGeneratedIdentity();
  const PcHookTable* hookTable = &pcHooks();
  CycleProfile* profile_ = &cycleProfile();
  EeSchedulerInterface* eeScheduler = nullptr;
  Vif1WorkerLink vif1Link;

  int32_t missingTargetPolicy_ = kMissingTargetReport;
  std::atomic<uint8_t> missingTargetReported{0};
  std::mutex missingTargetMutex;
  std::unordered_set<uint32_t> reportedMissingTargets;
  bool missingTargetCapNoted = false;
  uint32_t plausibleReturnLow_ = 0x100000u;
  uint32_t plausibleReturnHigh_ = 0xFFFFFFFFu;

  // The adapter outlives the front end built on it.
  std::unique_ptr<PS2IopHostAdapter> iopHostAdapter;
  std::unique_ptr<kiln::iop::IopSystem> iopSystem;
  // Made after the members it uses, destroyed before them.
  std::unique_ptr<EeSchedulerInterface> ownedScheduler;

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
  SifLinks sifLinks_;

  // The host side.
  kiln::platform::Window* window_;
  kiln::platform::AudioDevice* audioDevice_;
  bool audioOpened_ = false;
  const RunLoopHooks* runHooks_ = &runLoopHooks();
  double (*frameClock_)() = nullptr;
  GsFrameStager frameStager_;
  VuHostLink vu1Link_;
  Vu1JobBits vu1Job_;

  RuntimeHook onInit_ = nullptr;
  RuntimeHook onFrame_ = nullptr;
  RuntimeHook onShutdown_ = nullptr;
  void* hookUser_ = nullptr;
  bool hooksActive_ = false;

  uint8_t* boundRdram_ = nullptr;
  uint8_t* boundVram_ = nullptr;
  uint64_t boundGeneration_ = 0;  // the memory's block generation bound, 0 for none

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

// What lookupFunction answers for a pc without a host function: run, it
// reports the context's pc as a missing target (source 0, kind 2, op
// "dispatch").
void dispatchFallback(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
