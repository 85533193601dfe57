// The runtime calls of generated code, forwarded to the runtime object. Each
// entry but the dispatcher's closes the inline-charge window first: what
// runs behind it may look at guest time or change what the window assumed.
// The identity and profile registrations run during static initialisation only.
#include "game_profile.h"
#include "generated_identity.h"
#include "guest_pc_table.h"
#include "ps2_recompiled.h"
#include "ps2_runtime.h"

namespace ee_runtime {

// Only regroups the arguments: the runtime becomes the object of the call and the rest keep their
// order. The bool is the runtime's own answer, handed back unchanged to the generated code.
bool callDispatch(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t target, uint32_t fromPc,
                  uint32_t returnPc, int kind, const char* name) {
  return runtime->callDispatch(rdram, ctx, target, fromPc, returnPc, kind, name);
}
bool loopPollFull(PS2Runtime* runtime, uint32_t instructions) { return runtime->loopPoll(instructions); }

// Settles a loop's back edge in one call. The charge is what the context had stored plus what the
// caller still held: 12 stored and 5 pending give loopPoll(17).
bool loopEdgePoll(PS2Runtime* runtime, R5900Context* ctx, uint32_t head, uint32_t pending) {
  // Set before the poll, so that whatever the poll runs or records finds the loop head as the
  // guest's place and not an older pc.
  ctx->pc = head;
  const uint32_t taken = ctx->pendingInstructions + pending;
  // Cleared before the poll, not after it: the sum already sits in taken, and a count left here
  // could be charged a second time.
  ctx->pendingInstructions = 0;
  return runtime->loopPoll(taken);
}

bool judgeReturnedCall(PS2Runtime* runtime, R5900Context* ctx, uint32_t fromPc, uint32_t target, uint32_t returnPc,
                       uint32_t savedSp) {
  return runtime->judgeReturnedCall(ctx, fromPc, target, returnPc, savedSp);
}

// Does on its own the closing step that the memory, syscall and exception entries below take for
// themselves.
void enterNative(PS2Runtime* runtime) { runtime->closeInlineCharges(); }

// Handing back the result of attach lets a registration stand as the initialiser of a
// namespace-scope variable, which is how a call gets to run before main.
bool registerGuestPcTable(uint32_t base, uint32_t end, uint32_t slotCount, const RecompiledFunction* slots) {
  return processGuestPcTable().attach(base, end, slotCount, slots);
}

bool registerGeneratedIdentity(const char* elfFileName, uint32_t entry, uint32_t crc32) {
  return processGeneratedIdentity().attach(elfFileName, entry, crc32);
}

bool registerGameProfile(const GameProfileTables& tables) { return processGameProfile().attach(tables); }

// The address goes on as the guest gave it, with no mask, range or alignment test here, so those
// cases belong to the runtime's method. The wider reads and the writes below keep the same two
// steps in the same order.
uint8_t slowRead8(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address) {
  runtime->closeInlineCharges();
  return runtime->slowRead8(rdram, ctx, address);
}
uint16_t slowRead16(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address) {
  runtime->closeInlineCharges();
  return runtime->slowRead16(rdram, ctx, address);
}
uint32_t slowRead32(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address) {
  runtime->closeInlineCharges();
  return runtime->slowRead32(rdram, ctx, address);
}
uint64_t slowRead64(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address) {
  runtime->closeInlineCharges();
  return runtime->slowRead64(rdram, ctx, address);
}
__m128i slowRead128(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address) {
  runtime->closeInlineCharges();
  return runtime->slowRead128(rdram, ctx, address);
}
void slowWrite8(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address, uint8_t value) {
  runtime->closeInlineCharges();
  runtime->slowWrite8(rdram, ctx, address, value);
}
void slowWrite16(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address, uint16_t value) {
  runtime->closeInlineCharges();
  runtime->slowWrite16(rdram, ctx, address, value);
}
void slowWrite32(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address, uint32_t value) {
  runtime->closeInlineCharges();
  runtime->slowWrite32(rdram, ctx, address, value);
}
void slowWrite64(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address, uint64_t value) {
  runtime->closeInlineCharges();
  runtime->slowWrite64(rdram, ctx, address, value);
}
// The value comes by reference and is read only after the window is closed, so it must not refer
// to storage that closing can change.
void slowWrite128(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address,
                  const __m128i& value) {
  runtime->closeInlineCharges();
  runtime->slowWrite128(rdram, ctx, address, value);
}

bool handleSyscall(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t code) {
  runtime->closeInlineCharges();
  return runtime->handleSyscall(rdram, ctx, code);
}
void raiseBreak(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx) {
  runtime->closeInlineCharges();
  runtime->raiseBreak(rdram, ctx);
}
void raiseException(PS2Runtime* runtime, R5900Context* ctx, int code) {
  runtime->closeInlineCharges();
  runtime->raiseException(ctx, code);
}
void tlbWrite(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx) {
  runtime->closeInlineCharges();
  runtime->tlbWrite(rdram, ctx);
}
// The close comes first and the result is fetched afterwards, so the returned word reflects any
// state the close has settled.
uint32_t afterEret(PS2Runtime* runtime, R5900Context* ctx) {
  runtime->closeInlineCharges();
  return runtime->afterEret(ctx);
}

}  // namespace ee_runtime
