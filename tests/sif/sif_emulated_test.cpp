// The EE side against the IOP library in emulated mode (KILN_NO_IOP=0, the
// IOP run inline): SIDs nobody serves stay unbound until an EE server is
// registered; an IOP-side server's answer (here a stand-in service shaped as
// the emulator's server table answers) is taken as it is, its semaphore
// signals made and no EE server function run; an eeFunction the IOP side
// asks for runs on the calling thread; IRX modules load by path through the
// host adapter's file slots.
#include <gtest/gtest.h>

#include <filesystem>

#include "kiln/iop/iop_system.h"
#include "ps2_iop_host_adapter.h"
#include "runtime_paths.h"
#include "sif_fixture.h"
#include "sif_module_loading.h"
#include "sif_module_registry.h"
#include "sif_rpc_client.h"
#include "sif_rpc_servers.h"

namespace {

using namespace ps2_syscalls;
using sif_test::SifFixture;
namespace client = sif_client;

constexpr uint32_t kClient = 0x00200000;
constexpr uint32_t kServerRecord = 0x00200100;
constexpr uint32_t kServerBuffer = 0x00201000;
constexpr uint32_t kSend = 0x00210000;
constexpr uint32_t kRecv = 0x00220000;
constexpr uint32_t kPath = 0x00230000;

class SifEmulated : public SifFixture {
 protected:
  void SetUp() override {
    SifFixture::SetUp();
    ASSERT_FALSE(kiln::iop::IopSystem::nativeMode()) << "this binary runs with KILN_NO_IOP=0";
    call(SifInitRpc);
  }

