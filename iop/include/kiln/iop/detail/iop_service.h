// A native service stands in for one IOP module family and answers its SIF
// RPCs without running IOP code. The front end owns the services and calls
// them under its IOP lock when that lock is in use.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "kiln/iop/iop_records.h"

namespace kiln::iop::detail {

class IopService {
public:
    virtual ~IopService() = default;

    virtual std::string_view name() const = 0;
    virtual std::span<const uint32_t> rpcServerIds() const = 0;
    // The IOP module names whose load makes the service active; an empty list
    // means it is always active.
    virtual std::span<const std::string_view> moduleNames() const = 0;
    virtual void reset() = 0;
    virtual int32_t rpcArgumentLayout(const IopRpcLayoutQuery& query) = 0;
    virtual IopRpcReply handleRpc(const IopRpcRequest& request) = 0;
    virtual void tick(const IopSifDmaNotice& notice) = 0;
    // May be called from the debugger's thread.
    virtual void describe(std::vector<IopServiceMetric>& metrics) = 0;
};

}  // namespace kiln::iop::detail
