// The emulator's inner state: IOP time and memory, the R3000 step, the IOP
// threads run in slices, timed interrupts and deferred guest callbacks, guest
// calls from native code, IRX modules with their import dispatch to the
// kernel-library emulations, and the registry of exported libraries.
//
// IOP time advances only in run(): ready threads run in slices of at most 256
// instructions, and idle time is skipped in one jump to the next event. Timed
// interrupts, timer handlers and deferred callbacks run as nested guest calls
// between the steps of a slice or a guest call; while the guest has
// interrupts disabled (I_CTRL 0) they are held and delivered once it enables
// them again. Not thread-safe: every call comes under the front end's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kiln/iop/detail/cdvdman_state.h"
#include "kiln/iop/detail/iop_cpu_context.h"
#include "kiln/iop/detail/iop_emulator.h"
#include "kiln/iop/detail/iop_export_registry.h"
#include "kiln/iop/detail/iop_guest_executor.h"
#include "kiln/iop/detail/iop_hard_timers.h"
#include "kiln/iop/detail/iop_import_stub.h"
#include "kiln/iop/detail/iop_interrupts.h"
#include "kiln/iop/detail/iop_ioman.h"
#include "kiln/iop/detail/iop_memory.h"
#include "kiln/iop/detail/iop_sif_libraries.h"
#include "kiln/iop/detail/iop_thread_manager.h"
#include "kiln/iop/detail/irx_image.h"

namespace kiln::iop::detail {

// EE cycles gathered before any IOP work runs (512 IOP cycles).
inline constexpr uint64_t kEeCyclesPerIopRun = 4096;
// The IOP clock is one eighth of the EE clock.
inline constexpr uint32_t kEeToIopShift = 3;

// Return addresses that end a thread and a guest call from native code.
inline constexpr uint32_t kIopThreadExitAddress = 0x1FFFFF00;
inline constexpr uint32_t kIopGuestCallReturnAddress = 0x1FFFFF04;
inline constexpr uint32_t kIopModuleStartBudget = 2'000'000;
// Longest run of one thread before the run loop looks at events again.
inline constexpr uint64_t kIopThreadSliceInstructions = 256;
// A cdvdman completion reaches its callback this many IOP cycles later.
inline constexpr uint64_t kIopCompletionCallbackDelay = 128;
inline constexpr uint64_t kNoTimedEvent = ~uint64_t{0};

// Guest-call stacks: 8 KiB per nesting level for the first seven levels from
// the top of RAM; deeper calls share what is left above the heap.
inline constexpr uint32_t kGuestCallStackTop = 0x1FFEE0;
inline constexpr uint32_t kGuestCallStackStride = 0x2000;
inline constexpr int32_t kGuestCallStackLevels = 7;
inline constexpr uint32_t kDeepCallStackTop = kGuestCallStackTop - kGuestCallStackLevels * kGuestCallStackStride;
inline constexpr uint32_t kDeepCallFrame = 64;
inline constexpr uint32_t kDeepCallMinimumStack = 0x200;

struct DeferredGuestCall {
    uint32_t function = 0;
    uint32_t gp = 0;
    uint32_t argument = 0;
    // A cdvdman completion: function, gp and argument are taken from cdvdman's
    // record when the call falls due, so that completions recorded meanwhile
    // share this one delivery.
    bool cdvdmanCompletion = false;
};

struct IrxModuleRecord {
    int32_t id = 0;
    std::string path;
    std::string name;
    uint32_t base = 0;
    uint32_t entry = 0;
    uint32_t gp = 0;
    bool resident = false;
};

enum IopImportOutcome : int32_t {
    kImportHandled = 0,        // the call returns to its caller
    kImportEnteredExport = 1,  // pc is now the exported function
    kImportNotHandled = 2,     // the call returns to its caller: v0 = 0 when nothing knew the
                               // function, unchanged when its library's family declined it
};

class IopEmulator::Impl : public IopGuestExecutor {
public:
    explicit Impl(IopHost& host);

    void reset();
    void advance(uint64_t eeCycles);
    void tick(const IopSifDmaNotice&) {}

    uint32_t allocate(uint32_t size, uint32_t alignment);
    bool readMemory(uint32_t address, void* destination, size_t length);
    bool writeMemory(uint32_t address, const void* source, size_t length);
    bool zeroMemory(uint32_t address, size_t length);

    IopRpcReply callRpcServer(const IopRpcRequest& request);
    bool hasGuestRpcServer(uint32_t sid) const;

