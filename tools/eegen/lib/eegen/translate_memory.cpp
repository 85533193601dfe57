// Loads and stores: the general registers, FPU registers (LWC1, SWC1) and
// VU0 registers (LQC2, SQC2). Plain RDRAM is reached inline; everything
// isSpecialAddress names goes to the runtime's slow paths, with the pc (and in
// a delay slot the delay-slot state) stored first. An address the emitter
// knows at translation time is routed then, without a run-time test, and the
// route is listed in the manifest. The unaligned-access halves read the
// aligned word, merge, and (for stores) write it back through the same path:
// never one unaligned access, since device registers answer only whole
// aligned words. The quadword forms ignore the low four address bits, as the
// EE's 128-bit accesses do.
#include <cstdio>
#include <optional>
#include <string>

#include "eegen/translator_table.h"
#include "ps2_recompiled.h"

namespace eegen {
namespace {

using O = Opcode;

struct Width {
  unsigned bytes;
  const char* type;   // host type of the value
  const char* read;   // fast-path read, called as read(rdram, ea)
  const char* write;  // fast-path write, called as write(rdram, ea, v)
  const char* slow;   // slow-path suffix: 8, 16, 32, 64, 128
};

constexpr Width kWidths[] = {
    {1, "uint8_t", nullptr, "rdramWrite8", "8"},
    {2, "uint16_t", "rdramRead16", "rdramWrite16", "16"},
    {4, "uint32_t", "rdramRead32", "rdramWrite32", "32"},
    {8, "uint64_t", "rdramRead64", "rdramWrite64", "64"},
    {16, "__m128i", "rdramRead128", "rdramWrite128", "128"},
};

const Width& widthOf(unsigned bytes) {
  for (const Width& w : kWidths) {
    if (w.bytes == bytes) return w;
  }
  return kWidths[2];
}

std::string fastRead(const Width& w, const std::string& ea) {
  if (w.bytes == 1) return "rdram[" + ea + " & kRdramMask]";
  return std::string(w.read) + "(rdram, " + ea + ")";
}

// Whether an access lies wholly inside RDRAM's KUSEG image: no device window
// starts below 0x10000000 and nothing wraps, so the address is the offset.
// One compare settles the common case before the full test. It is made on
// the base register's whole doubleword plus the offset (`wide`): when that
// sum lies in the image it is the 32-bit effective address itself, and the
// host register needs no zero-extended copy; a base with other upper bits
// only falls through to the full test.
std::string inRdramTest(const Width& w, const std::string& wide) {
  return wide + " <= (uint64_t)" + hexLiteral(static_cast<uint32_t>(kRdramSize - w.bytes));
}

std::string heldRead(const Width& w, const std::string& ea) {
  return std::string("ee_detail::rdramLoadHeld<") + w.type + ">(rdram, " + ea + ")";
}

std::string heldWrite(const Width& w, const std::string& ea, const std::string& v) {
  return std::string("ee_detail::rdramStoreHeld<") + w.type + ">(rdram, " + ea + ", " + v + ");";
}

// Whether an address is plain RDRAM. Everything below the first device
// window (0x10000000) is, which settles the common case with one compare.
std::string plainTest(const std::string& ea) {
  return "(" + ea + " < 0x10000000u || !isSpecialAddress(" + ea + "))";
}

// The effective address: a temporary holding it, or its value when known;
// with a register base also the 64-bit sum the fast test uses.
struct Address {
  std::string expr;
  std::optional<uint32_t> known;
  std::string wide;
};

std::string hex64(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%016llXull", static_cast<unsigned long long>(v));
  return buf;
}

// The 64-bit sum of a base register and the sign-extended offset, masked
// (the mask sign-extended too, so that it clears low bits only).
std::string wideSum(InstructionEmitter& e, uint32_t alignMask) {
  const Instruction& in = e.instruction();
  std::string expr = e.gpr(in.base()) + " + " +
                     hex64(static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(in.imm))));
  if (alignMask != 0xFFFFFFFFu) {
    expr = "(" + expr + ") & " + hex64(static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(alignMask))));
  }
  return expr;
}

