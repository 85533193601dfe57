/*
 * An empty handler that leaves memory, context and runtime untouched.
 */
#include "ignore_call.h"

namespace ps2_stubs {
void ignoreCall(uint8_t*, R5900Context*, PS2Runtime*) {}
}  // namespace ps2_stubs
