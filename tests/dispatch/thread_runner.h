// One guest thread run the way the EE scheduler's dispatch step runs it:
// look the pc up in the guest-PC table, take and charge the pending count,
// skip the entry when the charge asks for control, otherwise clear
// yieldPending and enter. A pc of 0 means the thread returned from its
// entry function.
#pragma once

#include <cstdint>

#include "ee_scheduler_interface.h"
#include "ps2_recompiled.h"

class PS2Runtime;

struct ThreadRun {
  bool finished = false;      // reached pc 0
  bool missing = false;       // ended at a pc without a host function
  uint32_t entries = 0;       // entries into generated code
  uint32_t passes = 0;
};

ThreadRun runGuestThread(PS2Runtime& runtime, uint8_t* rdram, R5900Context& ctx, EeSchedulerInterface& scheduler,
                         uint32_t maxPasses = 100000);
