/*
 * Holds the multimedia instruction set as one constant table and offers two ways into it: a view
 * of the whole table in its written order, and a lookup by opcode. The lookup goes through an
 * array of row pointers, built from the table on first use, so the rows are the single source for
 * both. The operation column alone does not settle what a row does: the lane width, saturation,
 * signedness, HI/LO use and lane map refine it. PMULTW and PMULTH, for example, share kMultiply
 * and differ in lane width, 4 bytes against 2, which also changes how products are laid out in HI
 * and LO.
 */
#include "eeref/mmi_definitions.h"

#include <array>

namespace eeref {
namespace {

using O = eegen::Opcode;
using Op = MmiOperation;
using Sat = MmiSaturation;
using HL = MmiHiLo;

// Multiply and divide rows depend on this flag, because the signed and unsigned forms share one
// operation. PMULTW and PMULTUW are both kMultiply with 4-byte lanes and HL::kWrites, and only the
// flag tells them apart. With the words 0xFFFFFFFF and 2, the signed product is -2, or
// 0xFFFFFFFFFFFFFFFE, while the unsigned one is 0x00000001FFFFFFFE. PDIVW with PDIVUW and PMADDW
// with PMADDUW are separated the same way, so a wrong flag in such a row turns it into its sibling
// without any compile error.
constexpr bool kS = true;   // signed operands
// This value does not by itself mean that a row treats its lanes as unsigned numbers. The
// arithmetic right shifts PSRAH, PSRAW and PSRAVW carry it although they copy the sign bit, since
// there the operation already fixes the behaviour. Selections, bitwise operations, equality tests
// and wrapping additions carry it because signedness cannot change their bits: 0xFF + 0x02 wraps
// to 0x01 in a byte lane under either reading. Code that acts on the flag must therefore look at
// the operation first.
constexpr bool kU = false;  // unsigned (or not applicable)

// clang-format off
constexpr MmiDefinition kRows[] = {
  // ---- MMI0
  {O::PADDW,  "paddw",  Op::kAdd, 4, 0, Sat::kWrap, kU, HL::kNone, "", "W[i] := rs.W[i] + rt.W[i], wrap-around"},
  {O::PSUBW,  "psubw",  Op::kSub, 4, 0, Sat::kWrap, kU, HL::kNone, "", "W[i] := rs.W[i] - rt.W[i], wrap-around"},
  {O::PCGTW,  "pcgtw",  Op::kCompareGreater, 4, 0, Sat::kWrap, kS, HL::kNone, "", "W[i] := rs.W[i] > rt.W[i] (signed) ? all ones : 0"},
  {O::PMAXW,  "pmaxw",  Op::kMax, 4, 0, Sat::kWrap, kS, HL::kNone, "", "W[i] := signed maximum of rs.W[i], rt.W[i]"},
  {O::PADDH,  "paddh",  Op::kAdd, 2, 0, Sat::kWrap, kU, HL::kNone, "", "H[i] := rs.H[i] + rt.H[i], wrap-around"},
  {O::PSUBH,  "psubh",  Op::kSub, 2, 0, Sat::kWrap, kU, HL::kNone, "", "H[i] := rs.H[i] - rt.H[i], wrap-around"},
  {O::PCGTH,  "pcgth",  Op::kCompareGreater, 2, 0, Sat::kWrap, kS, HL::kNone, "", "H[i] := rs.H[i] > rt.H[i] (signed) ? 0xFFFF : 0"},
  {O::PMAXH,  "pmaxh",  Op::kMax, 2, 0, Sat::kWrap, kS, HL::kNone, "", "H[i] := signed maximum of rs.H[i], rt.H[i]"},
  {O::PADDB,  "paddb",  Op::kAdd, 1, 0, Sat::kWrap, kU, HL::kNone, "", "B[i] := rs.B[i] + rt.B[i], wrap-around"},
  {O::PSUBB,  "psubb",  Op::kSub, 1, 0, Sat::kWrap, kU, HL::kNone, "", "B[i] := rs.B[i] - rt.B[i], wrap-around"},
  {O::PCGTB,  "pcgtb",  Op::kCompareGreater, 1, 0, Sat::kWrap, kS, HL::kNone, "", "B[i] := rs.B[i] > rt.B[i] (signed) ? 0xFF : 0"},
  {O::PADDSW, "paddsw", Op::kAdd, 4, 0, Sat::kSigned, kS, HL::kNone, "", "W[i] := rs.W[i] + rt.W[i], signed saturation"},
  {O::PSUBSW, "psubsw", Op::kSub, 4, 0, Sat::kSigned, kS, HL::kNone, "", "W[i] := rs.W[i] - rt.W[i], signed saturation"},
  {O::PEXTLW, "pextlw", Op::kSelect, 4, 0, Sat::kWrap, kU, HL::kNone, "t0 s0 t1 s1", "rd := rt.W0, rs.W0, rt.W1, rs.W1"},
  {O::PPACW,  "ppacw",  Op::kSelect, 4, 0, Sat::kWrap, kU, HL::kNone, "t0 t2 s0 s2", "rd := rt.W0, rt.W2, rs.W0, rs.W2"},
  {O::PADDSH, "paddsh", Op::kAdd, 2, 0, Sat::kSigned, kS, HL::kNone, "", "H[i] := rs.H[i] + rt.H[i], signed saturation"},
  {O::PSUBSH, "psubsh", Op::kSub, 2, 0, Sat::kSigned, kS, HL::kNone, "", "H[i] := rs.H[i] - rt.H[i], signed saturation"},
  {O::PEXTLH, "pextlh", Op::kSelect, 2, 0, Sat::kWrap, kU, HL::kNone, "t0 s0 t1 s1 t2 s2 t3 s3", "rd := rt.H0, rs.H0, ... rt.H3, rs.H3"},
  {O::PPACH,  "ppach",  Op::kSelect, 2, 0, Sat::kWrap, kU, HL::kNone, "t0 t2 t4 t6 s0 s2 s4 s6", "rd := the even halfwords of rt, then those of rs"},
  {O::PADDSB, "paddsb", Op::kAdd, 1, 0, Sat::kSigned, kS, HL::kNone, "", "B[i] := rs.B[i] + rt.B[i], signed saturation"},
  {O::PSUBSB, "psubsb", Op::kSub, 1, 0, Sat::kSigned, kS, HL::kNone, "", "B[i] := rs.B[i] - rt.B[i], signed saturation"},
  {O::PEXTLB, "pextlb", Op::kSelect, 1, 0, Sat::kWrap, kU, HL::kNone,
   "t0 s0 t1 s1 t2 s2 t3 s3 t4 s4 t5 s5 t6 s6 t7 s7", "rd := rt.B0, rs.B0, ... rt.B7, rs.B7"},
  {O::PPACB,  "ppacb",  Op::kSelect, 1, 0, Sat::kWrap, kU, HL::kNone,
   "t0 t2 t4 t6 t8 t10 t12 t14 s0 s2 s4 s6 s8 s10 s12 s14", "rd := the even bytes of rt, then those of rs"},
  {O::PEXT5,  "pext5",  Op::kExtend5, 4, 0, Sat::kWrap, kU, HL::kNone, "",
   "per word x of rt: bits 0-4, 5-9, 10-14 to bits 3-7 of bytes 0, 1, 2; bit 15 to bit 31; the rest 0"},
  {O::PPAC5,  "ppac5",  Op::kPack5, 4, 0, Sat::kWrap, kU, HL::kNone, "",
   "per word x of rt: bits 3-7 of bytes 0, 1, 2 to bits 0-4, 5-9, 10-14; bit 31 to bit 15; bits 16-31 0"},

  // ---- MMI1
  {O::PABSW,  "pabsw",  Op::kAbs, 4, 0, Sat::kSigned, kS, HL::kNone, "", "W[i] := |rt.W[i]|; 0x80000000 gives 0x7FFFFFFF"},
  {O::PCEQW,  "pceqw",  Op::kCompareEqual, 4, 0, Sat::kWrap, kU, HL::kNone, "", "W[i] := rs.W[i] == rt.W[i] ? all ones : 0"},
  {O::PMINW,  "pminw",  Op::kMin, 4, 0, Sat::kWrap, kS, HL::kNone, "", "W[i] := signed minimum of rs.W[i], rt.W[i]"},
  {O::PADSBH, "padsbh", Op::kSubLowAddHigh, 2, 0, Sat::kWrap, kU, HL::kNone, "",
   "H[0..3] := rs.H[i] - rt.H[i]; H[4..7] := rs.H[i] + rt.H[i]; wrap-around"},
  {O::PABSH,  "pabsh",  Op::kAbs, 2, 0, Sat::kSigned, kS, HL::kNone, "", "H[i] := |rt.H[i]|; 0x8000 gives 0x7FFF"},
  {O::PCEQH,  "pceqh",  Op::kCompareEqual, 2, 0, Sat::kWrap, kU, HL::kNone, "", "H[i] := rs.H[i] == rt.H[i] ? 0xFFFF : 0"},
  {O::PMINH,  "pminh",  Op::kMin, 2, 0, Sat::kWrap, kS, HL::kNone, "", "H[i] := signed minimum of rs.H[i], rt.H[i]"},
  {O::PCEQB,  "pceqb",  Op::kCompareEqual, 1, 0, Sat::kWrap, kU, HL::kNone, "", "B[i] := rs.B[i] == rt.B[i] ? 0xFF : 0"},
  {O::PADDUW, "padduw", Op::kAdd, 4, 0, Sat::kUnsigned, kU, HL::kNone, "", "W[i] := rs.W[i] + rt.W[i], unsigned saturation"},
  {O::PSUBUW, "psubuw", Op::kSub, 4, 0, Sat::kUnsigned, kU, HL::kNone, "", "W[i] := rs.W[i] - rt.W[i], unsigned saturation"},
  {O::PEXTUW, "pextuw", Op::kSelect, 4, 0, Sat::kWrap, kU, HL::kNone, "t2 s2 t3 s3", "rd := rt.W2, rs.W2, rt.W3, rs.W3"},
  {O::PADDUH, "padduh", Op::kAdd, 2, 0, Sat::kUnsigned, kU, HL::kNone, "", "H[i] := rs.H[i] + rt.H[i], unsigned saturation"},
  {O::PSUBUH, "psubuh", Op::kSub, 2, 0, Sat::kUnsigned, kU, HL::kNone, "", "H[i] := rs.H[i] - rt.H[i], unsigned saturation"},
  {O::PEXTUH, "pextuh", Op::kSelect, 2, 0, Sat::kWrap, kU, HL::kNone, "t4 s4 t5 s5 t6 s6 t7 s7", "rd := rt.H4, rs.H4, ... rt.H7, rs.H7"},
  {O::PADDUB, "paddub", Op::kAdd, 1, 0, Sat::kUnsigned, kU, HL::kNone, "", "B[i] := rs.B[i] + rt.B[i], unsigned saturation"},
  {O::PSUBUB, "psubub", Op::kSub, 1, 0, Sat::kUnsigned, kU, HL::kNone, "", "B[i] := rs.B[i] - rt.B[i], unsigned saturation"},
  {O::PEXTUB, "pextub", Op::kSelect, 1, 0, Sat::kWrap, kU, HL::kNone,
   "t8 s8 t9 s9 t10 s10 t11 s11 t12 s12 t13 s13 t14 s14 t15 s15", "rd := rt.B8, rs.B8, ... rt.B15, rs.B15"},
  {O::QFSRV,  "qfsrv",  Op::kFunnelShift, 16, 0, Sat::kWrap, kU, HL::kNone, "",
   "rd := the low 128 bits of rs:rt (rs the upper half) shifted right by SA & 0x7F bits"},

  // ---- MMI2
  {O::PMADDW, "pmaddw", Op::kMultiplyAdd, 4, 0, Sat::kWrap, kS, HL::kReadsWrites, "",
   "i = 0, 1: P := HI.W(2i):LO.W(2i) + rs.W(2i) * rt.W(2i) (signed, 64 bits); LO.D(i) := P bits 0-31, HI.D(i) := P bits 32-63, both sign-extended; rd.D(i) := P"},
  {O::PSLLVW, "psllvw", Op::kShiftLeftVariable, 4, 0, Sat::kWrap, kU, HL::kNone, "",
   "i = 0, 1: rd.D(i) := rt.W(2i) << (rs.W(2i) & 31), sign-extended from 32 bits"},
  {O::PSRLVW, "psrlvw", Op::kShiftRightLogicalVariable, 4, 0, Sat::kWrap, kU, HL::kNone, "",
   "i = 0, 1: rd.D(i) := rt.W(2i) >> (rs.W(2i) & 31) (logical), sign-extended from 32 bits"},
  {O::PMSUBW, "pmsubw", Op::kMultiplySubtract, 4, 0, Sat::kWrap, kS, HL::kReadsWrites, "",
   "as PMADDW with P := HI.W(2i):LO.W(2i) - rs.W(2i) * rt.W(2i)"},
  {O::PMFHI,  "pmfhi",  Op::kSelect, 8, 0, Sat::kWrap, kU, HL::kReads, "h0 h1", "rd := HI (128 bits)"},
  {O::PMFLO,  "pmflo",  Op::kSelect, 8, 0, Sat::kWrap, kU, HL::kReads, "l0 l1", "rd := LO (128 bits)"},
  {O::PINTH,  "pinth",  Op::kSelect, 2, 0, Sat::kWrap, kU, HL::kNone, "t0 s4 t1 s5 t2 s6 t3 s7", "rd := rt.H0, rs.H4, rt.H1, rs.H5, ... rt.H3, rs.H7"},
  {O::PMULTW, "pmultw", Op::kMultiply, 4, 0, Sat::kWrap, kS, HL::kWrites, "",
   "i = 0, 1: P := rs.W(2i) * rt.W(2i) (signed, 64 bits); LO.D(i), HI.D(i) := P's words sign-extended; rd.D(i) := P"},
  {O::PDIVW,  "pdivw",  Op::kDivide, 4, 0, Sat::kWrap, kS, HL::kWrites, "",
   "i = 0, 1: LO.D(i) := rs.W(2i) / rt.W(2i) toward zero, HI.D(i) := the remainder (sign of the dividend), both sign-extended; divisor 0: quotient 1 for a negative dividend, else -1, remainder the dividend; 0x80000000 / -1: quotient 0x80000000, remainder 0"},
  {O::PCPYLD, "pcpyld", Op::kSelect, 8, 0, Sat::kWrap, kU, HL::kNone, "t0 s0", "rd.D0 := rt.D0, rd.D1 := rs.D0"},
  {O::PMADDH, "pmaddh", Op::kMultiplyAdd, 2, 0, Sat::kWrap, kS, HL::kReadsWrites, "",
   "p(k) := rs.H(k) * rt.H(k) (signed, 32 bits); LO.W0, LO.W1, HI.W0, HI.W1, LO.W2, LO.W3, HI.W2, HI.W3 += p(0) ... p(7), wrap-around; rd := LO.W0, HI.W0, LO.W2, HI.W2"},
  {O::PHMADH, "phmadh", Op::kHorizontalMultiplyAdd, 2, 0, Sat::kWrap, kS, HL::kWrites, "",
   "q(j) := p(2j+1) + p(2j) with p(k) := rs.H(k) * rt.H(k), wrap-around; LO.W0, HI.W0, LO.W2, HI.W2 := q(0) ... q(3); LO.W1, HI.W1, LO.W3, HI.W3 := p(1), p(3), p(5), p(7); rd.W(j) := q(j)"},
  {O::PAND,   "pand",   Op::kAnd, 16, 0, Sat::kWrap, kU, HL::kNone, "", "rd := rs & rt"},
  {O::PXOR,   "pxor",   Op::kXor, 16, 0, Sat::kWrap, kU, HL::kNone, "", "rd := rs ^ rt"},
  {O::PMSUBH, "pmsubh", Op::kMultiplySubtract, 2, 0, Sat::kWrap, kS, HL::kReadsWrites, "",
   "as PMADDH with the products subtracted"},
  {O::PHMSBH, "phmsbh", Op::kHorizontalMultiplySubtract, 2, 0, Sat::kWrap, kS, HL::kWrites, "",
   "as PHMADH with q(j) := p(2j+1) - p(2j) and LO.W1, HI.W1, LO.W3, HI.W3 := ~p(1), ~p(3), ~p(5), ~p(7)"},
  {O::PEXEH,  "pexeh",  Op::kSelect, 2, 0, Sat::kWrap, kU, HL::kNone, "t2 t1 t0 t3 t6 t5 t4 t7", "halfwords 0 and 2 of each doubleword exchanged"},
  {O::PREVH,  "prevh",  Op::kSelect, 2, 0, Sat::kWrap, kU, HL::kNone, "t3 t2 t1 t0 t7 t6 t5 t4", "the halfwords of each doubleword reversed"},
  {O::PMULTH, "pmulth", Op::kMultiply, 2, 0, Sat::kWrap, kS, HL::kWrites, "",
   "p(k) := rs.H(k) * rt.H(k) (signed, 32 bits); LO.W0, LO.W1, HI.W0, HI.W1, LO.W2, LO.W3, HI.W2, HI.W3 := p(0) ... p(7); rd := p(0), p(2), p(4), p(6)"},
  {O::PDIVBW, "pdivbw", Op::kDivideByHalfword, 4, 0, Sat::kWrap, kS, HL::kWrites, "",
   "d := rt.H0 (signed); LO.W(i) := rs.W(i) / d toward zero, HI.W(i) := the remainder; divisor 0 and 0x80000000 / -1 as PDIVW"},
  {O::PEXEW,  "pexew",  Op::kSelect, 4, 0, Sat::kWrap, kU, HL::kNone, "t2 t1 t0 t3", "rd := rt.W2, rt.W1, rt.W0, rt.W3"},
  {O::PROT3W, "prot3w", Op::kSelect, 4, 0, Sat::kWrap, kU, HL::kNone, "t1 t2 t0 t3", "rd := rt.W1, rt.W2, rt.W0, rt.W3"},

  // ---- MMI3
  {O::PMADDUW, "pmadduw", Op::kMultiplyAdd, 4, 0, Sat::kWrap, kU, HL::kReadsWrites, "",
   "as PMADDW with unsigned products"},
  {O::PSRAVW,  "psravw",  Op::kShiftRightArithmeticVariable, 4, 0, Sat::kWrap, kU, HL::kNone, "",
   "i = 0, 1: rd.D(i) := rt.W(2i) >> (rs.W(2i) & 31) (arithmetic), sign-extended from 32 bits"},
  {O::PMTHI,   "pmthi",   Op::kToHiLo, 8, 0, Sat::kWrap, kU, HL::kWrites, "h0=s0 h1=s1", "HI := rs (128 bits)"},
  {O::PMTLO,   "pmtlo",   Op::kToHiLo, 8, 0, Sat::kWrap, kU, HL::kWrites, "l0=s0 l1=s1", "LO := rs (128 bits)"},
  {O::PINTEH,  "pinteh",  Op::kSelect, 2, 0, Sat::kWrap, kU, HL::kNone, "t0 s0 t2 s2 t4 s4 t6 s6", "rd := rt.H0, rs.H0, rt.H2, rs.H2, ... rt.H6, rs.H6"},
  {O::PMULTUW, "pmultuw", Op::kMultiply, 4, 0, Sat::kWrap, kU, HL::kWrites, "",
   "as PMULTW with unsigned products"},
  {O::PDIVUW,  "pdivuw",  Op::kDivide, 4, 0, Sat::kWrap, kU, HL::kWrites, "",
   "as PDIVW, unsigned; divisor 0: quotient 0xFFFFFFFF, remainder the dividend (both sign-extended)"},
  {O::PCPYUD,  "pcpyud",  Op::kSelect, 8, 0, Sat::kWrap, kU, HL::kNone, "s1 t1", "rd.D0 := rs.D1, rd.D1 := rt.D1"},
  {O::POR,     "por",     Op::kOr, 16, 0, Sat::kWrap, kU, HL::kNone, "", "rd := rs | rt"},
  {O::PNOR,    "pnor",    Op::kNor, 16, 0, Sat::kWrap, kU, HL::kNone, "", "rd := ~(rs | rt)"},
  {O::PEXCH,   "pexch",   Op::kSelect, 2, 0, Sat::kWrap, kU, HL::kNone, "t0 t2 t1 t3 t4 t6 t5 t7", "halfwords 1 and 2 of each doubleword exchanged"},
  {O::PCPYH,   "pcpyh",   Op::kSelect, 2, 0, Sat::kWrap, kU, HL::kNone, "t0 t0 t0 t0 t4 t4 t4 t4", "halfword 0 of each doubleword of rt to all four of rd's"},
  {O::PEXCW,   "pexcw",   Op::kSelect, 4, 0, Sat::kWrap, kU, HL::kNone, "t0 t2 t1 t3", "rd := rt.W0, rt.W2, rt.W1, rt.W3"},

  // ---- the MMI opcode's own instructions
  {O::PLZCW,     "plzcw",     Op::kLeadingSignBits, 4, 0, Sat::kWrap, kU, HL::kNone, "",
   "words 0 and 1 of rd := the number of leading bits of rs.W0, rs.W1 equal to its sign bit, less one; rd doubleword 1 unchanged"},
  {O::PMFHL_LW,  "pmfhl.lw",  Op::kSelect, 4, 0, Sat::kWrap, kU, HL::kReads, "l0 h0 l2 h2", "rd := LO.W0, HI.W0, LO.W2, HI.W2"},
  {O::PMFHL_UW,  "pmfhl.uw",  Op::kSelect, 4, 0, Sat::kWrap, kU, HL::kReads, "l1 h1 l3 h3", "rd := LO.W1, HI.W1, LO.W3, HI.W3"},
  {O::PMFHL_SLW, "pmfhl.slw", Op::kSaturateHiLoPairs, 8, 0, Sat::kSigned, kS, HL::kReads, "",
   "i = 0, 1: rd.D(i) := the 64-bit HI.W(2i):LO.W(2i) clamped to -0x80000000 ... 0x7FFFFFFF, sign-extended"},
  {O::PMFHL_LH,  "pmfhl.lh",  Op::kSelect, 2, 0, Sat::kWrap, kU, HL::kReads, "l0 l2 h0 h2 l4 l6 h4 h6",
   "rd := LO.H0, LO.H2, HI.H0, HI.H2, LO.H4, LO.H6, HI.H4, HI.H6"},
  {O::PMFHL_SH,  "pmfhl.sh",  Op::kSelect, 2, 4, Sat::kSigned, kS, HL::kReads, "l0 l1 h0 h1 l2 l3 h2 h3",
   "rd.H(k) := LO.W0, LO.W1, HI.W0, HI.W1, LO.W2, LO.W3, HI.W2, HI.W3, each saturated to a signed halfword"},
  {O::PMTHL_LW,  "pmthl.lw",  Op::kToHiLo, 4, 0, Sat::kWrap, kU, HL::kWrites, "l0=s0 h0=s1 l2=s2 h2=s3",
   "LO.W0, HI.W0, LO.W2, HI.W2 := rs.W0 ... rs.W3; LO.W1, HI.W1, LO.W3, HI.W3 unchanged"},
  {O::PSLLH,     "psllh",     Op::kShiftLeft, 2, 0, Sat::kWrap, kU, HL::kNone, "", "H[i] := rt.H[i] << (sa & 15)"},
  {O::PSRLH,     "psrlh",     Op::kShiftRightLogical, 2, 0, Sat::kWrap, kU, HL::kNone, "", "H[i] := rt.H[i] >> (sa & 15), logical"},
  {O::PSRAH,     "psrah",     Op::kShiftRightArithmetic, 2, 0, Sat::kWrap, kU, HL::kNone, "", "H[i] := rt.H[i] >> (sa & 15), arithmetic"},
  {O::PSLLW,     "psllw",     Op::kShiftLeft, 4, 0, Sat::kWrap, kU, HL::kNone, "", "W[i] := rt.W[i] << sa"},
  {O::PSRLW,     "psrlw",     Op::kShiftRightLogical, 4, 0, Sat::kWrap, kU, HL::kNone, "", "W[i] := rt.W[i] >> sa, logical"},
  {O::PSRAW,     "psraw",     Op::kShiftRightArithmetic, 4, 0, Sat::kWrap, kU, HL::kNone, "", "W[i] := rt.W[i] >> sa, arithmetic"},

  // ---- the SA register
  {O::MFSA,  "mfsa",  Op::kMoveFromSa, 8, 0, Sat::kWrap, kU, HL::kNone, "", "rd doubleword 0 := SA (zero-extended)"},
  {O::MTSA,  "mtsa",  Op::kMoveToSa, 4, 0, Sat::kWrap, kU, HL::kNone, "", "SA := rs.W0"},
  {O::MTSAB, "mtsab", Op::kMoveToSaBytes, 4, 0, Sat::kWrap, kU, HL::kNone, "", "SA := ((rs.W0 & 0xF) ^ (imm & 0xF)) * 8"},
  {O::MTSAH, "mtsah", Op::kMoveToSaHalfwords, 4, 0, Sat::kWrap, kU, HL::kNone, "", "SA := ((rs.W0 & 0x7) ^ (imm & 0x7)) * 16"},
};
// clang-format on

}  // namespace

// The span covers the table itself, not a copy. The table is constant and has static storage, so
// the span and pointers into it stay valid for the whole run, and the call works even during
// static initialization. Its length follows the initializer, so a new row appears here with no
// count to update. In a kSelect row the lane map needs 16 / laneBytes tokens, such as four for
// PEXTLW and sixteen for PEXTLB. A kToHiLo map may name fewer lanes, as PMTHL.LW does with four of
// the eight HI/LO words.
std::span<const MmiDefinition> mmiDefinitions() { return kRows; }

// Finds the row by using the opcode's numeric value as an array index, so a lookup costs the same
// wherever the row stands in the table. The result points into the constant table; the caller does
// not own it and must not free it. Null is an ordinary answer, given both for an opcode that has
// no row and for a value beyond the index, so callers have to test it before reading any field.
const MmiDefinition* mmiDefinition(eegen::Opcode op) {
  // The lambda runs once, on the first call, and later calls reuse its result. Initialization of a
  // local static is thread-safe in C++, so concurrent first calls still build a single index, and
  // after that it is only read because it is const. Building it here rather than at namespace
  // scope also avoids depending on the order in which static objects of different translation
  // units are initialized.
  static const auto index = [] {
    // The empty braces set each pointer to null, and this is what makes an opcode without a row
    // come back as null. Without them the slots that the loop below does not fill would hold
    // indeterminate pointers. The array has one slot per opcode value below kOpcodeCount, not one
    // per row, so most of the work of a lookup is replaced by a little unused space.
    std::array<const MmiDefinition*, eegen::kOpcodeCount> a{};
    // The loop variable has to be a reference: the index stores the address of the row itself, and
    // the address of a per-iteration copy would dangle as soon as the loop moved on. The write is
    // not range-checked, so the opcode of each row must be below kOpcodeCount. An opcode listed
    // twice would raise no error either: the later row would overwrite the pointer to the earlier
    // one, while mmiDefinitions() would still show both. Keep one row per opcode.
    for (const MmiDefinition& d : kRows) a[static_cast<size_t>(d.opcode)] = &d;
    // Returning the array by value is fine, because its pointers refer to the rows in the table
    // and not to anything inside the lambda.
    return a;
  }();
  // The opcode is turned into the same unsigned index that the build loop used, so both sides
  // agree on the slot.
  const size_t i = static_cast<size_t>(op);
  // The bound check protects against values at or above kOpcodeCount, which would otherwise read
  // past the array. With a count of N, the value N - 1 is the last one looked up and N already
  // gives null. A value inside the range can still give null when its slot was not filled.
  return i < index.size() ? index[i] : nullptr;
}

}  // namespace eeref
