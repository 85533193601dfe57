// The emulator's inner state: IOP time and memory, the R3000 step, guest calls
// from native code, IRX modules with their import dispatch, and the registry
// of exported libraries. No IOP thread exists yet, so IOP time passes as idle
// time and modules run only inside their load request and guest calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kiln/iop/detail/iop_cpu_context.h"
#include "kiln/iop/detail/iop_emulator.h"
#include "kiln/iop/detail/iop_export_registry.h"
#include "kiln/iop/detail/iop_guest_executor.h"
#include "kiln/iop/detail/iop_import_stub.h"
#include "kiln/iop/detail/iop_memory.h"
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
    kImportNotHandled = 2,     // the call returns to its caller with v0 = 0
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

    IopEmulatorCounters counters() const;
    IopMemory& memory() { return memory_; }
    IopExportRegistry& exports() { return exports_; }
    const std::map<int32_t, IrxModuleRecord>& irxModules() const { return irxModules_; }
    uint32_t arenaCursor() const { return arenaCursor_; }
    IopCpuContext* currentContext() { return currentContext_; }
    uint64_t cycles() const { return cycles_; }
    uint64_t instructions() const { return instructions_; }
    uint64_t eeCycleRemainder() const { return eeCycleRemainder_; }

private:
    void run(uint64_t iopCycles);
    void publishCounters();
    bool callImport(IopCpuContext& context);
    void haltOnException(IopCpuContext& context, uint32_t faultingPc);
    uint32_t guestCallStack(int32_t depth) const;

    IopHost* host_;
    IopMemory memory_;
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
    // Copies of the counters for readers on other threads (the debugger).
    std::atomic<uint64_t> publishedCycles_{0};
    std::atomic<uint64_t> publishedInstructions_{0};
    std::atomic<uint32_t> publishedModules_{0};
};

}  // namespace kiln::iop::detail
