// What the call dispatcher and the loop poll need of the EE scheduler. The
// kernel's scheduler implements it; tests drive the dispatcher through
// scripted stand-ins.
#pragma once

#include <cstdint>

class EeSchedulerInterface {
 public:
  virtual ~EeSchedulerInterface() = default;

  // Charges the guest instructions counted since the last charge and answers
  // whether generated code must give control back now. Every true answer
  // must also set yieldPending (setYieldPending), so that the dispatcher can
  // tell a callee that was stopped at its first instruction from one that
  // returned without moving the pc. Called on the game thread only.
  virtual bool chargeGuestCycles(uint32_t instructions) = 0;

  // Ends dispatching as soon as generated code gives control back. Callable
  // from any thread; a second call has no further effect.
  virtual void requestStop() = 0;
};
