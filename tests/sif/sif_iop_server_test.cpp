// An RPC server of an IRX module (iop/tests/irx/modules/rpc_server.c, built
// by the cross toolchain) answering the EE side in emulated IOP mode, end to
// end on the real runtime: the game's module load brings the module in
// through the host adapter's files, the module's thread registers its server
// once the IOP has run, the bind finds the SID on the IOP side, and each call
// goes through the runtime's IOP facade to the emulator's server table, whose
// answer the EE side completes: the reply in the receive buffer, the call's
// semaphore signalled, the end function pushed onto the calling thread. A
// module's command packet (sif_dma.c) reaches the EE handler it names as a
// queued guest call. This binary runs with the IOP inline and on its own
// thread.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "kiln/iop/iop_system.h"
#include "runtime_paths.h"
#include "sif_command_state.h"
#include "sif_commands.h"
#include "sif_install.h"
#include "sif_module_loading.h"
#include "sif_module_registry.h"
#include "sif_rpc_client.h"
#include "syscall_fixture.h"

namespace {

using namespace ps2_syscalls;
namespace client = sif_client;

constexpr uint32_t kServerSid = 0x4B494C4E;  // the module's
constexpr uint32_t kClient = 0x00200000;
constexpr uint32_t kPath = 0x00200100;
constexpr uint32_t kSend = 0x00210000;
constexpr uint32_t kRecv = 0x00220000;
constexpr uint32_t kFrame = 0x00380000;

class IopRpcServer : public SyscallFixture {
 protected:
  void SetUp() override {
    SyscallFixture::SetUp();
    ASSERT_FALSE(kiln::iop::IopSystem::nativeMode()) << "this binary runs with KILN_NO_IOP=0";
    installSif(runtime);
    SifRpcState::instance().restart();
    SifCommandState::instance().reset();
    ps2_stubs::SifModuleRegistry::instance().restart();
    RuntimePaths paths = runtimePaths();
    paths.hostRoot = KILN_IRX_FIXTURE_DIR;
    setRuntimePaths(paths);
  }

  // IOP time for the module's thread; with the IOP thread on, until it has
  // emulated everything it was handed.
  void runIop(uint64_t eeCycles) {
    runtime.advanceIop(eeCycles);
    kiln::iop::IopSystem& iop = *runtime.iopFrontEnd();
    if (!iop.iopThreadStarted()) return;
    for (;;) {
      const auto progress = iop.iopThreadProgress();
      if (progress.consumedCycles >= progress.owedCycles) return;
      std::this_thread::yield();
    }
  }

