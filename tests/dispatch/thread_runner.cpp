/*
 * Loops until pc is 0, a target is missing, a stop is requested or the passes run out.
 */
#include "thread_runner.h"

#include "dispatch_signals.h"
#include "ps2_runtime.h"

ThreadRun runGuestThread(PS2Runtime& runtime, uint8_t* rdram, R5900Context& ctx, EeSchedulerInterface& scheduler,
                         uint32_t maxPasses) {
  ThreadRun run;
  while (run.passes < maxPasses && !runtime.stopRequested()) {
    ++run.passes;
    if (ctx.pc == 0) {
      run.finished = true;
      break;
    }
    if (!runtime.hasFunction(ctx.pc)) {
      runtime.handleMissingTarget(rdram, &ctx, ctx.pc, ctx.pc, 0, "EE scheduler");
      run.missing = true;
      break;
    }
    const RecompiledFunction f = runtime.lookupFunction(ctx.pc);
    // A true answer uses up a pass without an entry; pc is unchanged, so the next pass looks up
    // the same function again.
    if (scheduler.chargeGuestCycles(takeCycles(&ctx))) continue;
    clearYieldPending();
    ++run.entries;
    f(rdram, &ctx, &runtime);
  }
  return run;
}
