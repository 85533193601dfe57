#include "ps2_runtime.h"

#include "kiln/iop/IopSystem.h"
#include "ps2_iop_host_adapter.h"

PS2Runtime::PS2Runtime() {
  mainContext = R5900Context{};
  mainContext.gpr[0] = _mm_setzero_si128();
  mainContext.vf[0] = _mm_set_ps(1.0f, 0.0f, 0.0f, 0.0f);
  mainContext.q = 1.0f;
  iopHostAdapter = std::make_unique<PS2IopHostAdapter>(this);
  iopSystem = std::make_unique<kiln::iop::IopSystem>(*iopHostAdapter);
}

PS2Runtime::~PS2Runtime() {
  stopFlag = true;
  if (ownedScheduler) ownedScheduler->requestStop();
  // The front end may still call its host while it stops its thread.
  iopSystem.reset();
  iopHostAdapter.reset();
  if (eeScheduler == ownedScheduler.get()) eeScheduler = nullptr;
  ownedScheduler.reset();
}

void PS2Runtime::adoptScheduler(std::unique_ptr<EeSchedulerInterface> scheduler) {
  if (eeScheduler == ownedScheduler.get()) eeScheduler = nullptr;
  ownedScheduler = std::move(scheduler);
  eeScheduler = ownedScheduler.get();
}
