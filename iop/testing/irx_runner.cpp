/*
 * Drives IRX modules through the IOP front end from a single caller: modules are loaded from a
 * guest path or out of EE memory, time is given in EE cycles, and RPCs exchange data through fixed
 * EE buffers. Each step leaves its effects in the one host and IOP pair that the next step uses,
 * so a module has to be loaded and advanced far enough to register its server before an RPC can
 * reach it. Dumping the virtual disc needs only the host's CD root and leaves the IOP alone.
 */
#include "irx_runner.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "kiln/iop/detail/virtual_disc_image.h"

namespace kiln::iop::testing {

// An empty path leaves the host's own setting in place. The paths are set before the reset, so the
// IOP starts with them already there.
IrxRunner::IrxRunner(const IrxRunnerPaths& paths) : host_(), iop_(host_) {
    if (!paths.hostRoot.empty()) host_.setHostPath(kHostPathHostRoot, paths.hostRoot);
    if (!paths.cdRoot.empty()) host_.setHostPath(kHostPathCdRoot, paths.cdRoot);
    if (!paths.cdImage.empty()) host_.setHostPath(kHostPathCdImage, paths.cdImage);
    iop_.reset();
}

IopModuleLoadResult IrxRunner::load(std::string_view guestPath, std::string_view arguments) {
    return iop_.loadModule(guestPath, arguments.empty() ? nullptr : arguments.data(),
                           static_cast<int32_t>(arguments.size()));
}

IopModuleLoadResult IrxRunner::loadBuffer(const std::filesystem::path& file, std::string_view arguments) {
    std::error_code error;
    uint64_t size = std::filesystem::file_size(file, error);
    if (error || size == 0 || size > kImageLimit) return failedModuleLoad();
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    // The second size check catches a file that changed or was read short after its size was
    // taken.
    if (bytes.size() != size || !host_.writeEeMemory(kModuleBufferAddress, bytes.data(), bytes.size())) {
        return failedModuleLoad();
    }
    return iop_.loadModuleFromBuffer(kModuleBufferAddress, arguments.empty() ? nullptr : arguments.data(),
                                     static_cast<int32_t>(arguments.size()));
}

bool IrxRunner::advance(uint64_t eeCycles) {
    // Rounds up to whole slices: 1 becomes 8192, 8193 becomes 16384, and 0 stays 0.
    uint64_t cycles = (eeCycles + kSliceCycles - 1) / kSliceCycles * kSliceCycles;
    iop_.advance(cycles);
    if (!iop_.iopThreadStarted()) return true;
    // Whole slices are owed, so the IOP thread works until nothing is left.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
        IopSystem::ThreadProgress progress = iop_.iopThreadProgress();
        if (progress.consumedCycles >= progress.owedCycles) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
}

IrxRunner::RpcResult IrxRunner::rpc(uint32_t sid, uint32_t rpcNumber, const std::vector<uint8_t>& send,
                                    uint32_t receiveSize) {
    RpcResult result;
    // Longer data is cut without an error. A full send buffer ends at 0x00180000, exactly where
    // the receive buffer starts, so raising the limit alone would make them overlap.
    uint32_t sendSize = static_cast<uint32_t>(std::min<size_t>(send.size(), kRpcDataLimit));
    receiveSize = std::min(receiveSize, kRpcDataLimit);
    host_.writeEeMemory(kSendAddress, send.data(), sendSize);
    // Clearing first means bytes the server leaves unwritten read as zero, not as the previous
    // call's answer.
    host_.zeroEeMemory(kReceiveAddress, receiveSize);
    IopRpcRequest request;
    request.sid = sid;
    request.rpcNumber = rpcNumber;
    request.sendAddress = kSendAddress;
    request.sendSize = sendSize;
    request.recvAddress = receiveSize != 0 ? kReceiveAddress : 0;
    request.recvSize = receiveSize;
    result.reply = iop_.callRpc(request);
    result.received.resize(receiveSize);
    // A reply may name its own address, which then takes precedence over the receive buffer.
    uint32_t from = result.reply.replyAddress != 0 ? result.reply.replyAddress : kReceiveAddress;
    if (!host_.readEeMemory(from, result.received.data(), receiveSize)) result.received.clear();
    return result;
}

bool IrxRunner::dumpVirtualDisc(const std::filesystem::path& output, std::string* error) {
    detail::VirtualDiscImage disc(host_);
    if (!disc.buildVirtualDisc()) {
        if (error != nullptr) *error = "no virtual disc: the CD root is not a readable folder";
        return false;
    }
    std::filesystem::path temporary = output;
    temporary += ".part";
    {
        // The inner scope closes the stream before the rename below.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        std::vector<uint8_t> sector(detail::kDiscSectorSize);
        for (uint32_t i = 0; i < disc.volumeSectors() && out; ++i) {
            if (!disc.readVirtualSector(i, sector.data())) {
                if (error != nullptr) *error = "sector " + std::to_string(i) + " could not be read";
                out.close();
                std::filesystem::remove(temporary);
                return false;
            }
            out.write(reinterpret_cast<const char*>(sector.data()), static_cast<std::streamsize>(sector.size()));
        }
        if (!out) {
            if (error != nullptr) *error = "cannot write " + temporary.string();
            std::filesystem::remove(temporary);
            return false;
        }
    }
    std::error_code renameError;
    std::filesystem::rename(temporary, output, renameError);
    if (renameError) {
        if (error != nullptr) *error = "cannot rename into " + output.string() + ": " + renameError.message();
        return false;
    }
    return true;
}

}  // namespace kiln::iop::testing