// Lists a route decided at translation time: "rdram 0x004BF030 lw" (the
// aligned address for the unaligned-access halves).
void noteRoute(InstructionEmitter& e, uint32_t ea) {
  char text[64];
  std::snprintf(text, sizeof text, "%s 0x%08X %.*s", isSpecialAddress(ea) ? "slow" : "rdram", ea,
                static_cast<int>(opcodeInfo(e.instruction().opcode).spelling.size()),
                opcodeInfo(e.instruction().opcode).spelling.data());
  e.note("route", text);
}

constexpr uint32_t kQuadwordMask = ~0xFu;

Address effectiveAddress(InstructionEmitter& e, uint32_t alignMask) {
  const Instruction& in = e.instruction();
  if (auto base = e.knownGpr32(in.base())) {
    const uint32_t ea = (*base + static_cast<uint32_t>(in.imm)) & alignMask;
    noteRoute(e, ea);
    return {hexLiteral(ea), ea, {}};
  }
  const std::string t = e.temporary();
  if (e.compact()) {
    std::string expr = e.gpr32(in.base()) + " + " + hexLiteral(static_cast<uint32_t>(in.imm));
    if (alignMask != 0xFFFFFFFFu) expr = "(" + expr + ") & " + hexLiteral(alignMask);
    e.line("const uint32_t " + t + " = " + expr + ";");
    return {t, std::nullopt, ""};
  }
  const std::string w = e.temporary();
  e.line("const uint64_t " + w + " = " + wideSum(e, alignMask) + ";");
  e.line("const uint32_t " + t + " = (uint32_t)" + w + ";");
  return {t, std::nullopt, w};
}

// Declares a temporary holding the value read at `a`; returns its name.
std::string emitRead(InstructionEmitter& e, const Width& w, const Address& a) {
  const std::string v = e.temporary();
  const std::string slow = std::string("ee_runtime::slowRead") + w.slow + "(runtime, rdram, ctx, " + a.expr + ")";
  if (a.known && !isSpecialAddress(*a.known)) {
    e.line("const " + std::string(w.type) + " " + v + " = " + fastRead(w, a.expr) + ";");
    return v;
  }
  e.line(std::string(w.type) + " " + v + ";");
  if (a.known) {
    e.beginRuntimeCall();
    e.line(v + " = " + slow + ";");
    e.endRuntimeCall();
    return v;
  }
  if (e.compact()) {
    e.beginRuntimeCall();
    e.line(v + " = ee_runtime::read" + w.slow + "(runtime, rdram, ctx, " + a.expr + ");");
    e.endRuntimeCall();
    return v;
  }
  e.line("if (__builtin_expect(" + inRdramTest(w, a.wide) + ", 1)) {");
  e.line(v + " = " + heldRead(w, a.wide) + ";");
  e.line("} else if (" + plainTest(a.expr) + ") {");
  e.line(v + " = " + fastRead(w, a.expr) + ";");
  e.line("} else {");
  e.beginRuntimeCall();
  e.line(v + " = " + slow + ";");
  e.endRuntimeCall();
  e.line("}");
  return v;
}

// Writes the value held by the temporary `v` (of the width's type) at `a`.
void emitWrite(InstructionEmitter& e, const Width& w, const Address& a, const std::string& v) {
  const std::string fast = std::string(w.write) + "(rdram, " + a.expr + ", " + v + ");";
  const std::string slow = std::string("ee_runtime::slowWrite") + w.slow + "(runtime, rdram, ctx, " + a.expr + ", " + v + ");";
  if (a.known && !isSpecialAddress(*a.known)) {
    e.line(fast);
    return;
  }
  if (a.known) {
    e.beginRuntimeCall();
    e.line(slow);
    e.endRuntimeCall();
    return;
  }
  if (e.compact()) {
    e.beginRuntimeCall();
    e.line("ee_runtime::write" + std::string(w.slow) + "(runtime, rdram, ctx, " + a.expr + ", " + v + ");");
    e.endRuntimeCall();
    return;
  }
  e.line("if (__builtin_expect(" + inRdramTest(w, a.wide) + ", 1)) {");
  e.line(heldWrite(w, a.wide, v));
  e.line("} else if (" + plainTest(a.expr) + ") {");
  e.line(fast);
  e.line("} else {");
  e.beginRuntimeCall();
  e.line(slow);
  e.endRuntimeCall();
  e.line("}");
}

