/*
 * Turns memory card RPC calls into host memory card operations and writes a result word back to
 * the EE. handleRpc sends the two initialising functions to initialise and the rest to dispatch,
 * where withSmall or withLarge fetches and decodes the request block before the chosen operation
 * runs through op. deliverResult then stores what came back. Paths and file data stay in EE memory
 * and travel as addresses. The log counter is the state that changes between calls, and the mutex
 * guards it.
 */
#include <algorithm>
#include <cstring>
#include <mutex>

#include "hex_text.h"
#include "kiln/iop/detail/native_services.h"

namespace kiln::iop::detail {
namespace {

constexpr uint32_t kSids[] = {kMcservSid, kMcservSecondSid};
constexpr std::string_view kModuleNames[] = {"mcserv", "xmcserv"};
// Limits the warnings between two resets, so a game that keeps calling an unknown function cannot
// flood the log.
constexpr uint32_t kUnknownRpcLogLimit = 32;
// Answered when the request block is absent, short or unreadable, and for an unknown function
// number.
constexpr int32_t kBadRequest = -5;

// The request block a small call sends: descriptor-level operations.
struct SmallBlock {
    static constexpr uint32_t kSize = 48;
    uint32_t fd;
    uint32_t port;
    uint32_t slot;
    int32_t size;
    uint32_t offset;
    // One word with two uses: seek passes it on as the origin, write takes it as the number of
    // head bytes.
    uint32_t originOrHeadCount;
    uint32_t buffer;
    uint32_t parameterArea;
    // offset 32: up to 16 head bytes of a write, passed on by address
};
constexpr uint32_t kSmallHeadBytesOffset = 32;

// The request block a large call sends: path-level operations.
struct LargeBlock {
    static constexpr uint32_t kSize = 1044;
    uint32_t port;
    uint32_t slot;
    uint32_t flags;
    uint32_t buffer;
    // offset 20: the path, passed on by address
};
constexpr uint32_t kLargePathOffset = 20;
constexpr uint32_t kOpenMakesDirectory = 0x40;

// Copies the bytes instead of casting the pointer, so the offset and the buffer need no alignment.
uint32_t word(const uint8_t* bytes, size_t offset) {
    uint32_t value;
    std::memcpy(&value, bytes + offset, 4);
    return value;
}

// Without this a size of -1 would reach the host as 4294967295 bytes.
uint32_t nonNegative(int32_t size) {
    return size < 0 ? 0 : static_cast<uint32_t>(size);
}

class McservService final : public IopService {
public:
    explicit McservService(IopHost& host) : host_(&host) {}

    std::string_view name() const override { return "MCSERV"; }
    std::span<const uint32_t> rpcServerIds() const override { return kSids; }
    std::span<const std::string_view> moduleNames() const override { return kModuleNames; }
    int32_t rpcArgumentLayout(const IopRpcLayoutQuery&) override { return kRpcLayoutNoOpinion; }
    void tick(const IopSifDmaNotice&) override {}

    // Every front-end reset reinitialises the memory cards.
    void reset() override {
        {
            // The lock covers the counter and is released before the host is called, so the host
            // operation does not run with the mutex held.
            std::lock_guard guard(mutex_);
            rpcLogCount_ = 0;
        }
        op(kMcInit, {});
    }

    void describe(std::vector<IopServiceMetric>& metrics) override {
        std::lock_guard guard(mutex_);
        metrics.push_back({"unknown_rpc_logs", rpcLogCount_, false});
    }

