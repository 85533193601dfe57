// The kernel's syscall fixture with the SIF library installed, every
// process-wide SIF record back at its start, and IOP services of the test's
// own in place of the native ones: a probe that serves chosen SIDs with a
// chosen reply and records what it was asked.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kiln/iop/detail/iop_service.h"
#include "kiln/iop/iop_system.h"
#include "sif_rpc_state.h"
#include "syscall_fixture.h"

namespace sif_test {

class RpcProbe final : public kiln::iop::detail::IopService {
 public:
  std::vector<uint32_t> sids;
  kiln::iop::IopRpcReply reply;
  int32_t layoutAnswer = kiln::iop::kRpcLayoutNoOpinion;
  std::vector<kiln::iop::IopRpcRequest> requests;
  std::vector<kiln::iop::IopRpcLayoutQuery> queries;

  std::string_view name() const override { return "sif-rpc-probe"; }
  std::span<const uint32_t> rpcServerIds() const override { return sids; }
  std::span<const std::string_view> moduleNames() const override { return {}; }
  void reset() override {}
  int32_t rpcArgumentLayout(const kiln::iop::IopRpcLayoutQuery& query) override {
    queries.push_back(query);
    return layoutAnswer;
  }
  kiln::iop::IopRpcReply handleRpc(const kiln::iop::IopRpcRequest& request) override {
    requests.push_back(request);
    return reply;
  }
  void tick(const kiln::iop::IopSifDmaNotice&) override {}
  void describe(std::vector<kiln::iop::IopServiceMetric>&) override {}
};

class SifFixture : public SyscallFixture {
 protected:
  static constexpr uint32_t kProbeSid = 0x0D000001u;

  void SetUp() override;

  // Calls a handler with sp at kFrame, whose words at the given offsets are
  // set first (the arguments the game's compiler passes on the stack).
  SyscallCall callWithStack(SyscallHandler handler, std::initializer_list<uint32_t> registers,
                            std::initializer_list<std::pair<uint32_t, uint32_t>> stackWords);
  void setRegister(int reg, uint32_t value) { guest_shape::setGpr32(&caller, reg, value); }

  // The newest event of the ring.
  ps2_syscalls::SifRpcEvent lastEvent() const;

  static constexpr uint32_t kFrame = 0x00380000;
  RpcProbe* probe = nullptr;
};

}  // namespace sif_test