    IopModuleLoadResult loadModule(std::string_view guestPath, const void* arguments, int32_t argumentLength);
    IopModuleLoadResult loadModuleFromBuffer(uint32_t eeAddress, const void* arguments, int32_t argumentLength);
    IopModuleLoadResult loadIrxElf(std::string_view path, const std::vector<uint8_t>& image, const void* arguments,
                                   int32_t argumentLength);

    // One instruction or one import call of a context; false when it cannot go on.
    bool stepGuest(IopCpuContext& context);
    uint32_t runGuestCall(uint32_t function, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t gp,
                          uint32_t instructionBudget);
    uint32_t callGuestFunction(uint32_t address, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
                               uint32_t gp) override;
    uint32_t callGuestFunctionBudgeted(uint32_t address, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
                                       uint32_t gp, uint32_t instructionBudget) override;

    int32_t dispatchIrxImport(const IopImportStub& import, IopCpuContext& context);
    bool loadcoreHle(uint32_t functionIndex, IopCpuContext& context);

    // A guest call the run loop makes at or after dueCycle, with a0 = argument.
    void scheduleDeferredCall(uint64_t dueCycle, DeferredGuestCall call);
    // Raises the interrupt at or after dueCycle, replacing an earlier entry.
    void scheduleTimedInterrupt(int32_t interrupt, uint64_t dueCycle);

    IopEmulatorCounters counters() const;
    IopMemory& memory() { return memory_; }
    IopExportRegistry& exports() { return exports_; }
    IopThreadManager& threads() { return threads_; }
    IopSifState& sif() { return sif_; }
    CdvdmanState& cdvdman() { return cdvdman_; }
    IopIomanState& ioman() { return ioman_; }
    IopInterruptState& interrupts() { return interrupts_; }
    IopTimerState& timers() { return timers_; }
    const std::map<int32_t, uint64_t>& timedInterrupts() const { return timedInterrupts_; }
    size_t deferredCallCount() const { return deferredCalls_.size(); }
    const std::map<int32_t, IrxModuleRecord>& irxModules() const { return irxModules_; }
    uint32_t arenaCursor() const { return arenaCursor_; }
    IopCpuContext* currentContext() { return currentContext_; }
    uint64_t cycles() const { return cycles_; }
    uint64_t instructions() const { return instructions_; }
    uint64_t eeCycleRemainder() const { return eeCycleRemainder_; }

    // IOP cycles: ready threads in slices, idle time skipped to the next event.
    void run(uint64_t iopCycles);

private:
    void runThreadSlice(IopGuestThread& thread, uint64_t sliceInstructions);
    void skipIdle(uint64_t target);
    void pollEvents();
    void processTimedInterrupts();
    void processDeferredCalls();
    void fireDueTimers();
    void recomputeNextTimedDue();
    void publishCounters();
    bool callImport(IopCpuContext& context);
    void haltOnException(IopCpuContext& context, uint32_t faultingPc);
    // 0 when no stack is left for a call at this depth.
    uint32_t guestCallStack(int32_t depth) const;

    IopHost* host_;
    IopMemory memory_;
    IopThreadManager threads_{memory_};
    CdvdmanState cdvdman_{*host_, memory_, threads_};
    IopSifState sif_{*host_, memory_, threads_};
    IopInterruptState interrupts_{memory_};
    IopTimerState timers_;
    IopIomanState ioman_{memory_};
    IopExportRegistry exports_{memory_};
    std::map<int32_t, IrxModuleRecord> irxModules_;
    int32_t nextModuleId_ = 1;
    uint32_t arenaCursor_ = kIopModuleArenaBase;
    std::vector<IrxReservedRange> fixedRanges_;
    uint64_t cycles_ = 0;
    uint64_t instructions_ = 0;
    uint64_t eeCycleRemainder_ = 0;
    IopCpuContext* currentContext_ = nullptr;
    int32_t callDepth_ = 0;
    std::map<int32_t, uint64_t> timedInterrupts_;
    uint64_t nextTimedDue_ = kNoTimedEvent;
    std::multimap<uint64_t, DeferredGuestCall> deferredCalls_;
    bool timedEventsBusy_ = false;
    bool deferredCallsBusy_ = false;
    // Copies of the counters for readers on other threads (the debugger).
    std::atomic<uint64_t> publishedCycles_{0};
    std::atomic<uint64_t> publishedInstructions_{0};
    std::atomic<uint32_t> publishedModules_{0};
    std::atomic<uint32_t> publishedThreads_{0};
    std::atomic<uint32_t> publishedServers_{0};
};

}  // namespace kiln::iop::detail