  SyscallCall callRpc(uint32_t rpc, uint32_t mode, uint32_t sendSize, uint32_t recvSize, uint32_t end = 0,
                      uint32_t endParam = 0) {
    guest_shape::setGpr32(&caller, 8, sendSize);
    guest_shape::setGpr32(&caller, 9, kRecv);
    guest_shape::setGpr32(&caller, 10, recvSize);
    guest_shape::setGpr32(&caller, 11, end);
    writeWords(kFrame, {endParam});
    guest_shape::setGpr32(&caller, guest_shape::sp, kFrame);
    return call(SifCallRpc, {kClient, rpc, mode, kSend});
  }
};

TEST_F(IopRpcServer, AnIrxModulesServerAnswersTheEeSidesCalls) {
  const std::string path = "host0:rpc_server.irx";
  std::memcpy(rdram + kPath, path.c_str(), path.size() + 1);
  const int32_t id = v0(ps2_stubs::SifLoadModule, {kPath, 0, 0});
  ASSERT_GE(id, 1);
  call(SifInitRpc);
  // Before its thread has run the module serves nothing: the client stays unbound.
  ASSERT_EQ(v0(SifBindRpc, {kClient, kServerSid, 0}), 0);
  EXPECT_EQ(word(kClient + client::kServer), 0u);

  runIop(1 << 20);
  ASSERT_TRUE(runtime.iopFrontEnd()->hasRpcServer(kServerSid)) << "the module's thread did not register";
  ASSERT_EQ(v0(SifBindRpc, {kClient, kServerSid, 0}), 0);
  const uint32_t server = word(kClient + client::kServer);
  EXPECT_EQ(server & 0xFFFF0000u, 0x01F10000u) << "a record of the EE side's own for the IOP's server";
  const int32_t sema = s->createSema(0, 8, 0, 0);
  writeWords(kClient + client::kSemaphore, {static_cast<uint32_t>(sema)});

  // 1: the words' sum and their byte count.
  writeWords(kSend, {10, 20, 30, 40});
  writeWords(kRecv, {0, 0});
  SyscallCall r = callRpc(1, 0, 16, 8);
  EXPECT_FALSE(r.transferred);
  EXPECT_EQ(r.v0, 0);
  EXPECT_EQ(word(kRecv), 100u);
  EXPECT_EQ(word(kRecv + 4), 16u);
  EXPECT_EQ(s->findSema(sema)->count, 1) << "a waiting call: signalled once";
  SifRpcEvent e = SifRpcState::instance().ring()[SifRpcState::instance().eventSequence() % SifRpcState::kRingSize];
  EXPECT_STREQ(e.name, "CallRpc");
  EXPECT_EQ(e.flags, kRpcEventReplyHandled);
  EXPECT_EQ(e.sid, kServerSid);

  // 2: the text in capitals, answered in the server's buffer.
  const std::string text = "quiet acres";
  std::memcpy(rdram + kSend, text.c_str(), text.size() + 1);
  callRpc(2, 0, static_cast<uint32_t>(text.size() + 1), 12);
  EXPECT_STREQ(reinterpret_cast<const char*>(rdram + kRecv), "QUIET ACRES");

  // Any other number: a reply area of the module's own; a no-wait call with
  // an end function signals twice and runs the end function on this thread.
  r = callRpc(9, 1, 0, 12, kernel_guest::kHandler, 0x77);
  EXPECT_EQ(word(kRecv), 0xC0FFEEu);
  EXPECT_EQ(word(kRecv + 4), 9u);
  EXPECT_EQ(word(kRecv + 8), 3u) << "three calls served";
  EXPECT_EQ(s->findSema(sema)->count, 4);
  ASSERT_TRUE(r.transferred) << "the end function runs as a guest call";
  const R5900Context& end = s->findThread(1)->invocations.back().context();
  EXPECT_EQ(end.pc, kernel_guest::kHandler);
  EXPECT_EQ(gprLow32(end, ee_reg::kA0), 0x77u);
  EXPECT_EQ(v0(rpcBindingBusy, {kClient}), 1) << "busy until the end function has returned";
}

TEST_F(IopRpcServer, AnIrxModulesCommandPacketRunsTheEeHandlerItWasSentTo) {
  // The module (sif_dma.c) DMAs two blocks to the EE address its argument
  // names, then sends command 0x80000010 with extra data behind them.
  call(ps2_stubs::registerSifCommandHandler, {0x80000010u, kernel_guest::kHandler, 0x5150});
  const std::string path = "host0:sif_dma.irx";
  const std::string argument = "0x300000";
  std::memcpy(rdram + kPath, path.c_str(), path.size() + 1);
  std::memcpy(rdram + kPath + 0x80, argument.c_str(), argument.size() + 1);
  ASSERT_GE(v0(ps2_stubs::SifLoadModule, {kPath, static_cast<uint32_t>(argument.size() + 1), kPath + 0x80}), 1);
  EXPECT_EQ(rdram[0x300000 + 1], 1 ^ 0x5A) << "the first DMA block";
  EXPECT_EQ(rdram[0x301000], 128 ^ 0x5A) << "the second";
  EXPECT_EQ(rdram[0x302000], 192 ^ 0x5A) << "the command's extra data";
  ASSERT_EQ(s->pendingInvocationCount(), 1u) << "the handler waits for the scheduler";

  kernel_guest::log().marks.clear();
  stopWhenIdle = true;
  run();
  ASSERT_EQ(kernel_guest::log().marks.size(), 1u);
  const kernel_guest::Mark& m = kernel_guest::log().marks[0];
  EXPECT_EQ(m.a1, 0x5150u) << "the handler's data word";
  EXPECT_EQ(word(m.a0 + 8), 0x80000010u) << "the packet's header names its command";
  EXPECT_EQ(word(m.a0 + 16), 0xCAFEF00Du);
}

}  // namespace
