/*
 * Host side of two guest calls, one writing guest bytes to stdout and one ending the run;
 * arguments come from consecutive registers starting at $a0.
 */
#include "demo_handlers.h"

#include <cstdio>

#include "context_words.h"
#include "ee_kernel.h"
#include "guest_pointer.h"
#include "ps2_runtime.h"

namespace demo_guest {

namespace {

uint32_t argument(const R5900Context* ctx, int index) { return gprLow32(*ctx, ee_reg::kA0 + index); }

void setResult(R5900Context* ctx, int64_t value) { setGprResult64(*ctx, ee_reg::kV0, static_cast<uint64_t>(value)); }

}  // namespace

void tpWrite(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  const uint32_t address = argument(ctx, 0);
  const int32_t length = static_cast<int32_t>(argument(ctx, 1));
  int32_t written = 0;
  // A zero or negative length, or a null span, writes nothing and returns 0.
  if (length > 0) {
    if (const uint8_t* bytes = guestSpan(rdram, address, static_cast<uint32_t>(length))) {
      std::fwrite(bytes, 1, static_cast<size_t>(length), stdout);
      std::fflush(stdout);
      written = length;
    }
  }
  setResult(ctx, written);
}

void tpExit(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const int32_t code = static_cast<int32_t>(argument(ctx, 0));
  std::fflush(stdout);
  if (code != 0) std::fprintf(stderr, "[guest] exit code %d\n", code);
  EeScheduler* scheduler = eeKernelScheduler(*runtime);
  // With no scheduler there is no guest thread to end here, so the stop flag alone is set.
  if (scheduler == nullptr) {
    runtime->stopFlag = true;
    return;
  }
  // The stop is requested before the calling thread is terminated, so it already stands when that
  // thread ends.
  scheduler->syscallEntrySync(rdram, ctx);
  scheduler->requestStop();
  scheduler->terminateCurrentThread(false);
}

}  // namespace demo_guest
