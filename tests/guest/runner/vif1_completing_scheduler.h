// The scheduler stand-in of guest tests that send VIF1 chains: between
// passes of the guest runner it does what the EE scheduler's pass does for
// the VIF1 worker, taking a finished job's completion and delivering the
// DMA interrupts on the game thread.
#pragma once

#include "ee_scheduler_interface.h"
#include "ps2_runtime.h"
#include "vif1_worker.h"

namespace kiln_test {

class Vif1CompletingScheduler final : public EeSchedulerInterface {
 public:
  explicit Vif1CompletingScheduler(PS2Runtime& runtime) : runtime_(runtime) {}
  bool chargeGuestCycles(uint32_t) override {
    if (completeVif1Job()) runtime_.deliverDmaInterrupts(runtime_.memory().rdram());
    return false;
  }
  void requestStop() override {}

 private:
  PS2Runtime& runtime_;
};

}  // namespace kiln_test
