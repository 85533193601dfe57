// The emulated I/O processor behind the front end. It owns IOP memory and IOP
// time; the interpreter, the IRX loader and the kernel libraries grow inside
// its Impl.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "kiln/iop/iop_host.h"
#include "kiln/iop/iop_records.h"

namespace kiln::iop::detail {

class IopMemory;

// What the debugger's snapshot shows of the emulator. Safe to read from any
// thread while the emulator runs.
struct IopEmulatorCounters {
    uint64_t cycles = 0;
    uint64_t instructions = 0;
    uint32_t modules = 0;
    uint32_t threads = 0;
    uint32_t rpcServers = 0;
};

class IopEmulator {
public:
    class Impl;

    explicit IopEmulator(IopHost& host);
    ~IopEmulator();
    IopEmulator(const IopEmulator&) = delete;
    IopEmulator& operator=(const IopEmulator&) = delete;

    void reset();
    void advance(uint64_t eeCycles);
    void tick(const IopSifDmaNotice& notice);

    uint32_t allocate(uint32_t size, uint32_t alignment);
    bool readMemory(uint32_t address, void* destination, size_t length);
    bool writeMemory(uint32_t address, const void* source, size_t length);
    bool zeroMemory(uint32_t address, size_t length);

    IopRpcReply callRpcServer(const IopRpcRequest& request);
    bool hasGuestRpcServer(uint32_t sid) const;

    IopModuleLoadResult loadModule(std::string_view guestPath, const void* arguments, int32_t argumentLength);
    IopModuleLoadResult loadModuleFromBuffer(uint32_t eeAddress, const void* arguments, int32_t argumentLength);

    IopEmulatorCounters counters() const;
    IopMemory& memory();
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// True when [address, address + length) lies in IOP RAM as seen from one of
// the three 2 MiB windows at 0, 0x80000000 and 0xA0000000.
bool isValidIopRange(uint32_t address, size_t length);

}  // namespace kiln::iop::detail
