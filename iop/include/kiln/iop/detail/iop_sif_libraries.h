// The IOP side of SIF: the sifcmd library (command packets to the EE, the
// table of IOP-side RPC servers) and the sifman library (DMA into EE memory).
// An EE call to a registered server runs the server function at once as a
// guest call (callIopRpcServer), copying the call's data in and the reply out
// through the host: no IOP thread has to serve it, and a module's RPC loop
// thread simply sleeps. Command packets and DMA reach EE memory and the EE's
// command dispatch through IopHost; their source bytes must be touched IOP
// RAM (written or allocated), so that no stale or foreign memory leaves.
// Runs on the thread that runs the emulator; no locks of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "kiln/iop/detail/iop_cpu_context.h"
#include "kiln/iop/iop_host.h"
#include "kiln/iop/iop_records.h"

namespace kiln::iop::detail {

class IopGuestExecutor;
class IopMemory;
class IopThreadManager;

struct IopRpcServerEntry {
    uint32_t sid = 0;
    uint32_t serverRecord = 0;
    uint32_t function = 0;
    uint32_t gp = 0;
    uint32_t buffer = 0;
    uint32_t callbackFunction = 0;
    uint32_t callbackBuffer = 0;
    uint32_t queue = 0;
};

inline constexpr size_t kSifCommandMinimum = 16;
inline constexpr size_t kSifCommandMaximum = 112;
inline constexpr uint32_t kSifDmaMaximumDescriptors = 32;

class IopSifState {
public:
    IopSifState(IopHost& host, IopMemory& memory, IopThreadManager& threads)
        : host_(host), memory_(memory), threads_(threads) {}

    void reset();

    // Arguments past a3 come from the caller's stack (sp + 16, + 20, + 24).
    bool sifcmdHle(uint32_t function, IopCpuContext& context);
    bool sifmanHle(uint32_t function, IopCpuContext& context);

    // All zero (not handled) when no server with a function serves the SID.
    IopRpcReply callIopRpcServer(const IopRpcRequest& request, IopGuestExecutor& executor);
    bool hasServer(uint32_t sid) const { return servers_.contains(sid); }
    size_t serverCount() const { return servers_.size(); }
    const IopRpcServerEntry* server(uint32_t sid) const;

private:
    uint32_t nextTransfer();
    uint32_t sendCommand(const IopCpuContext& context);
    uint32_t setDma(uint32_t descriptors, uint32_t count);
    void registerServer(IopCpuContext& context);

    IopHost& host_;
    IopMemory& memory_;
    IopThreadManager& threads_;
    std::unordered_map<uint32_t, IopRpcServerEntry> servers_;
    int32_t nextTransferId_ = 1;
    bool initialized_ = false;
};

}  // namespace kiln::iop::detail
