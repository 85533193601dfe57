// Runs IRX modules on the IOP library without the runtime: the front end over
// the file-backed test host, as the end-to-end tests and the irxrun tool use
// it. Not part of the program.
//
//   IrxRunner runner({.hostRoot = "build/iop/tests/irx"});
//   runner.load("host0:hello.irx");
//   runner.advance(1 << 20);
//   auto answer = runner.rpc(0x4B494C4E, 1, words, 16);
//
// The front end runs as the process's switches say (KILN_NO_IOP,
// BMQAC_IOP_THREAD). With the IOP thread, advance() waits until the thread
// has emulated every cycle it was given, so what the modules did is visible
// when it returns. All calls come from one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fake_iop_host.h"
#include "kiln/iop/iop_system.h"

namespace kiln::iop::testing {

struct IrxRunnerPaths {
    std::string hostRoot;  // host0:, host:
    std::string cdRoot;    // the virtual disc, cdrom0:
    std::string cdImage;   // a disc image cdvdman reads instead
};

class IrxRunner {
public:
    // EE memory the runner uses for RPC data and module images.
    static constexpr uint32_t kSendAddress = 0x00100000;
    static constexpr uint32_t kReceiveAddress = 0x00180000;
    static constexpr uint32_t kRpcDataLimit = 0x80000;
    static constexpr uint32_t kModuleBufferAddress = 0x00400000;
    static constexpr uint64_t kImageLimit = 0x4000000;
    // advance() rounds up to whole slices of the IOP thread.
    static constexpr uint64_t kSliceCycles = 8192;

    explicit IrxRunner(const IrxRunnerPaths& paths);

    FakeIopHost& host() { return host_; }
    IopSystem& iop() { return iop_; }

    IopModuleLoadResult load(std::string_view guestPath, std::string_view arguments = {});
    // Copies the file into EE memory and loads it from there.
    IopModuleLoadResult loadBuffer(const std::filesystem::path& file, std::string_view arguments = {});
    // False when the IOP thread did not catch up within a minute.
    bool advance(uint64_t eeCycles);

    struct RpcResult {
        IopRpcReply reply;
        std::vector<uint8_t> received;
    };
    // The send data and receive buffer lie in EE memory, at most kRpcDataLimit bytes each.
    RpcResult rpc(uint32_t sid, uint32_t rpcNumber, const std::vector<uint8_t>& send, uint32_t receiveSize);

    // Writes the virtual disc of the CD root to a file (through a temporary
    // file renamed into place). False with a reason when there is no disc.
    bool dumpVirtualDisc(const std::filesystem::path& output, std::string* error);

private:
    FakeIopHost host_;
    IopSystem iop_;
};

}  // namespace kiln::iop::testing
