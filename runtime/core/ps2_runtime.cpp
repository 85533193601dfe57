#include "ps2_runtime.h"

PS2Runtime::PS2Runtime() {
  mainContext = R5900Context{};
  mainContext.gpr[0] = _mm_setzero_si128();
  mainContext.vf[0] = _mm_set_ps(1.0f, 0.0f, 0.0f, 0.0f);
  mainContext.q = 1.0f;
}

PS2Runtime::~PS2Runtime() { stopFlag = true; }

void PS2Runtime::resetIop() {
  // The IOP side attaches here; until it exists there is no IOP state that a
  // new executable could find stale.
}