// ---- plain loads and stores ---------------------------------------------------------------
template <unsigned Bytes, bool Signed>
bool load(InstructionEmitter& e) {
  const Instruction& in = e.instruction();
  const Width& w = widthOf(Bytes);
  const Address a = effectiveAddress(e, Bytes == 16 ? kQuadwordMask : 0xFFFFFFFFu);
  const std::string v = emitRead(e, w, a);
  if (Bytes == 16) {
    e.setGpr128(in.rt, v);
  } else if (Bytes == 8) {
    e.setGpr(in.rt, v);
  } else if (Signed) {
    const char* cast = Bytes == 1 ? "int8_t" : Bytes == 2 ? "int16_t" : "int32_t";
    e.setGpr(in.rt, "(uint64_t)(int64_t)(" + std::string(cast) + ")" + v);
  } else {
    e.setGpr(in.rt, "(uint64_t)" + v);
  }
  return true;
}

template <unsigned Bytes>
bool store(InstructionEmitter& e) {
  const Instruction& in = e.instruction();
  const Width& w = widthOf(Bytes);
  const std::string v = e.temporary();
  if (Bytes == 16) {
    e.line("const __m128i " + v + " = " + e.gpr128(in.rt) + ";");
  } else {
    e.line("const " + std::string(w.type) + " " + v + " = (" + w.type + ")" + e.gpr(in.rt) + ";");
  }
  const Address a = effectiveAddress(e, Bytes == 16 ? kQuadwordMask : 0xFFFFFFFFu);
  emitWrite(e, w, a, v);
  return true;
}

// ---- coprocessor registers ------------------------------------------------------------------
// FPU registers are raw words in the context and VU0 registers four float
// lanes; the moves copy bits and never look at them as numbers. VF0 is the
// constant (0, 0, 0, 1): a load into it still makes its access but the value
// is dropped.
std::string fprField(unsigned n) { return "ctx->fpr[" + std::to_string(n & 31) + "]"; }
std::string vfField(unsigned n) { return "ctx->vf[" + std::to_string(n & 31) + "]"; }

bool lwc1(InstructionEmitter& e) {
  const Instruction& in = e.instruction();
  const std::string v = emitRead(e, widthOf(4), effectiveAddress(e, 0xFFFFFFFFu));
  e.line(fprField(in.ft()) + " = " + v + ";");
  return true;
}
bool swc1(InstructionEmitter& e) {
  const Instruction& in = e.instruction();
  const std::string v = e.temporary();
  e.line("const uint32_t " + v + " = " + fprField(in.ft()) + ";");
  emitWrite(e, widthOf(4), effectiveAddress(e, 0xFFFFFFFFu), v);
  return true;
}
bool lqc2(InstructionEmitter& e) {
  const Instruction& in = e.instruction();
  const std::string v = emitRead(e, widthOf(16), effectiveAddress(e, kQuadwordMask));
  if (in.ft() != 0) e.line(vfField(in.ft()) + " = _mm_castsi128_ps(" + v + ");");
  return true;
}
bool sqc2(InstructionEmitter& e) {
  const Instruction& in = e.instruction();
  const std::string v = e.temporary();
  e.line("const __m128i " + v + " = _mm_castps_si128(" + vfField(in.ft()) + ");");
  emitWrite(e, widthOf(16), effectiveAddress(e, kQuadwordMask), v);
  return true;
}

// ---- unaligned-access halves ---------------------------------------------------------------
// The byte index of the unaligned address, b, and the aligned address.
struct Split {
  Address aligned;
  std::string b;  // expression of the byte index
};

