/*
 * Carries out the guest's SIF calls: it sends commands and DMA data from IOP memory to the EE
 * through the host, and keeps the RPC servers the guest registers. An RPC from the EE enters at
 * callIopRpcServer, which looks up the entry stored by registerServer, copies the request in, runs
 * the guest function and copies its answer out. Data is moved before a transfer call returns, so
 * the id it answers stands for finished work and the status query needs no table of transfers.
 */
#include "kiln/iop/detail/iop_sif_libraries.h"

#include <algorithm>
#include <array>
#include <vector>

#include "kiln/iop/detail/iop_guest_executor.h"
#include "kiln/iop/detail/iop_memory.h"
#include "kiln/iop/detail/iop_thread_manager.h"

namespace kiln::iop::detail {
namespace {

// The index counts from zero and must be at least 4, as earlier arguments are in registers: index
// 4 reads sp + 16 and index 6 reads sp + 24.
uint32_t stackArgument(const IopCpuContext& context, const IopMemory& memory, uint32_t index) {
    // o32: the fifth argument sits at sp + 16, each further one 4 bytes on.
    return memory.read32(context.gpr[kRegSp] + 16 + 4 * (index - 4));
}

// Stores the low byte first whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
void writeWord(std::array<uint8_t, kSifCommandMaximum>& packet, size_t offset, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) packet[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

void IopSifState::reset() {
    servers_.clear();
    nextTransferId_ = 1;
    initialized_ = false;
}

const IopRpcServerEntry* IopSifState::server(uint32_t sid) const {
    auto found = servers_.find(sid);
    return found == servers_.end() ? nullptr : &found->second;
}

// Ids run from 1 to 0x7FFFFFFF and then start at 1 again. They are never 0, which sendCommand and
// setDma answer on failure, and never negative.
uint32_t IopSifState::nextTransfer() {
    int32_t id = nextTransferId_;
    nextTransferId_ = id == 0x7FFFFFFF ? 1 : id + 1;
    return static_cast<uint32_t>(id);
}

uint32_t IopSifState::sendCommand(const IopCpuContext& context) {
    uint32_t commandId = context.gpr[kRegA0];
    uint32_t packet = context.gpr[kRegA1];
    uint32_t size = context.gpr[kRegA2];
    uint32_t extraSource = context.gpr[kRegA3];
    uint32_t extraDestination = stackArgument(context, memory_, 4);
    auto extraSize = static_cast<int32_t>(stackArgument(context, memory_, 5));
    // The upper bound on size also keeps the packet inside the fixed array it is copied to.
    if (packet == 0 || size < kSifCommandMinimum || size > kSifCommandMaximum || !memory_.isTouched(packet, size)) {
        return 0;
    }
    std::array<uint8_t, kSifCommandMaximum> bytes{};
    if (!memory_.readBlock(packet, bytes.data(), size)) return 0;
    // A zero or negative extra size means that no data goes along; the command itself is still
    // sent.
    uint32_t extra = extraSize > 0 ? static_cast<uint32_t>(extraSize) : 0;
    if (extra > 0) {
        if (extraSource == 0 || extraDestination == 0 || !memory_.isTouched(extraSource, extra)) return 0;
        std::vector<uint8_t> data(extra);
        // The extra data is written to the EE before the command goes out, so it is in place when
        // the command is handled. If either copy fails, no command is sent.
        if (!memory_.readBlock(extraSource, data.data(), extra) ||
            !host_.writeEeMemory(extraDestination, data.data(), extra)) {
            return 0;
        }
    }
    // The packet size sits in the low byte and the extra size above it: 32 bytes with 64 extra
    // give 0x4020. The header words go into the copy, so the guest's own packet is not changed.
    writeWord(bytes, 0, size | (extra << 8));
    writeWord(bytes, 4, extraDestination);
    writeWord(bytes, 8, commandId);
    host_.sendSifCommand(commandId, bytes.data(), size);
    return nextTransfer();
}

void IopSifState::registerServer(IopCpuContext& context) {
    IopRpcServerEntry entry;
    entry.serverRecord = context.gpr[kRegA0];
    entry.sid = context.gpr[kRegA1];
    entry.function = context.gpr[kRegA2];
    entry.buffer = context.gpr[kRegA3];
    entry.callbackFunction = stackArgument(context, memory_, 4);
    entry.callbackBuffer = stackArgument(context, memory_, 5);
    entry.queue = stackArgument(context, memory_, 6);
    // The function is later called with this gp, so that it finds its own module's global data.
    entry.gp = context.gpr[kRegGp];
    // Registering an id again replaces the earlier entry.
    servers_[entry.sid] = entry;
    if (entry.serverRecord != 0) {
        // Guest code can read these fields from its own record, so they are filled in as well as
        // the host-side entry.
        memory_.write32(entry.serverRecord + 32, entry.sid);
        memory_.write32(entry.serverRecord + 40, entry.function);
        memory_.write32(entry.serverRecord + 44, entry.buffer);
    }
    context.gpr[kRegV0] = entry.serverRecord;
}

bool IopSifState::sifcmdHle(uint32_t function, IopCpuContext& context) {
    if (function < 4 || function > 29) return false;
    uint32_t& v0 = context.gpr[kRegV0];
    switch (function) {
    case 12:
    case 13: v0 = sendCommand(context); return true;
    case 17: registerServer(context); return true;
    case 19: v0 = context.gpr[kRegA0]; return true;  // sceSifSetRpcQueue
    case 22:  // sceSifRpcLoop: calls are served when they come; the loop thread sleeps
        threads_.sleepCurrentThread(context);
        v0 = 0;
        return true;
    case 24: {  // sceSifRemoveRpc(server record, queue)
        uint32_t record = context.gpr[kRegA0];
        // The table is keyed by server id, but the guest names the record, so the entries are
        // searched. A record that is not found still answers 0.
        auto found = std::find_if(servers_.begin(), servers_.end(),
                                  [record](const auto& entry) { return entry.second.serverRecord == record; });
        if (found != servers_.end()) servers_.erase(found);
        v0 = 0;
        return true;
    }
    default: v0 = 0; return true;  // EE-to-IOP command handlers and IOP-to-EE RPCs are not kept
    }
}

// Each descriptor is four words: the IOP source, the EE destination, the size and a word that is
// not used. The work takes three passes: check the sources, try the destinations, then copy. The
// result is a transfer id, or 0 on failure.
uint32_t IopSifState::setDma(uint32_t descriptors, uint32_t count) {
    if (descriptors == 0 || count < 1 || count > kSifDmaMaximumDescriptors) return 0;
    std::vector<uint32_t> words(count * 4);
    if (!memory_.readBlock(descriptors, words.data(), words.size() * 4)) return 0;
    uint32_t largest = 0;
    for (uint32_t i = 0; i < count; ++i) {
        auto size = static_cast<int32_t>(words[4 * i + 2]);
        // Entries with a size of zero or less are skipped, not refused; a list of nothing else
        // still gets an id.
        if (size <= 0) continue;
        if (!memory_.isTouched(words[4 * i], static_cast<uint32_t>(size))) return 0;
        // One buffer serves all the entries: sizes 16, 64 and 32 need 64 bytes.
        largest = std::max(largest, static_cast<uint32_t>(size));
    }
    // Every destination must take the whole transfer before anything is written.
    std::vector<uint8_t> buffer(largest);
    for (uint32_t i = 0; i < count; ++i) {
        auto size = static_cast<int32_t>(words[4 * i + 2]);
        // This read only tests that the host accepts the range; the bytes it brings are
        // overwritten in the next pass.
        if (size > 0 && !host_.readEeMemory(words[4 * i + 1], buffer.data(), static_cast<size_t>(size))) return 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        auto size = static_cast<int32_t>(words[4 * i + 2]);
        if (size <= 0) continue;
        if (!memory_.readBlock(words[4 * i], buffer.data(), static_cast<size_t>(size)) ||
            !host_.writeEeMemory(words[4 * i + 1], buffer.data(), static_cast<size_t>(size))) {
            return 0;
        }
    }
    return nextTransfer();
}

bool IopSifState::sifmanHle(uint32_t function, IopCpuContext& context) {
    uint32_t& v0 = context.gpr[kRegV0];
    switch (function) {
    case 4:
    case 5:
        // This flag is what function 29 reports; reset clears it.
        initialized_ = true;
        v0 = 0;
        return true;
    case 7: v0 = setDma(context.gpr[kRegA0], context.gpr[kRegA1]); return true;
    case 8: v0 = static_cast<uint32_t>(-1); return true;  // every transfer is complete
    case 29: v0 = initialized_ ? 1 : 0; return true;
    default: v0 = 0; return true;
    }
}

IopRpcReply IopSifState::callIopRpcServer(const IopRpcRequest& request, IopGuestExecutor& executor) {
    auto found = servers_.find(request.sid);
    // An empty reply counts as not handled, which lets the caller turn to a service on the host.
    if (found == servers_.end() || found->second.function == 0) return {};
    IopRpcServerEntry entry = found->second;  // the server may remove itself

    if (request.sendSize != 0 && entry.buffer != 0) {
        uint32_t buffer = IopMemory::physical(entry.buffer);
        // The inner min keeps the subtraction from wrapping when the buffer lies past the end of
        // RAM; room is then 0. With 256 bytes left, a request of 1024 is cut to 256.
        uint32_t room = kIopRamSize - std::min(buffer, kIopRamSize);
        uint32_t n = std::min(request.sendSize, room);
        if (n > 0) {
            std::vector<uint8_t> data(n);
            if (host_.readEeMemory(request.sendAddress, data.data(), n)) memory_.writeBlock(buffer, data.data(), n);
        }
    }
    uint32_t replyAddress =
        executor.callGuestFunction(entry.function, request.rpcNumber, entry.buffer, request.sendSize, 0, entry.gp);
    // A function that returns 0 is taken to have left its answer in the buffer the request came
    // in.
    if (replyAddress == 0) replyAddress = entry.buffer;

    if (request.recvAddress != 0 && request.recvSize != 0 && replyAddress != 0) {
        uint32_t from = IopMemory::physical(replyAddress);
        if (from < kIopRamSize) {
            uint32_t m = std::min(request.recvSize, kIopRamSize - from);
            std::vector<uint8_t> data(m);
            memory_.readBlock(from, data.data(), m);
            host_.writeEeMemory(request.recvAddress, data.data(), m);
            // The part of the reply that would lie past the end of RAM is zeroed on the EE side:
            // with 512 bytes wanted and 128 left, 128 are copied and 384 zeroed.
            if (m < request.recvSize) host_.zeroEeMemory(request.recvAddress + m, request.recvSize - m);
        }
    }
    IopRpcReply reply;
    // Once the guest function has run the call counts as handled, even when the EE asked for no
    // reply data.
    reply.handled = 1;
    reply.replyAddress = request.recvAddress;
    reply.signalSemaphoreNoWait = 1;
    reply.signalSemaphore = 1;
    reply.servedByIop = 1;
    return reply;
}

}  // namespace kiln::iop::detail
