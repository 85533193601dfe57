// The emulator's inner state. For now it keeps IOP time and memory: with no
// interpreter there is never a ready IOP thread, so IOP time passes as idle
// time, loads fail and no IOP-side RPC server exists.
#pragma once

#include <atomic>
#include <cstdint>

#include "kiln/iop/detail/IopEmulator.h"
#include "kiln/iop/detail/IopMemory.h"

namespace kiln::iop::detail {

// EE cycles gathered before any IOP work runs (512 IOP cycles).
inline constexpr uint64_t kEeCyclesPerIopRun = 4096;
// The IOP clock is one eighth of the EE clock.
inline constexpr uint32_t kEeToIopShift = 3;

class IopEmulator::Impl {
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

    IopEmulatorCounters counters() const;
    IopMemory& memory() { return memory_; }
    uint64_t cycles() const { return cycles_; }
    uint64_t eeCycleRemainder() const { return eeCycleRemainder_; }

private:
    void run(uint64_t iopCycles);
    void publishCounters();

    IopHost* host_;
    IopMemory memory_;
    uint64_t cycles_ = 0;
    uint64_t instructions_ = 0;
    uint64_t eeCycleRemainder_ = 0;
    // Copies of the counters for readers on other threads (the debugger).
    std::atomic<uint64_t> publishedCycles_{0};
    std::atomic<uint64_t> publishedInstructions_{0};
};

}  // namespace kiln::iop::detail