Split split(InstructionEmitter& e, unsigned bytes) {
  const Instruction& in = e.instruction();
  const uint32_t mask = bytes == 4 ? ~3u : ~7u;
  Split s;
  if (auto base = e.knownGpr32(in.base())) {
    const uint32_t ea = *base + static_cast<uint32_t>(in.imm);
    noteRoute(e, ea & mask);
    s.aligned = {hexLiteral(ea & mask), ea & mask, {}};
    s.b = std::to_string(ea & ~mask) + "u";
    return s;
  }
  const std::string ea = e.temporary();
  e.line("const uint32_t " + ea + " = " + e.gpr32(in.base()) + " + " + hexLiteral(static_cast<uint32_t>(in.imm)) + ";");
  const std::string al = e.temporary();
  if (e.compact()) {
    e.line("const uint32_t " + al + " = " + ea + " & " + hexLiteral(mask) + ";");
    s.aligned = {al, std::nullopt, ""};
  } else {
    const std::string wide = e.temporary();
    e.line("const uint64_t " + wide + " = " + wideSum(e, mask) + ";");
    e.line("const uint32_t " + al + " = (uint32_t)" + wide + ";");
    s.aligned = {al, std::nullopt, wide};
  }
  s.b = "(" + ea + " & " + hexLiteral(~mask) + ")";
  return s;
}