    IopRpcReply handleRpc(const IopRpcRequest& request) override {
        IopRpcReply reply;
        // Set for unknown functions as well: the guest learns of the failure from the -5 in its
        // receive buffer, not from an unhandled call.
        reply.handled = 1;
        reply.replyAddress = request.recvAddress;
        switch (request.rpcNumber) {
        // Function 112 has room for the result word alone, 254 for two further words; neither goes
        // through deliverResult, since initialise writes its own answer.
        case 112: initialise(request, 1); break;
        case 254: initialise(request, 3); break;
        default: deliverResult(request, dispatch(request)); break;
        }
        return reply;
    }

private:
    // Many operations answer to two function numbers. Where such a pair is split, as 1 and 120 or
    // 5 and 115, the numbers differ in how much of the parameter area is cleared, 192 or 64 bytes,
    // and for getInfo also in whether a format word is asked for.
    int32_t dispatch(const IopRpcRequest& request) {
        switch (request.rpcNumber) {
        case 1: return withSmall(request, [&](const SmallBlock& b) { return getInfo(b, 192, true); });
        case 120: return withSmall(request, [&](const SmallBlock& b) { return getInfo(b, 64, false); });
        case 2:
        case 113: return withLarge(request, [&](const LargeBlock& b, uint32_t path) { return open(b, path); });
        case 3:
        case 114: return withSmall(request, [&](const SmallBlock& b) { return op(kMcClose, {b.fd}); });
        case 4:
        case 117:
            return withSmall(request, [&](const SmallBlock& b) {
                return op(kMcSeek, {b.fd, b.offset, b.originOrHeadCount});
            });
        case 5: return withSmall(request, [&](const SmallBlock& b) { return read(b, 192); });
        case 115: return withSmall(request, [&](const SmallBlock& b) { return read(b, 64); });
        case 6:
        case 116: return withSmall(request, [&](const SmallBlock& b) { return write(b, request.sendAddress); });
        case 10:
        case 122: return withSmall(request, [&](const SmallBlock& b) { return op(kMcFlush, {b.fd}); });
        case 12:
        case 123:
            return withLarge(request, [&](const LargeBlock& b, uint32_t path) {
                return op(kMcChangeDirectory, {b.port, b.slot, path, b.buffer});
            });
        case 13:
        // The constant answer still passes through withLarge, so a short block gets -5 and not 0.
        case 118: return withLarge(request, [](const LargeBlock&, uint32_t) { return 0; });
        case 14:
        case 124:
            return withLarge(request, [&](const LargeBlock& b, uint32_t path) {
                return op(kMcSetFileInformation, {b.port, b.slot, path});
            });
        case 15:
        case 121:
            return withLarge(request, [&](const LargeBlock& b, uint32_t path) {
                return op(kMcDelete, {b.port, b.slot, path});
            });
        case 16:
        case 119: return withSmall(request, [&](const SmallBlock& b) { return op(kMcFormat, {b.port, b.slot}); });
        case 17:
        case 128: return withSmall(request, [&](const SmallBlock& b) { return op(kMcUnformat, {b.port, b.slot}); });
        case 18: return withLarge(request, [](const LargeBlock&, uint32_t) { return 1024; });
        case 20: return withSmall(request, [](const SmallBlock&) { return 0; });
        default:
            logUnknown(request);
            return kBadRequest;
        }
    }

    // Reads the 48-byte block and decodes its first 32 bytes into eight words. The other 16 are
    // the head bytes of a write, which go to the host by address. The body does not run unless the
    // whole block was read.
    template <typename Body>
    int32_t withSmall(const IopRpcRequest& request, Body body) {
        uint8_t bytes[SmallBlock::kSize];
        if (!readBlock(request, bytes, sizeof bytes)) return kBadRequest;
        SmallBlock block{word(bytes, 0),
                         word(bytes, 4),
                         word(bytes, 8),
                         static_cast<int32_t>(word(bytes, 12)),
                         word(bytes, 16),
                         word(bytes, 20),
                         word(bytes, 24),
                         word(bytes, 28)};
        return body(block);
    }

    template <typename Body>
    int32_t withLarge(const IopRpcRequest& request, Body body) {
        // Only the head of the block is needed, but a short block is refused whole.
        if (request.sendAddress == 0 || request.sendSize < LargeBlock::kSize) return kBadRequest;
        uint8_t bytes[LargeBlock::kSize];
        if (!host_->readEeMemory(request.sendAddress, bytes, sizeof bytes)) return kBadRequest;
        // The fourth field comes from offset 16; the word at offset 12 is skipped.
        LargeBlock block{word(bytes, 0), word(bytes, 4), word(bytes, 8), word(bytes, 16)};
        // The path is handed on as an EE address: a block at 0x100000 has its path at 0x100014.
        return body(block, request.sendAddress + kLargePathOffset);
    }

    bool readBlock(const IopRpcRequest& request, uint8_t* bytes, uint32_t size) {
        if (request.sendAddress == 0 || request.sendSize < size) return false;
        return host_->readEeMemory(request.sendAddress, bytes, size);
    }

    // The results land at offsets 0, 4 and 144 of the parameter area. The last lies outside a
    // 64-byte area, so the caller with that size passes withFormat as false and the host gets
    // address 0 for it.
    int32_t getInfo(const SmallBlock& block, uint32_t areaBytes, bool withFormat) {
        uint32_t area = block.parameterArea;
        if (area == 0) return op(kMcGetInfo, {block.port, block.slot, 0, 0, 0});
        // Cleared before the operation, since clearing afterwards would wipe out the host's
        // results.
        host_->zeroEeMemory(area, areaBytes);
        return op(kMcGetInfo, {block.port, block.slot, area, area + 4, withFormat ? area + 144 : 0});
    }

