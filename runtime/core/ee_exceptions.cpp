/*
 * Only COP0 fields, the pc and the delay-slot byte change. Code 12 in a delay slot gives Cause
 * bits 0x80000030 and the branch's address in EPC.
 */
#include "ee_exceptions.h"

using namespace ee_exception;

void raiseEeException(R5900Context* ctx, uint32_t code, bool isRefill) {
  code &= 0x1F;
  const bool bev = (ctx->cop0Status & kStatusBev) != 0;
  if (ctx->inDelaySlot) {
    ctx->cop0Cause = (ctx->cop0Cause & 0xFFFFFF83u) | kCauseBd | (code << 2);
    ctx->cop0Epc = ctx->branchPc;
  } else {
    // This mask clears BD as well as the code field (bits 2-6), so no earlier delay-slot mark
    // survives.
    ctx->cop0Cause = (ctx->cop0Cause & 0x7FFFFF83u) | (code << 2);
    ctx->cop0Epc = ctx->pc;
  }
  ctx->inDelaySlot = 0;
  ctx->cop0Status |= kStatusExl;
  if (bev) {
    ctx->pc = kBootstrapVector;
  } else {
    ctx->pc = isRefill ? kRefillVector : kGeneralVector;
  }
}
