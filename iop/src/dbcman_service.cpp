/*
 * Answers the RPC calls of one server id in place of an IOP module. A version query gets the fixed
 * reported version written into the caller's EE receive buffer; other RPC numbers are acknowledged
 * and logged a limited number of times. The counters behind describe() and the log limits share
 * one mutex, which is released before the host's log is called. reset() zeroes them, so the first
 * version query and 32 more unknown calls are logged again.
 */
#include <algorithm>
#include <mutex>

#include "hex_text.h"
#include "kiln/iop/detail/native_services.h"

namespace kiln::iop::detail {
namespace {

constexpr uint32_t kSids[] = {kDbcmanSid};
constexpr std::string_view kModuleNames[] = {"dbcman", "dbcm", "dbcmserv"};
constexpr uint32_t kStubLogLimit = 32;

class DbcmanService final : public IopService {
public:
    explicit DbcmanService(IopHost& host) : host_(&host) {}

    std::string_view name() const override { return "dbcman"; }
    std::span<const uint32_t> rpcServerIds() const override { return kSids; }
    std::span<const std::string_view> moduleNames() const override { return kModuleNames; }
    int32_t rpcArgumentLayout(const IopRpcLayoutQuery&) override { return kRpcLayoutNoOpinion; }
    void tick(const IopSifDmaNotice&) override {}

    void reset() override {
        std::lock_guard guard(mutex_);
        stubLogCount_ = 0;
        versionQueries_ = 0;
        failedVersionReplies_ = 0;
    }

    void describe(std::vector<IopServiceMetric>& metrics) override {
        std::lock_guard guard(mutex_);
        metrics.push_back({"reported_version", kDbcmanReportedVersion, true});
        metrics.push_back({"version_queries", versionQueries_, false});
        metrics.push_back({"failed_version_replies", failedVersionReplies_, false});
        metrics.push_back({"unknown_rpc_logs", stubLogCount_, false});
    }

    IopRpcReply handleRpc(const IopRpcRequest& request) override {
        IopRpcReply reply;
        if (request.sid != kDbcmanSid) return reply;
        reply.handled = 1;
        reply.replyAddress = request.recvAddress;
        // A call without room for a reply is still reported as handled, but touches no counter and
        // writes no log line.
        if (request.recvAddress == 0 || request.recvSize == 0) return reply;
        if (request.rpcNumber == kDbcmanCheckVersion) {
            answerVersion(request);
        } else {
            logUnknownCall(request);
        }
        return reply;
    }

private:
    void answerVersion(const IopRpcRequest& request) {
        // Whole words up to four are written: a 10-byte buffer gets 2 words (8 bytes), and one of
        // 3 bytes gets none and adds to the failed replies.
        uint32_t words = std::min<uint32_t>(request.recvSize / 4, 4);
        bool written = false;
        // Summed in 64 bits, so a reply running past the 4 GiB address space is refused: two words
        // at 0xFFFFFFF8 end exactly at the limit and pass, three do not.
        if (words > 0 && uint64_t{request.recvAddress} + 4ull * words <= 0x100000000ull) {
            uint32_t reply[4] = {kDbcmanReportedVersion, kDbcmanReportedVersion, kDbcmanReportedVersion,
                                 kDbcmanReportedVersion};
            written = host_->writeEeMemory(request.recvAddress, reply, 4ull * words);
        }
        bool first;
        {
            std::lock_guard guard(mutex_);
            ++versionQueries_;
            if (!written) ++failedVersionReplies_;
            // Decided under the lock, so that one caller alone sees the count reach 1 and logs the
            // line.
            first = versionQueries_ == 1;
        }
        if (first) host_->log(kIopLogInfo, "[DBCMAN:HLE] check-version reply=0x" + hexText(kDbcmanReportedVersion));
    }

    void logUnknownCall(const IopRpcRequest& request) {
        {
            std::lock_guard guard(mutex_);
            if (stubLogCount_ >= kStubLogLimit) return;
            ++stubLogCount_;
        }
        host_->log(kIopLogInfo, "[DBCMAN:stub] sid=0x" + hexText(request.sid) + " rpc=0x" +
                                    hexText(request.rpcNumber) + " send=0x" + hexText(request.sendAddress) +
                                    " sendSize=0x" + hexText(request.sendSize) + " recv=0x" +
                                    hexText(request.recvAddress) + " recvSize=0x" + hexText(request.recvSize));
    }

    IopHost* host_;
    std::mutex mutex_;
    uint32_t stubLogCount_ = 0;
    uint64_t versionQueries_ = 0;
    uint64_t failedVersionReplies_ = 0;
};

}  // namespace

std::unique_ptr<IopService> makeDbcmanService(IopHost& host) {
    return std::make_unique<DbcmanService>(host);
}

}  // namespace kiln::iop::detail
