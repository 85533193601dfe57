/*
 * Builds a register context for a guest routine from the caller's own and hands it to the
 * scheduler as a new invocation.
 */
#include "media_guest_call.h"

#include "ee_scheduler.h"
#include "handler_registers.h"

void pushMediaGuestCall(EeScheduler& scheduler, uint8_t* rdram, R5900Context* caller, uint32_t routine,
                        std::initializer_list<uint32_t> arguments, EeCompletion completion) {
  R5900Context call = *caller;
  call.pc = routine;
  int n = 0;
  // Arguments are sign-extended to 64 bits: 0x80000000 becomes 0xFFFFFFFF80000000.
  for (uint32_t a : arguments) call.gpr[ps2_stubs::kGprA0 + n++] = _mm_set_epi64x(0, int64_t(int32_t(a)));
  call.gpr[ps2_stubs::kGprSp] = _mm_setzero_si128();
  call.gpr[ps2_stubs::kGprRa] = _mm_setzero_si128();
  scheduler.syscallEntrySync(rdram, caller);
  scheduler.pushInvocationAndTransfer(EeInvocation(EeInvocationKind::MediaLibrary, call, std::move(completion)));
}
