/*
 * Carries out the guest's three test calls natively: arguments come from the low words of the
 * registers from a0 on, and the work goes to the kernel's scheduler or to a stream of the bound
 * MPEG library.
 */
#include "mpeg_test_natives.h"

#include "context_words.h"
#include "ee_kernel.h"
#include "mpeg_library_calls.h"

namespace mpeg_test {
namespace {

uint32_t arg(const R5900Context* ctx, int n) { return gprLow32(*ctx, ee_reg::kA0 + n); }

}  // namespace

void mtVblank(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
  setGprResult64(*ctx, ee_reg::kV0, eeKernelScheduler(*runtime)->vblankCount());
}

void mtWaitVblanks(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  EeScheduler& s = *eeKernelScheduler(*runtime);
  s.syscallEntrySync(rdram, ctx);
  // With the count at 10 and n = 2 the target passed is 11.
  s.waitVblank(s.vblankCount() + arg(ctx, 0) - 1, 0, {});
}

void mtQueueFrame(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  MpegFrame frame;
  frame.width = 2;
  frame.height = 2;
  frame.pts = int32_t(arg(ctx, 1));
  const uint8_t tag = uint8_t(arg(ctx, 2));
  for (int i = 0; i < 4; ++i) frame.rgba.insert(frame.rgba.end(), {tag, tag, tag, 0xFF});
  boundMpegLibrary().withStream(arg(ctx, 0), [&](MpegStream& s) { s.frames.push_back(std::move(frame)); });
}

}  // namespace mpeg_test
