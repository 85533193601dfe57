/*
 * Forwards sound RPC calls to the host. The service claims one server id, and handleRpc passes the
 * function number and both EE buffers on as address ranges, copying nothing itself. It keeps no
 * state of its own, so reset and tick have nothing to do.
 */
#include "kiln/iop/detail/native_services.h"

namespace kiln::iop::detail {
namespace {

constexpr uint32_t kSids[] = {kLibSdSid};
constexpr std::string_view kModuleNames[] = {"libsd"};

class LibSdService final : public IopService {
public:
    explicit LibSdService(IopHost& host) : host_(&host) {}

    std::string_view name() const override { return "libsd"; }
    std::span<const uint32_t> rpcServerIds() const override { return kSids; }
    std::span<const std::string_view> moduleNames() const override { return kModuleNames; }
    void reset() override {}
    int32_t rpcArgumentLayout(const IopRpcLayoutQuery&) override { return kRpcLayoutNoOpinion; }
    void tick(const IopSifDmaNotice&) override {}
    void describe(std::vector<IopServiceMetric>&) override {}

    IopRpcReply handleRpc(const IopRpcRequest& request) override {
        IopRpcReply reply;
        if (request.sid != kLibSdSid) return reply;
        host_->handleSoundRpc(request.sid, request.rpcNumber, IopEeRange{request.sendAddress, request.sendSize},
                              IopEeRange{request.recvAddress, request.recvSize});
        // Set once the host call returns, with no check of its outcome; a foreign sid leaves above
        // with the default reply.
        reply.handled = 1;
        reply.replyAddress = request.recvAddress;
        return reply;
    }

private:
    // Borrowed: the host must outlive the service.
    IopHost* host_;
};

}  // namespace

std::unique_ptr<IopService> makeLibSdService(IopHost& host) {
    return std::make_unique<LibSdService>(host);
}

}  // namespace kiln::iop::detail
