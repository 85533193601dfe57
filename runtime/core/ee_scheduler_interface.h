// What the call dispatcher and the loop poll need of the EE scheduler. The
// kernel's scheduler implements it; tests drive the dispatcher through
// scripted stand-ins.
#pragma once

#include <atomic>
#include <cstdint>

struct R5900Context;
class EeLeaveRequest;

class EeSchedulerInterface {
 public:
  virtual ~EeSchedulerInterface() = default;

  // What the run loop and the VU1 run entries need of the kernel. A stand-in
  // that schedules nothing keeps these defaults: no boot, no loop, no
  // vertical blank, no current thread.
  //   resetKernel: boots the kernel on the calling host thread (the game
  //     thread) with the boot context as its first thread.
  //   runSchedulerLoop: runs guest threads until a stop is requested.
  //   vblankCount: vertical-blank starts since the boot; any thread, no lock.
  //   currentContext: the running guest thread's context (its topmost guest
  //     call's), or null; game thread only.
  virtual void resetKernel(uint8_t* /*rdram*/, const R5900Context* /*entryContext*/) {}
  virtual void runSchedulerLoop() {}
  virtual uint64_t vblankCount() const { return 0; }
  virtual R5900Context* currentContext() { return nullptr; }

  // Charges the guest instructions counted since the last charge and answers
  // whether generated code must give control back now. Every true answer
  // must also set yieldPending (setYieldPending), so that the dispatcher can
  // tell a callee that was stopped at its first instruction from one that
  // returned without moving the pc. Called on the game thread only.
  virtual bool chargeGuestCycles(uint32_t instructions) = 0;

  // Ends dispatching as soon as generated code gives control back. Callable
  // from any thread; a second call has no further effect.
  virtual void requestStop() = 0;

  // --- inline charges (ps2_recompiled.h, EeInlineCharges) ----------------------
  // A scheduler that offers them promises, right after a charge it answered
  // false: charges whose cycles, each converted as chargeGuestCycles
  // converts it, add up to less than quietCycles() would all have answered
  // false and changed nothing but the clock and what counts charged cycles
  // (timers, the IOP) -- as long as leaveFlag() stays clear and nothing else
  // of the scheduler runs meanwhile. Such charges reach it afterwards as one
  // chargeQuietCycles with their sum. The defaults offer nothing: every
  // charge comes to chargeGuestCycles.
  virtual uint64_t quietCycles() { return 0; }
  virtual void chargeQuietCycles(uint64_t cycles) { (void)cycles; }
  // Guest cycles per eight instructions, as chargeGuestCycles converts.
  virtual uint32_t cyclesPerEightInstructions() const { return 8; }
  // Set whenever the next charge must answer true, possibly from another
  // thread; null when there is no such flag. Charges are made inline only
  // when it is the runtime's own (PS2Runtime::leaveRequest), which generated
  // code reads at every charge point.
  virtual const EeLeaveRequest* leaveFlag() const { return nullptr; }
};
