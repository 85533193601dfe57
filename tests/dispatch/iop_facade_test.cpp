// The runtime's IOP facade: forwarding to the IOP front end, and the binding
// of the host adapter to the caller around the calls that may call back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "kiln/iop/iop_system.h"
#include "kiln/iop/detail/iop_service.h"
#include "ps2_iop_host_adapter.h"
#include "ps2_runtime.h"
#include "runtime_paths.h"

namespace {

using kiln::iop::IopRpcReply;
using kiln::iop::IopRpcRequest;
using kiln::iop::IopSystem;

constexpr uint32_t kProbeSid = 0x7E570001;

// Snapshot of the host adapter's three bound values. The defaulted comparison lets a test check
// them in one step, and a default Binding (null, null, 0) stands for "nothing is bound".
struct Binding {
  R5900Context* ctx = nullptr;
  uint8_t* rdram = nullptr;
  uint64_t token = 0;
  bool operator==(const Binding&) const = default;
};

Binding bindingOf(PS2IopHostAdapter& adapter) {
  return {adapter.boundContext(), adapter.boundRdram(), adapter.boundToken()};
}

// A native service whose answers the test scripts.
class ProbeService final : public kiln::iop::detail::IopService {
 public:
  // Both scripts may stay empty: handleRpc then gives a default reply and tick does nothing, so a
  // test sets only what it needs. They run inside the runtime call that triggers them, which is
  // why the tests' lambdas can capture locals by reference.
  std::function<IopRpcReply(const IopRpcRequest&)> onRpc;
  std::function<void(const kiln::iop::IopSifDmaNotice&)> onTick;
  int resets = 0;
  int32_t layout = kiln::iop::kRpcLayoutNoOpinion;

  std::string_view name() const override { return "probe"; }
  // The span only points at kProbeSid, which has static storage, so it stays valid after the
  // return. A request reaches handleRpc by carrying this sid.
  std::span<const uint32_t> rpcServerIds() const override { return {&kProbeSid, 1}; }
  std::span<const std::string_view> moduleNames() const override { return {}; }
  void reset() override { ++resets; }
  int32_t rpcArgumentLayout(const kiln::iop::IopRpcLayoutQuery&) override { return layout; }
  IopRpcReply handleRpc(const IopRpcRequest& request) override { return onRpc ? onRpc(request) : IopRpcReply{}; }
  void tick(const kiln::iop::IopSifDmaNotice& notice) override {
    if (onTick) onTick(notice);
  }
  void describe(std::vector<kiln::iop::IopServiceMetric>&) override {}
};

class IopFacade : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(runtime.memory().initialize(0x2000000));
    auto owned = std::make_unique<ProbeService>();
    // Taken before the move below gives the service away. The pointer is borrowed and is good only
    // while the runtime keeps this front end, so a test that replaces the front end must not use
    // it afterwards.
    probe = owned.get();
    std::vector<std::unique_ptr<kiln::iop::detail::IopService>> services;
    services.push_back(std::move(owned));
    // The front end is built on the runtime's own adapter, so the binding a handler reads through
    // runtime.iopHost() is the one its caller set up.
    runtime.replaceIopFrontEnd(std::make_unique<IopSystem>(runtime.iopHost(), std::move(services)));
  }

  // The test needs a second thread: on the thread that holds the mutex, try_lock would succeed
  // again if the mutex is recursive and be undefined if it is not. The join makes the write to
  // `free` visible before it is returned.
  bool callMutexFreeFromAnotherThread() {
    bool free = false;
    std::thread([&] {
      free = runtime.iopHost().callMutex().try_lock();
      if (free) runtime.iopHost().callMutex().unlock();
    }).join();
    return free;
  }

  PS2Runtime runtime;
  ProbeService* probe = nullptr;
};