    int32_t open(const LargeBlock& block, uint32_t path) {
        // One flag bit turns the open into making a directory: flags 0x42 take this way, flags
        // 0x02 open a file.
        if (block.flags & kOpenMakesDirectory) return op(kMcMakeDirectory, {block.port, block.slot, path});
        return op(kMcOpen, {block.port, block.slot, path, block.flags});
    }

    int32_t read(const SmallBlock& block, uint32_t areaBytes) {
        if (block.parameterArea != 0) host_->zeroEeMemory(block.parameterArea, areaBytes);
        return op(kMcRead, {block.fd, block.buffer, nonNegative(block.size)});
    }

    // A write carries up to 16 head bytes inside the request block itself,
    // written before the buffer.
    int32_t write(const SmallBlock& block, uint32_t sendAddress) {
        uint32_t headCount = block.originOrHeadCount;
        int32_t headResult = 0;
        // A count of 0 or above 16 skips the head, as the block has no more than 16 bytes for it.
        // With 4 head bytes and a size of 100, two host writes follow and the answer is 104 if
        // both complete.
        if (headCount >= 1 && headCount <= 16) {
            headResult = op(kMcWrite, {block.fd, sendAddress + kSmallHeadBytesOffset, headCount});
            // Stops before the body, which would otherwise land where the missing head bytes
            // belong.
            if (headResult < 0) return headResult;
        }
        int32_t bodyResult = op(kMcWrite, {block.fd, block.buffer, nonNegative(block.size)});
        if (bodyResult < 0) return bodyResult;
        // Added as unsigned numbers, because an overflowing signed sum is undefined in C++.
        return static_cast<int32_t>(static_cast<uint32_t>(headResult) + static_cast<uint32_t>(bodyResult));
    }

    void initialise(const IopRpcRequest& request, uint32_t maximumWords) {
        int32_t result = op(kMcInit, {});
        uint32_t words[3] = {static_cast<uint32_t>(result), 0x205, 0x206};
        // The answer is cut to whole words that fit: function 254 with an 8-byte receive buffer
        // gets the first two, and a buffer under 4 bytes gets none.
        uint32_t count = std::min(maximumWords, request.recvSize / 4);
        if (count > 0 && canWrite(request.recvAddress, 4ull * count)) {
            host_->writeEeMemory(request.recvAddress, words, 4ull * count);
        }
    }

    void deliverResult(const IopRpcRequest& request, int32_t result) {
        // A result that has no room is dropped; the operation itself has already run.
        if (request.recvSize < 4 || !canWrite(request.recvAddress, 4)) return;
        uint32_t value = static_cast<uint32_t>(result);
        host_->writeEeMemory(request.recvAddress, &value, 4);
    }

    static bool canWrite(uint32_t address, uint64_t length) {
        // Summed in 64 bits so the end cannot wrap: 4 bytes at 0xFFFFFFFC just fit, at 0xFFFFFFFD
        // they do not.
        return address != 0 && uint64_t{address} + length <= 0x100000000ull;
    }

    void logUnknown(const IopRpcRequest& request) {
        {
            // Checking and counting under one lock keeps two threads from both taking the last
            // free log line. The message is built and logged after the lock is released.
            std::lock_guard guard(mutex_);
            if (rpcLogCount_ >= kUnknownRpcLogLimit) return;
            ++rpcLogCount_;
        }
        host_->log(kIopLogWarning, "MCSERV unknown RPC sid=0x" + hexText(request.sid) + " function=0x" +
                                       hexText(request.rpcNumber) + " send=0x" + hexText(request.sendAddress) +
                                       " size=0x" + hexText(request.sendSize));
    }

    // The list must fit into request.arguments, since the copy checks no bound; the longest one
    // passed in this class is getInfo's, with five words.
    int32_t op(uint32_t operation, std::initializer_list<uint32_t> arguments) {
        IopMemoryCardRequest request;
        request.operation = operation;
        std::copy(arguments.begin(), arguments.end(), request.arguments);
        return host_->memoryCardOp(request);
    }

    IopHost* host_;
    std::mutex mutex_;
    uint32_t rpcLogCount_ = 0;
};

}  // namespace

std::unique_ptr<IopService> makeMcservService(IopHost& host) {
    return std::make_unique<McservService>(host);
}

}  // namespace kiln::iop::detail