bool lwl(InstructionEmitter& e) {
  const Instruction& in = e.instruction();
  const Split s = split(e, 4);
  const std::string w = emitRead(e, widthOf(4), s.aligned);
  const std::string sh = e.temporary(), m = e.temporary();
  e.line("const unsigned " + sh + " = 24u - 8u * " + s.b + ";");
  e.line("const uint32_t " + m + " = " + sh + " == 0 ? 0u : ((1u << " + sh + ") - 1u);");
  e.setGprS32(in.rt, "(" + e.gpr32(in.rt) + " & " + m + ") | (" + w + " << " + sh + ")");
  return true;
}
bool lwr(InstructionEmitter& e) {
  const Instruction& in = e.instruction();
  const Split s = split(e, 4);
  const std::string w = emitRead(e, widthOf(4), s.aligned);
  const std::string b = e.temporary(), v = e.temporary();
  e.line("const unsigned " + b + " = " + s.b + ";");
  e.line("const uint32_t " + v + " = (" + e.gpr32(in.rt) + " & (" + b + " == 0 ? 0u : (0xFFFFFFFFu << (32u - 8u * " + b +
         ")))) | (" + w + " >> (8u * " + b + "));");
  // With b = 0 the whole word is replaced and sign-extended; otherwise bits
  // 32..63 keep their value.
  e.setGpr(in.rt, "(" + b + " == 0) ? (uint64_t)(int64_t)(int32_t)" + v + " : ((" + e.gpr(in.rt) +
                      " & UINT64_C(0xFFFFFFFF00000000)) | " + v + ")");
  return true;
}
bool ldl(InstructionEmitter& e) {
  const Instruction& in = e.instruction();
  const Split s = split(e, 8);
  const std::string w = emitRead(e, widthOf(8), s.aligned);
  const std::string sh = e.temporary(), m = e.temporary();
  e.line("const unsigned " + sh + " = 56u - 8u * " + s.b + ";");
  e.line("const uint64_t " + m + " = " + sh + " == 0 ? UINT64_C(0) : ((UINT64_C(1) << " + sh + ") - 1u);");
  e.setGpr(in.rt, "(" + e.gpr(in.rt) + " & " + m + ") | (" + w + " << " + sh + ")");
  return true;
}
bool ldr(InstructionEmitter& e) {
  const Instruction& in = e.instruction();
  const Split s = split(e, 8);
  const std::string w = emitRead(e, widthOf(8), s.aligned);
  const std::string b = e.temporary();
  e.line("const unsigned " + b + " = " + s.b + ";");
  e.setGpr(in.rt, "(" + e.gpr(in.rt) + " & (" + b + " == 0 ? UINT64_C(0) : (~UINT64_C(0) << (64u - 8u * " + b +
                      ")))) | (" + w + " >> (8u * " + b + "))");
  return true;
}
bool swl(InstructionEmitter& e) {
  const Instruction& in = e.instruction();
  const std::string r = e.temporary();
  e.line("const uint32_t " + r + " = " + e.gpr32(in.rt) + ";");
  const Split s = split(e, 4);
  const std::string w = emitRead(e, widthOf(4), s.aligned);
  const std::string sh = e.temporary(), v = e.temporary();
  e.line("const unsigned " + sh + " = 24u - 8u * " + s.b + ";");
  e.line("const uint32_t " + v + " = (" + w + " & ~(0xFFFFFFFFu >> " + sh + ")) | (" + r + " >> " + sh + ");");
  emitWrite(e, widthOf(4), s.aligned, v);
  return true;
}
bool swr(InstructionEmitter& e) {
  const Instruction& in = e.instruction();
  const std::string r = e.temporary();
  e.line("const uint32_t " + r + " = " + e.gpr32(in.rt) + ";");
  const Split s = split(e, 4);
  const std::string w = emitRead(e, widthOf(4), s.aligned);
  const std::string b = e.temporary(), v = e.temporary();
  e.line("const unsigned " + b + " = 8u * " + s.b + ";");
  e.line("const uint32_t " + v + " = (" + w + " & ~(0xFFFFFFFFu << " + b + ")) | (" + r + " << " + b + ");");
  emitWrite(e, widthOf(4), s.aligned, v);
  return true;
}
bool sdl(InstructionEmitter& e) {
  const Instruction& in = e.instruction();
  const std::string r = e.temporary();
  e.line("const uint64_t " + r + " = " + e.gpr(in.rt) + ";");
  const Split s = split(e, 8);
  const std::string w = emitRead(e, widthOf(8), s.aligned);
  const std::string sh = e.temporary(), v = e.temporary();
  e.line("const unsigned " + sh + " = 56u - 8u * " + s.b + ";");
  e.line("const uint64_t " + v + " = (" + w + " & ~(~UINT64_C(0) >> " + sh + ")) | (" + r + " >> " + sh + ");");
  emitWrite(e, widthOf(8), s.aligned, v);
  return true;
}
bool sdr(InstructionEmitter& e) {
  const Instruction& in = e.instruction();
  const std::string r = e.temporary();
  e.line("const uint64_t " + r + " = " + e.gpr(in.rt) + ";");
  const Split s = split(e, 8);
  const std::string w = emitRead(e, widthOf(8), s.aligned);
  const std::string b = e.temporary(), v = e.temporary();
  e.line("const unsigned " + b + " = 8u * " + s.b + ";");
  e.line("const uint64_t " + v + " = (" + w + " & ~(~UINT64_C(0) << " + b + ")) | (" + r + " << " + b + ");");
  emitWrite(e, widthOf(8), s.aligned, v);
  return true;
}

}  // namespace

void addMemoryTranslators(TranslatorTable& t) {
  t.set(O::LB, load<1, true>);
  t.set(O::LBU, load<1, false>);
  t.set(O::LH, load<2, true>);
  t.set(O::LHU, load<2, false>);
  t.set(O::LW, load<4, true>);
  t.set(O::LWU, load<4, false>);
  t.set(O::LD, load<8, false>);
  t.set(O::LQ, load<16, false>);
  t.set(O::SB, store<1>);
  t.set(O::SH, store<2>);
  t.set(O::SW, store<4>);
  t.set(O::SD, store<8>);
  t.set(O::SQ, store<16>);
  t.set(O::LWL, lwl);
  t.set(O::LWR, lwr);
  t.set(O::LDL, ldl);
  t.set(O::LDR, ldr);
  t.set(O::SWL, swl);
  t.set(O::SWR, swr);
  t.set(O::SDL, sdl);
  t.set(O::SDR, sdr);
  t.set(O::LWC1, lwc1);
  t.set(O::SWC1, swc1);
  t.set(O::LQC2, lqc2);
  t.set(O::SQC2, sqc2);
}

}  // namespace eegen