TEST_F(IopFacade, RpcRunsBoundToTheCallerWithItsTokenInTheRequest) {
  R5900Context caller;
  uint8_t* rdram = runtime.memory().rdram();
  Binding seen;
  uint64_t tokenInRequest = 0;
  probe->onRpc = [&](const IopRpcRequest& request) {
    // Read while the call is running, since afterwards the binding has been taken down again.
    seen = bindingOf(runtime.iopHost());
    tokenInRequest = request.callToken;
    IopRpcReply reply;
    reply.handled = 1;
    reply.replyAddress = 0x1234;
    return reply;
  };
  IopRpcRequest request;
  request.sid = kProbeSid;
  const IopRpcReply reply = runtime.callIopRpc(rdram, &caller, request);
  EXPECT_EQ(reply.handled, 1);
  EXPECT_EQ(reply.replyAddress, 0x1234u);
  EXPECT_EQ(seen.ctx, &caller);
  EXPECT_EQ(seen.rdram, rdram);
  EXPECT_NE(seen.token, 0u);
  EXPECT_EQ(tokenInRequest, seen.token);
  // The caller's own request object carries the token after the call, so callIopRpc writes into
  // its argument and does not stamp a private copy.
  EXPECT_EQ(request.callToken, seen.token);
  EXPECT_EQ(bindingOf(runtime.iopHost()), Binding{});
  EXPECT_TRUE(callMutexFreeFromAnotherThread());
}

TEST_F(IopFacade, ThrowingServiceLeavesTheBindingAndMutexAsTheyWere) {
  R5900Context outer;
  uint8_t outerRdram[16];
  // A binding is already in place before the failing call. Without it, code that cleared the
  // binding on a throw could not be told from code that restored the previous one.
  IopCallScope scope = runtime.iopHost().beginEeCall(&outer, outerRdram);
  const Binding before = bindingOf(runtime.iopHost());

  probe->onRpc = [](const IopRpcRequest&) -> IopRpcReply { throw std::runtime_error("service failed"); };
  R5900Context caller;
  IopRpcRequest request;
  request.sid = kProbeSid;
  EXPECT_THROW(runtime.callIopRpc(runtime.memory().rdram(), &caller, request), std::runtime_error);
  // The comparison includes the token, so the outer call must get its own token back, not a fresh
  // one.
  EXPECT_EQ(bindingOf(runtime.iopHost()), before);
  runtime.iopHost().endEeCall(scope);
  EXPECT_EQ(bindingOf(runtime.iopHost()), Binding{});
  // Checked only after the outer scope has ended. A lock left over from the call that threw would
  // still keep the other thread out here.
  EXPECT_TRUE(callMutexFreeFromAnotherThread());
}

TEST_F(IopFacade, NestedBoundCallRestoresTheOuterBinding) {
  R5900Context caller;
  uint8_t* rdram = runtime.memory().rdram();
  uint8_t otherRdram[16];
  Binding outerSeen, innerSeen, outerAfter;
  kiln::iop::IopSifDmaNotice tickSeen;
  probe->onTick = [&](const kiln::iop::IopSifDmaNotice& notice) {
    innerSeen = bindingOf(runtime.iopHost());
    tickSeen = notice;
  };
  probe->onRpc = [&](const IopRpcRequest&) {
    outerSeen = bindingOf(runtime.iopHost());
    // The IOP side calling back into a bound operation on the same thread.
    runtime.tickIop(otherRdram, IopTransferEvent{1, 0, 0x1000, 0x2000, 64});
    // Compared with outerSeen below: once the nested tick returns, the rest of the RPC handler
    // must again see its own context, RDRAM and token.
    outerAfter = bindingOf(runtime.iopHost());
    return IopRpcReply{};
  };
  IopRpcRequest request;
  request.sid = kProbeSid;
  runtime.callIopRpc(rdram, &caller, request);
  EXPECT_EQ(outerSeen.ctx, &caller);
  // tickIop is given no guest context, so the nested binding has a null one and does not inherit
  // the outer caller's.
  EXPECT_EQ(innerSeen.ctx, nullptr);
  EXPECT_EQ(innerSeen.rdram, otherRdram);
  EXPECT_NE(innerSeen.token, outerSeen.token);
  EXPECT_NE(innerSeen.token, 0u);
  EXPECT_EQ(outerAfter, outerSeen);
  // The event passed above, {1, 0, 0x1000, 0x2000, 64}, arrives as a notice with direction 1,
  // destination 0x2000 and 64 bytes.
  EXPECT_EQ(tickSeen.direction, 1u);
  EXPECT_EQ(tickSeen.destination, 0x2000u);
  EXPECT_EQ(tickSeen.byteCount, 64u);
  EXPECT_EQ(bindingOf(runtime.iopHost()), Binding{});
}

