// The IOP library's front end, the one object of the library the runtime
// holds. It routes SIF RPCs to IOP-side servers or native services, decides
// module loads, forwards IOP memory operations, and runs the emulator inline
// or on the IOP thread.
//
// Process-wide switches, each read once:
//   KILN_NO_IOP        beginning with '1': native mode (native services only,
//                      module loads by path not performed, the emulator never runs)
//   BMQAC_IOP_THREAD   beginning with '0': run the emulator inline in advance()
//   BMQAC_IOP_STATS    present: the IOP thread reports its load every 5 seconds
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "kiln/iop/iop_host.h"
#include "kiln/iop/iop_records.h"

namespace kiln::iop {

namespace detail {
class IopService;
}

class IopSystem {
public:
    // The host must outlive the front end.
    explicit IopSystem(IopHost& host);
    // With the given services in place of the native ones, in this order.
    IopSystem(IopHost& host, std::vector<std::unique_ptr<detail::IopService>> services);
    // Stops and joins the IOP thread when it was started.
    ~IopSystem();
    IopSystem(const IopSystem&) = delete;
    IopSystem& operator=(const IopSystem&) = delete;

    void reset();
    void advance(uint64_t eeCycles);
    // EE cycles that advance() may be given, in total over any number of
    // calls, before one of them would do more than add them up (run the
    // emulator or hand cycles to the IOP thread): the caller may then give
    // them in one call with the same effect. Called on the thread that
    // calls advance().
    uint64_t quietCycles();
    void tick(const IopSifDmaNotice& notice);
    IopRpcReply callRpc(const IopRpcRequest& request);
    int32_t rpcArgumentLayout(const IopRpcLayoutQuery& query);
    bool hasRpcServer(uint32_t sid);
    IopModuleLoadResult loadModule(std::string_view guestPath, const void* arguments, int32_t argumentLength);
    IopModuleLoadResult loadModuleFromBuffer(uint32_t eeAddress, const void* arguments, int32_t argumentLength);

    uint32_t allocate(uint32_t size, uint32_t alignment);
    bool readMemory(uint32_t address, void* destination, size_t length);
    bool writeMemory(uint32_t address, const void* source, size_t length);
    bool zeroMemory(uint32_t address, size_t length);
    // Takes no lock.
    bool isValidRange(uint32_t address, size_t length) const;

    // Callable from any thread.
    IopSnapshot snapshot();
    // Blocks until the emulator has run `iopCycles` IOP cycles in all (those
    // handed to the IOP thread run there), or until the deadline: whether it
    // has. Callable from any thread but the IOP thread.
    bool awaitEmulatedCycles(uint64_t iopCycles, std::chrono::steady_clock::time_point deadline);
    // Whether advance() has handed cycles to the IOP thread yet.
    bool iopThreadStarted() const;
    // How far the IOP thread is (tools and tests wait on it; callable from
    // any thread, takes no lock): EE cycles handed to it and emulated by it,
    // and callers now waiting for the IOP lock. It emulates its backlog only
    // while at least 8192 EE cycles are owed.
    struct ThreadProgress {
        uint64_t owedCycles = 0;
        uint64_t consumedCycles = 0;
        uint32_t eeWaiters = 0;
    };
    ThreadProgress iopThreadProgress() const;

    static bool nativeMode();
    static bool onIopThread();

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace kiln::iop
