// System instructions: SYSCALL (the thread may resume at the next
// instruction through the guest-PC table), BREAK, the conditional traps, the
// COP0 moves, DI and EI, ERET, the TLB writes, and the synchronisation, cache
// and prefetch instructions, which have no effect here.
//
// COP0 registers are plain fields of the context; a move reads or writes the
// field in place and never calls the runtime. Exceptions (BREAK, a trap, a
// failed TLB write) are recorded by the runtime and the code goes on with the
// next instruction.
#include <string>

#include "eegen/translator_table.h"

namespace eegen {
namespace {

using O = Opcode;

constexpr int kTrapException = 13;

// ---- SYSCALL and BREAK ---------------------------------------------------------------------
bool syscall(InstructionEmitter& e) {
  const Instruction& in = e.instruction();
  // The kernel may switch threads inside the call; the thread then resumes
  // at the instruction after it, so that is the pc handed over.
  e.beginRuntimeCall(in.address + 4);
  e.line("ee_runtime::handleSyscall(runtime, rdram, ctx, " + hexLiteral(in.code) + ");");
  e.endRuntimeCall();
  return true;
}

bool breakpoint(InstructionEmitter& e) {
  e.beginRuntimeCall();
  e.line("ee_runtime::raiseBreak(runtime, rdram, ctx);");
  e.endRuntimeCall();
  return true;
}

// ---- conditional traps ----------------------------------------------------------------------
// The register forms compare the two doublewords, the immediate forms the
// doubleword with the sign-extended immediate (unsigned for the U forms).
std::string signedImm(const Instruction& in) { return "(int64_t)" + std::to_string(in.imm); }
std::string unsignedImm(const Instruction& in) {
  return "UINT64_C(" + std::to_string(static_cast<uint64_t>(static_cast<int64_t>(in.imm))) + ")";
}

std::string trapCondition(InstructionEmitter& e) {
  const Instruction& in = e.instruction();
  const std::string s = "(int64_t)" + e.gpr(in.rs), u = e.gpr(in.rs);
  const std::string ts = "(int64_t)" + e.gpr(in.rt), tu = e.gpr(in.rt);
  switch (in.opcode) {
    case O::TGE: return s + " >= " + ts;
    case O::TGEU: return u + " >= " + tu;
    case O::TLT: return s + " < " + ts;
    case O::TLTU: return u + " < " + tu;
    case O::TEQ: return u + " == " + tu;
    case O::TNE: return u + " != " + tu;
    case O::TGEI: return s + " >= " + signedImm(in);
    case O::TGEIU: return u + " >= " + unsignedImm(in);
    case O::TLTI: return s + " < " + signedImm(in);
    case O::TLTIU: return u + " < " + unsignedImm(in);
    case O::TEQI: return u + " == " + unsignedImm(in);
    case O::TNEI: return u + " != " + unsignedImm(in);
    default: return {};
  }
}

bool trap(InstructionEmitter& e) {
  const std::string condition = trapCondition(e);
  if (condition.empty()) return false;
  e.line("if (__builtin_expect(" + condition + ", 0)) {");
  e.beginRuntimeCall();
  e.line("ee_runtime::raiseException(runtime, ctx, " + std::to_string(kTrapException) + ");");
  e.endRuntimeCall();
  e.line("}");
  return true;
}

// ---- COP0 moves -----------------------------------------------------------------------------
// What a move to each COP0 register does. `mask` selects the bits the move
// writes; the others are cleared (`keep` false) or keep their value (`keep`
// true: registers whose other bits the hardware owns). A register without a
// field (the reserved numbers) reads as 0 and ignores writes, as do the
// read-only Random, BadVAddr and PRId.
struct Cop0Register {
  const char* field;  // context member, or nullptr
  uint32_t mask;
  bool keep;
};

constexpr uint32_t kAll = 0xFFFFFFFFu;

constexpr Cop0Register kCop0[32] = {
    {"cop0Index", 0x3Fu, false},           // 0
    {"cop0Random", 0, true},               // 1: read-only, counts down on TLBWR
    {"cop0EntryLo0", 0x3FFFFFFFu, false},  // 2
    {"cop0EntryLo1", 0x3FFFFFFFu, false},  // 3
    {"cop0Context", 0xFF800000u, true},    // 4: PTEBase; BadVPN2 is the hardware's
    {"cop0PageMask", 0x01FFE000u, false},  // 5
    {"cop0Wired", 0x3Fu, false},           // 6: also resets Random
    {nullptr, 0, true},                    // 7
    {"cop0BadVAddr", 0, true},             // 8: read-only
    {"cop0Count", kAll, false},            // 9
    // VPN2 (bits 13-31) and the ASID: the TLB write takes the page from here.
    {"cop0EntryHi", 0xFFFFE0FFu, false},   // 10
    {"cop0Compare", kAll, false},          // 11
    {"cop0Status", 0xFF57FFFFu, false},    // 12
    {"cop0Cause", 0x00000300u, true},      // 13: only the software interrupt bits
    {"cop0Epc", kAll, false},              // 14
    {"cop0PrId", 0, true},                 // 15: read-only
    {"cop0Config", 0x00073007u, true},     // 16: K0, BPE, NBE, DCE, ICE, DIE
    {nullptr, 0, true},                    // 17
    {nullptr, 0, true},                    // 18
    {nullptr, 0, true},                    // 19
    {nullptr, 0, true},                    // 20
    {nullptr, 0, true},                    // 21
    {nullptr, 0, true},                    // 22
    {"cop0BadPAddr", 0xFFFFFFF0u, true},   // 23
    {"cop0Debug", kAll, false},            // 24 (moved by MFBPC / MTBPC)
    {"cop0Perf", kAll, false},             // 25 (moved by MFPS / MTPS)
    {nullptr, 0, true},                    // 26
    {nullptr, 0, true},                    // 27
    {"cop0TagLo", kAll, false},            // 28
    {"cop0TagHi", kAll, false},            // 29
    {"cop0ErrorEpc", kAll, false},         // 30
    {nullptr, 0, true},                    // 31
};

constexpr unsigned kCop0Wired = 6;
constexpr unsigned kCop0Debug = 24;
constexpr unsigned kCop0Perf = 25;

void moveFromCop0(InstructionEmitter& e, unsigned reg) {
  const Cop0Register& r = kCop0[reg & 31];
  e.setGprS32(e.instruction().rt, r.field ? std::string("ctx->") + r.field : std::string("0u"));
}

void moveToCop0(InstructionEmitter& e, unsigned reg) {
  const Cop0Register& r = kCop0[reg & 31];
  if (!r.field || r.mask == 0) return;
  const std::string f = std::string("ctx->") + r.field;
  const std::string v = e.gpr32(e.instruction().rt);
  if (r.mask == kAll) {
    e.line(f + " = " + v + ";");
  } else if (r.keep) {
    e.line(f + " = (" + f + " & " + hexLiteral(~r.mask) + ") | (" + v + " & " + hexLiteral(r.mask) + ");");
  } else {
    e.line(f + " = " + v + " & " + hexLiteral(r.mask) + ";");
  }
  if (reg == kCop0Wired) e.line("ctx->cop0Random = 47u;");
}

bool mfc0(InstructionEmitter& e) { return moveFromCop0(e, e.instruction().rd), true; }
bool mtc0(InstructionEmitter& e) { return moveToCop0(e, e.instruction().rd), true; }
bool mfbpc(InstructionEmitter& e) { return moveFromCop0(e, kCop0Debug), true; }
bool mtbpc(InstructionEmitter& e) { return moveToCop0(e, kCop0Debug), true; }
bool mfps(InstructionEmitter& e) { return moveFromCop0(e, kCop0Perf), true; }
bool mtps(InstructionEmitter& e) { return moveToCop0(e, kCop0Perf), true; }
// The debug breakpoint registers other than BPC and the two performance
// counters have no place in the context: they read as 0 and ignore writes.
bool mfUnheld(InstructionEmitter& e) { return e.setGprS32(e.instruction().rt, "0u"), true; }
bool mtUnheld(InstructionEmitter&) { return true; }

bool di(InstructionEmitter& e) { return e.line("ctx->cop0Status &= ~0x10000u;"), true; }
bool ei(InstructionEmitter& e) { return e.line("ctx->cop0Status |= 0x10000u;"), true; }

// ---- ERET and the TLB -----------------------------------------------------------------------
bool eret(InstructionEmitter& e) {
  // Everything the function holds goes back to the context, then control
  // leaves for ErrorEPC (in an error level) or EPC.
  e.beginRuntimeCall();
  e.line("if (ctx->cop0Status & 4u) {");
  e.line("ctx->pc = ctx->cop0ErrorEpc;");
  e.line("ctx->cop0Status &= ~4u;");
  e.line("} else {");
  e.line("ctx->pc = ctx->cop0Epc;");
  e.line("ctx->cop0Status &= ~2u;");
  e.line("}");
  e.line("ee_runtime::afterEret(runtime, ctx);");
  e.line("return;");
  e.markFunctionLeft();
  return true;
}

bool tlbwi(InstructionEmitter& e) {
  e.beginRuntimeCall();
  e.line("ee_runtime::tlbWrite(runtime, rdram, ctx);");
  e.endRuntimeCall();
  return true;
}

// The runtime writes the entry Index names; TLBWR lends it Random for the
// call. Random then counts down from 47 to Wired and starts again at 47, so
// successive random writes take different entries outside the wired ones.
bool tlbwr(InstructionEmitter& e) {
  e.beginRuntimeCall();
  e.line("{");
  e.line("const uint32_t index_ = ctx->cop0Index;");
  e.line("ctx->cop0Index = ctx->cop0Random;");
  e.line("ee_runtime::tlbWrite(runtime, rdram, ctx);");
  e.line("ctx->cop0Index = index_;");
  e.line("ctx->cop0Random = ctx->cop0Random <= ctx->cop0Wired ? 47u : ctx->cop0Random - 1u;");
  e.line("}");
  e.endRuntimeCall();
  return true;
}

bool noEffect(InstructionEmitter&) { return true; }

}  // namespace

void addSystemTranslators(TranslatorTable& t) {
  t.set(O::SYSCALL, syscall);
  t.set(O::BREAK, breakpoint);
  t.set(O::SYNC, noEffect);
  t.set(O::CACHE, noEffect);
  t.set(O::PREF, noEffect);
  for (Opcode op : {O::TGE, O::TGEU, O::TLT, O::TLTU, O::TEQ, O::TNE, O::TGEI, O::TGEIU, O::TLTI, O::TLTIU,
                    O::TEQI, O::TNEI}) {
    t.set(op, trap);
  }
  t.set(O::MFC0, mfc0);
  t.set(O::MTC0, mtc0);
  t.set(O::MFBPC, mfbpc);
  t.set(O::MTBPC, mtbpc);
  t.set(O::MFPS, mfps);
  t.set(O::MTPS, mtps);
  for (Opcode op : {O::MFIAB, O::MFIABM, O::MFDAB, O::MFDABM, O::MFDVB, O::MFDVBM, O::MFPC}) t.set(op, mfUnheld);
  for (Opcode op : {O::MTIAB, O::MTIABM, O::MTDAB, O::MTDABM, O::MTDVB, O::MTDVBM, O::MTPC}) t.set(op, mtUnheld);
  t.set(O::DI, di);
  t.set(O::EI, ei);
  t.set(O::ERET, eret);
  t.set(O::TLBWI, tlbwi);
  t.set(O::TLBWR, tlbwr);
}

}  // namespace eegen