TEST_F(IopFacade, CallTokenSkipsZeroWhenTheCounterWraps) {
  // The first call takes the largest 64-bit value. The counter then wraps to 0, which is the token
  // of an unbound adapter and must not be handed out, so the next two calls get 1 and 2.
  runtime.iopHost().setNextCallToken(~uint64_t{0});
  std::vector<uint64_t> tokens;
  probe->onRpc = [&](const IopRpcRequest& request) {
    tokens.push_back(request.callToken);
    return IopRpcReply{};
  };
  R5900Context caller;
  IopRpcRequest request;
  request.sid = kProbeSid;
  for (int i = 0; i < 3; ++i) runtime.callIopRpc(runtime.memory().rdram(), &caller, request);
  EXPECT_EQ(tokens, (std::vector<uint64_t>{~uint64_t{0}, 1, 2}));
}

TEST_F(IopFacade, UnboundOperationsForwardToTheFrontEnd) {
  probe->layout = kiln::iop::kRpcLayoutStack;
  EXPECT_EQ(runtime.queryRpcArgumentLayout(kiln::iop::IopRpcLayoutQuery{}), kiln::iop::kRpcLayoutStack);
  runtime.resetIop();
  EXPECT_EQ(probe->resets, 1);
  EXPECT_TRUE(runtime.hasIopRpcServer(kProbeSid));
  const auto snapshot = runtime.snapshotIop();
  ASSERT_EQ(snapshot.services.size(), 1u);
  EXPECT_EQ(snapshot.services[0].name, "probe");

  // 256 bytes on a 64-byte boundary. Zero is the failure answer, so it is ruled out before the
  // alignment check, which 0 would pass.
  const uint32_t block = runtime.allocIopMemory(256, 64);
  ASSERT_NE(block, 0u);
  EXPECT_EQ(block % 64, 0u);
  const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(runtime.writeIopMemory(block, bytes, sizeof bytes));
  uint8_t back[8] = {};
  // The same block is read through an address with the top bit set, so the bytes written at the
  // plain address must come back.
  ASSERT_TRUE(runtime.readIopMemory(0x80000000u | block, back, sizeof back));
  EXPECT_EQ(std::memcmp(back, bytes, sizeof bytes), 0);
  ASSERT_TRUE(runtime.clearIopMemory(block, 4));
  ASSERT_TRUE(runtime.readIopMemory(block, back, sizeof back));
  // The OR is zero only if all four cleared bytes are. The fifth byte keeps its 5, which shows
  // that the clear stopped at its length.
  EXPECT_EQ(back[0] | back[1] | back[2] | back[3], 0);
  EXPECT_EQ(back[4], 5);
  // 0x1FFFF0 + 16 is 0x200000, exactly the end of the valid range, so the end is exclusive. With
  // 32 bytes the range runs 16 past it and is refused whole.
  EXPECT_TRUE(runtime.isIopRangeValid(0x1FFFF0, 16));
  EXPECT_FALSE(runtime.isIopRangeValid(0x1FFFF0, 32));
  EXPECT_FALSE(runtime.readIopMemory(0x1FFFF0, back, 32));

  // The adapter's IOP memory slots go through the same facade.
  uint32_t physical = 0;
  EXPECT_TRUE(runtime.iopHost().translateIopAddress(0xA0001234u, &physical));
  EXPECT_EQ(physical, 0x1234u);
  // 0x200000 is the first address past the end. The failed translation also overwrites the 0x1234
  // left by the call before with 0.
  EXPECT_FALSE(runtime.iopHost().translateIopAddress(0x200000, &physical));
  EXPECT_EQ(physical, 0u);
  // back[0] was 0 after the clear above, so the 5 can only come from this read at offset 4 of the
  // block.
  ASSERT_TRUE(runtime.iopHost().readIopMemory(block + 4, back, 4));
  EXPECT_EQ(back[0], 5);
}