  SyscallCall callRpc(uint32_t rpc, uint32_t mode, uint32_t sendSize, uint32_t recvSize, uint32_t end = 0,
                      uint32_t endParam = 0) {
    setRegister(8, sendSize);
    setRegister(9, kRecv);
    setRegister(10, recvSize);
    setRegister(11, end);
    return callWithStack(SifCallRpc, {kClient, rpc, mode, kSend}, {{0, endParam}});
  }
  int32_t registerServer(uint32_t sid, uint32_t function) {
    return callWithStack(SifRegisterRpc, {kServerRecord, sid, function, kServerBuffer},
                         {{16, 0}, {20, 0x00202000}, {24, 0}})
        .v0;
  }
};

TEST_F(SifEmulated, ASidNobodyServesStaysUnboundUntilAnEeServerIsRegistered) {
  ASSERT_EQ(v0(SifBindRpc, {kClient, 0x0E0000AAu, 0}), 0);
  EXPECT_EQ(word(kClient + client::kServer), 0u);
  EXPECT_EQ(word(kClient + client::kServerBuffer), 0u);
  EXPECT_EQ(SifRpcState::instance().scratch().serverIndex(), 0u) << "no synthetic server";
  ASSERT_EQ(registerServer(0x0E0000AAu, kernel_guest::kHandler), 0);
  EXPECT_EQ(word(kClient + client::kServer), kServerRecord);
  EXPECT_EQ(word(kClient + client::kServerBuffer), kServerBuffer);
  EXPECT_EQ(word(kClient + client::kServerSecondBuffer), 0x00202000u);
  // The probe's SID is served by a service: bound to a synthetic record.
  ASSERT_EQ(v0(SifBindRpc, {kClient + 64, kProbeSid, 0}), 0);
  EXPECT_EQ(word(kClient + 64 + client::kServer), 0x01F10000u);
}

TEST_F(SifEmulated, AnIopServersAnswerIsTakenAsItIsAndNoEeServerFunctionRuns) {
  ASSERT_EQ(registerServer(kProbeSid, kernel_guest::kHandler), 0);
  ASSERT_EQ(v0(SifBindRpc, {kClient, kProbeSid, 0}), 0);
  const int32_t sema = s->createSema(0, 8, 0, 0);
  writeWords(kClient + client::kSemaphore, {static_cast<uint32_t>(sema)});
  // What the IOP side's server table answers once its server function ran
  // and wrote the reply into the receive buffer.
  probe->reply = {};
  probe->reply.handled = 1;
  probe->reply.replyAddress = kRecv;
  probe->reply.signalSemaphoreNoWait = 1;
  probe->reply.signalSemaphore = 1;
  probe->reply.servedByIop = 1;
  writeWords(kRecv, {0x600D, 0x600E});
  writeWords(kSend, {1, 2, 3, 4});
  const SyscallCall r = callRpc(0x12, 1, 16, 8);
  EXPECT_FALSE(r.transferred) << "the EE server function must not run";
  EXPECT_EQ(r.v0, 0);
  ASSERT_EQ(probe->requests.size(), 1u);
  const auto& q = probe->requests[0];
  EXPECT_NE(q.callToken, 0u);
  EXPECT_EQ(q.client, kClient);
  EXPECT_EQ(q.server, kServerRecord);
  EXPECT_EQ(q.serverFunction, kernel_guest::kHandler);
  EXPECT_EQ(q.serverBuffer, kServerBuffer);
  EXPECT_EQ(q.sid, kProbeSid);
  EXPECT_EQ(q.sendSize, 16u);
  EXPECT_EQ(s->findSema(sema)->count, 2);
  EXPECT_EQ(word(kRecv), 0x600Du);
  EXPECT_EQ(word(kServerBuffer + 12), 4u) << "the send data is in the EE server's buffer too";
  const SifRpcEvent e = lastEvent();
  EXPECT_EQ(e.flags, kRpcEventReplyHandled | kRpcEventNoWait);
  EXPECT_EQ(e.resultAddress, kRecv);
  EXPECT_EQ(v0(rpcBindingBusy, {kClient}), 0);
}

TEST_F(SifEmulated, AnEeFunctionTheIopSideAsksForRunsOnTheCallingThread) {
  ASSERT_EQ(v0(SifBindRpc, {kClient, kProbeSid, 0}), 0);
  probe->reply = {};
  probe->reply.eeFunction = kernel_guest::kHandler;
  probe->reply.eeArguments[0] = 0xA0;
  probe->reply.eeArguments[1] = 0xA1;
  probe->reply.eeArguments[2] = 0xA2;
  probe->reply.eeArguments[3] = 0xA3;
  probe->reply.eeReplyBuffer = kServerBuffer;
  const size_t depth = s->findThread(1)->invocations.size();
  ASSERT_TRUE(callRpc(0x13, 0, 4, 4).transferred);
  const EeThread* thread = s->findThread(1);
  ASSERT_EQ(thread->invocations.size(), depth + 1);
  const R5900Context& ctx = thread->invocations.back().context();
  EXPECT_EQ(ctx.pc, kernel_guest::kHandler);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(gprLow32(ctx, ee_reg::kA0 + i), 0xA0u + i) << i;
  EXPECT_EQ(v0(rpcBindingBusy, {kClient}), 1);
}

TEST_F(SifEmulated, IrxModulesLoadByPathThroughTheAdaptersHostFiles) {
  RuntimePaths paths = runtimePaths();
  paths.hostRoot = KILN_IRX_FIXTURE_DIR;
  setRuntimePaths(paths);
  const std::string path = "host0:provider.irx";
  std::copy(path.begin(), path.end(), rdram + kPath);
  rdram[kPath + path.size()] = 0;
  const int32_t id = v0(ps2_stubs::SifLoadModule, {kPath, 0, 0});
  ASSERT_GE(id, 1);
  EXPECT_LT(id, 100) << "an IRX module of the emulator, not a native-mode id";
  EXPECT_EQ(runtime.iopHost().openFileCount(), 0u) << "the module file was closed";
  bool recorded = false;
  for (const auto& r : ps2_stubs::SifModuleRegistry::instance().records()) recorded |= r.id == id && r.loaded;
  EXPECT_TRUE(recorded);
  EXPECT_EQ(runtime.snapshotIop().modules, 1u);
  // A module file that is not there and no HLE module of that name: refused.
  const std::string missing = "host0:nothing.irx";
  std::copy(missing.begin(), missing.end(), rdram + kPath);
  rdram[kPath + missing.size()] = 0;
  EXPECT_EQ(v0(ps2_stubs::SifLoadModule, {kPath, 0, 0}), -1);
}

}  // namespace
