/*
 * Builds the state each SIF test starts from, with helpers that pass a handler its stack arguments
 * and fetch the newest recorded event. The SIF records are process-wide, so without the restarts
 * one test's bindings and handlers would carry over into the next.
 */
#include "sif_fixture.h"

#include "ps2_iop_host_adapter.h"
#include "sif_command_state.h"
#include "sif_guest_records.h"
#include "sif_install.h"
#include "sif_module_registry.h"

namespace sif_test {

void SifFixture::SetUp() {
  SyscallFixture::SetUp();
  installSif(runtime);
  ps2_syscalls::SifRpcState::instance().restart();
  ps2_syscalls::SifCommandState::instance().reset();
  ps2_syscalls::restartClampWarnings();
  ps2_stubs::SifModuleRegistry::instance().restart();
  auto owned = std::make_unique<RpcProbe>();
  owned->sids = {kProbeSid};
  // Taken before the move: the service list then owns the probe, and this pointer is valid only as
  // long as that front end lives.
  probe = owned.get();
  std::vector<std::unique_ptr<kiln::iop::detail::IopService>> services;
  services.push_back(std::move(owned));
  runtime.replaceIopFrontEnd(std::make_unique<kiln::iop::IopSystem>(runtime.iopHost(), std::move(services)));
}

SyscallCall SifFixture::callWithStack(SyscallHandler handler, std::initializer_list<uint32_t> registers,
                                      std::initializer_list<std::pair<uint32_t, uint32_t>> stackWords) {
  for (const auto& [offset, value] : stackWords) writeWords(kFrame + offset, {value});
  guest_shape::setGpr32(&caller, guest_shape::sp, kFrame);
  return call(handler, registers);
}

ps2_syscalls::SifRpcEvent SifFixture::lastEvent() const {
  const auto& state = ps2_syscalls::SifRpcState::instance();
  return state.ring()[state.eventSequence() % ps2_syscalls::SifRpcState::kRingSize];
}

}  // namespace sif_test