TEST_F(IopFacade, WithoutAFrontEndEveryOperationAnswersItsFailureResult) {
  // From here on `probe` must not be used, as its owner was the front end that is being replaced.
  runtime.replaceIopFrontEnd(nullptr);
  uint8_t buffer[4] = {9, 9, 9, 9};
  EXPECT_FALSE(runtime.readIopMemory(0x1000, buffer, sizeof buffer));
  // A failed read leaves the caller's buffer as it was.
  EXPECT_EQ(buffer[0], 9);
  EXPECT_FALSE(runtime.writeIopMemory(0x1000, buffer, sizeof buffer));
  EXPECT_FALSE(runtime.clearIopMemory(0x1000, 4));
  EXPECT_FALSE(runtime.isIopRangeValid(0x1000, 4));
  EXPECT_EQ(runtime.allocIopMemory(64, 64), 0u);
  EXPECT_FALSE(runtime.hasIopRpcServer(kProbeSid));
  R5900Context caller;
  IopRpcRequest request;
  EXPECT_EQ(runtime.callIopRpc(runtime.memory().rdram(), &caller, request).handled, 0);
  EXPECT_EQ(runtime.loadIopModule("cdrom0:\\A.IRX;1", nullptr, 0).moduleId, -1);
  // These two give no result to check; they only have to return without a front end to forward to.
  runtime.advanceIop(4096);
  runtime.resetIop();
}

TEST_F(IopFacade, AdapterReachesEeMemoryOfTheBoundCallOrElseTheRuntime) {
  PS2IopHostAdapter& host = runtime.iopHost();
  uint8_t* rdram = runtime.memory().rdram();
  const uint32_t value = 0xCAFEF00D;
  // Written through 0x80001000 and found at offset 0x1000 of the runtime's RDRAM, because no call
  // is bound at this point.
  ASSERT_TRUE(host.writeEeMemory(0x80001000u, &value, 4));
  uint32_t back = 0;
  EXPECT_EQ(std::memcmp(rdram + 0x1000, &value, 4), 0);

  // As large as the runtime's RDRAM but all zero, so a read at 0x1000 tells the two apart: 0 from
  // here, 0xCAFEF00D from the runtime.
  std::vector<uint8_t> other(0x2000000, 0);
  {
    IopCallScope scope = host.beginEeCall(nullptr, other.data());
    ASSERT_TRUE(host.readEeMemory(0x1000, &back, 4));
    EXPECT_EQ(back, 0u);  // the bound RDRAM, not the runtime's
  }
  // The scope ended with its block and endEeCall was not called by hand, yet reads must go to the
  // runtime's RDRAM again.
  ASSERT_TRUE(host.readEeMemory(0x1000, &back, 4));
  EXPECT_EQ(back, value);

  uint8_t sixteen[16];
  EXPECT_FALSE(host.readEeMemory(0x2000000 - 8, sixteen, 16));  // runs out of RDRAM
  EXPECT_FALSE(host.readEeMemory(0x10000000, sixteen, 16));     // a device window is not RDRAM
  // A null buffer is refused only when there is something to copy; a length of 0 succeeds.
  EXPECT_FALSE(host.readEeMemory(0x1000, nullptr, 4));
  EXPECT_TRUE(host.readEeMemory(0x1000, nullptr, 0));
  // Starts at 7 so that the 0 below shows that a failed translation writes its output.
  uint32_t offset = 7;
  EXPECT_FALSE(host.translateEeAddress(0x70000010, &offset));
  EXPECT_EQ(offset, 0u);
  EXPECT_TRUE(host.translateEeAddress(0x80001234u, &offset));
  EXPECT_EQ(offset, 0x1234u);
  EXPECT_TRUE(host.hasEeFunction(0) == runtime.hasFunction(0));
  // Starts at 5 for the same reason: the failed call must set the result to 0.
  int32_t result = 5;
  EXPECT_FALSE(host.callEeFunction(0x100000, 0, 0, 0, 0, 0, &result));
  EXPECT_EQ(result, 0);
}

// Bound calls from the game thread and from another thread never interleave:
// each sees only its own binding for as long as it runs.
TEST_F(IopFacade, BoundCallsOfTwoThreadsAreSerialised) {
  R5900Context caller;
  uint8_t* rdram = runtime.memory().rdram();
  uint8_t otherRdram[16];
  // Atomic because both handlers count into it, each on its own thread. One call can add two, so
  // only a total of zero means anything.
  std::atomic<int> mismatches{0};
  probe->onRpc = [&](const IopRpcRequest& request) {
    const Binding b = bindingOf(runtime.iopHost());
    if (b.ctx != &caller || b.rdram != rdram || b.token != request.callToken) ++mismatches;
    // Gives the other thread a chance to run in the middle of the call. If it could rebind the
    // adapter now, the second reading would differ from the first.
    std::this_thread::yield();
    if (bindingOf(runtime.iopHost()) != b) ++mismatches;
    return IopRpcReply{};
  };
  probe->onTick = [&](const kiln::iop::IopSifDmaNotice&) {
    const Binding b = bindingOf(runtime.iopHost());
    if (b.ctx != nullptr || b.rdram != otherRdram || b.token == 0) ++mismatches;
    std::this_thread::yield();
    if (bindingOf(runtime.iopHost()) != b) ++mismatches;
  };
  // Started only after both handlers are set, since they are plain std::function members that the
  // two threads then read without a lock.
  std::thread other([&] {
    for (int i = 0; i < 500; ++i) runtime.tickIop(otherRdram, IopTransferEvent{});
  });
  IopRpcRequest request;
  request.sid = kProbeSid;
  for (int i = 0; i < 500; ++i) runtime.callIopRpc(rdram, &caller, request);
  // The join comes before the total is read and before the locals used by the handlers go away.
  other.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// The adapter answers IOP file paths and card operations through the same
// units as the guest's own calls: paths stay inside their roots and every card
// operation gives its own result.
TEST_F(IopFacade, AdapterResolvesPathsInsideTheirRootsAndRunsCardOperations) {
  namespace fs = std::filesystem;
  std::string folder = (fs::temp_directory_path() / "iop-adapter-XXXXXX").string();
  // mkdtemp replaces the X's in the string's own buffer, so from here on `folder` holds the name
  // of the directory really made.
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  // The paths are shared by the process, so they are saved here and put back at the end for the
  // tests that follow.
  const RuntimePaths saved = runtimePaths();
  RuntimePaths paths = saved;
  paths.hostRoot = fs::path(folder) / "host";
  paths.cdRoot = fs::path(folder) / "cd";
  paths.mcRoot = fs::path(folder) / "mc0";
  for (const fs::path& p : {paths.hostRoot, paths.cdRoot, paths.mcRoot}) fs::create_directories(p);
  setRuntimePaths(paths);

  PS2IopHostAdapter& adapter = runtime.iopHost();
  const fs::path inside = fs::path(adapter.resolveHostPath("host0:data/save.bin"));
  EXPECT_EQ(inside.lexically_normal(), (paths.hostRoot / "data" / "save.bin").lexically_normal());
  EXPECT_EQ(adapter.resolveHostPath("host0:../outside.bin"), "");
  // One step down and two up: the path begins inside the root but ends above it, so looking only
  // at its first part would not catch it.
  EXPECT_EQ(adapter.resolveHostPath("host0:data/../../outside.bin"), "");

  kiln::iop::IopMemoryCardRequest unknown;
  unknown.operation = 99;
  EXPECT_EQ(adapter.memoryCardOp(unknown), -1);

  // Put back before the folder is removed, so that the runtime's paths do not point into a deleted
  // tree. The removal takes an error code and so reports a failure without throwing.
  setRuntimePaths(saved);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace
