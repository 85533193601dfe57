/*
 * Decodes one 32-bit R5900 instruction word into an Instruction by matching it against a constant
 * table of bit patterns. Each row pairs a match value and a mask with an opcode, an operand
 * format, flags and a memory width. An index built once from the table narrows a word to a short
 * list of candidate rows, and the first row that fits supplies the opcode and flags; its format
 * then decides which immediates, codes and targets are extracted. A second table, also built once
 * from the rows, describes an opcode when no word is at hand.
 */
#include "eegen/r5900_decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <vector>

#include "eegen/r5900_encoding.h"

namespace eegen {
namespace {

using F = OperandFormat;
using O = Opcode;

// Fields that an encoding requires to be zero.
constexpr uint32_t kRs = 0x03E00000;
// COP1 arithmetic words keep ft, fs and fd in the rt, rd and sa positions, so in those rows kRt,
// kRd and kSa demand that a register the operation does not use is zero.
constexpr uint32_t kRt = 0x001F0000;
constexpr uint32_t kRd = 0x0000F800;
constexpr uint32_t kSa = 0x000007C0;

// A mask has set the bits that a row fixes; the bits it leaves clear are operands and may hold
// anything. A row's mask must include these six, because the index files the row under the top six
// bits of its match value.
constexpr uint32_t kPrimary = 0xFC000000;
// Leaves bits 6 to 25 to the operands. Rows add kRs, kRt, kRd or kSa for fields that must be zero,
// so an addu word with a nonzero sa field is not accepted.
constexpr uint32_t kFunct = 0xFC00003F;
constexpr uint32_t kRegimm = 0xFC1F0000;
constexpr uint32_t kMmiSub = 0xFC0007FF;  // MMI0..MMI3: sub-opcode in the sa field
// Fixes the primary opcode and rs, which selects the kind of coprocessor operation. Move rows add
// 0x7FF to require zero low bits, or 0x7FE for COP2, where bit 0 is the interlock bit.
constexpr uint32_t kCopRs = 0xFFE00000;
constexpr uint32_t kCopBc = 0xFFFF0000;
// rs is fixed as the operand format, 0x10 for the single-precision rows and 0x14 for cvt.s.w, so
// funct 0x20 is accepted only with 0x14.
constexpr uint32_t kCop1S = 0xFFE0003F;
constexpr uint32_t kVu = 0xFE00003F;       // bit 25 set, dest free
// Two funct bits stay free because they name the broadcast lane: vu(0x00) with this mask covers
// functs 0 to 3.
constexpr uint32_t kVuBc = 0xFE00003C;
// Also fixes bits 21 to 24, which are zero in the match values, so the integer and call operations
// are accepted only with an empty dest field.
constexpr uint32_t kVuNoDest = 0xFFE0003F;
constexpr uint32_t kVu2 = 0xFE0007FF;       // special2 group: 11-bit code
constexpr uint32_t kVu2Bc = 0xFE0007FC;
// Added to a mask when the match value prescribes the dest bits: xyz for the outer products and
// the clip test, a single bit for vilwr and viswr.
constexpr uint32_t kDestField = 0x01E00000;
constexpr uint32_t kDestXyz = 0x01C00000;   // dest = xyz
constexpr uint32_t kFsfField = 0x00600000;
constexpr uint32_t kFtfField = 0x01800000;

// Moves a six-bit primary opcode to the top of the word: op(0x23), lw, is 0x8C000000.
constexpr uint32_t op(uint32_t primary) { return primary << 26; }
// SPECIAL has primary opcode 0, so the low bits are the whole value. They may carry more than
// funct: 0x40F is sync with 16 in the sa field.
constexpr uint32_t special(uint32_t fn) { return fn; }
constexpr uint32_t regimm(uint32_t rt) { return op(0x01) | (rt << 16); }
constexpr uint32_t mmi(uint32_t fn) { return op(0x1C) | fn; }
// The four MMI subgroups differ in funct (0x08, 0x28, 0x09, 0x29) and carry the operation in the
// sa field: mmi2(0x12), pand, is 0x70000489.
constexpr uint32_t mmi0(uint32_t sub) { return op(0x1C) | (sub << 6) | 0x08; }
constexpr uint32_t mmi1(uint32_t sub) { return op(0x1C) | (sub << 6) | 0x28; }
constexpr uint32_t mmi2(uint32_t sub) { return op(0x1C) | (sub << 6) | 0x09; }
constexpr uint32_t mmi3(uint32_t sub) { return op(0x1C) | (sub << 6) | 0x29; }
// Units 0 to 2 give primary opcodes 0x10 to 0x12. cop(1, 0x10) is 0x46000000, the base of the
// single-precision rows.
constexpr uint32_t cop(uint32_t unit, uint32_t rs) { return op(0x10 + unit) | (rs << 21); }
constexpr uint32_t cop1s(uint32_t fn) { return cop(1, 0x10) | fn; }
// Bit 25 is the top bit of rs. It separates the macro operations from the COP2 moves and branches,
// whose rs values are all below 0x10.
constexpr uint32_t vu(uint32_t fn) { return op(0x12) | (1u << 25) | fn; }
// Spreads the operation number over two places: its low two bits stay in bits 0 and 1, the rest go
// to bits 6 to 10, and bits 2 to 5 are all ones, which marks the group. Code 0x2F, vnop, becomes
// 0x2C0 | 0x3C | 3 = 0x2FF, and the whole word is 0x4A0002FF.
constexpr uint32_t vu2(uint32_t code) { return op(0x12) | (1u << 25) | ((code >> 2) << 6) | 0x3C | (code & 3); }

// Flag groups.
constexpr uint32_t kBr = kFlagBranch | kFlagDelaySlot | kFlagConditional | kFlagBlockEnd | kFlagPcObserver;
// A likely branch runs its delay slot only when it is taken, while a plain branch runs it either
// way, so the two must stay distinguishable.
constexpr uint32_t kBrL = kBr | kFlagLikely;
constexpr uint32_t kBrAl = kBr | kFlagLink;
constexpr uint32_t kBrAlL = kBrL | kFlagLink;
// kFlagJump also makes fillOperands compute a target within the 256 MiB region, where kFlagBranch
// selects a pc-relative one.
constexpr uint32_t kJmp = kFlagJump | kFlagDelaySlot | kFlagBlockEnd | kFlagPcObserver;
// Has neither kFlagJump nor kFlagBranch, so fillOperands leaves the target alone: the destination
// is in a register and known only at run time.
constexpr uint32_t kRegJmp = kFlagRegisterJump | kFlagDelaySlot | kFlagBlockEnd | kFlagPcObserver;
// An exception records the address of the instruction that raised it, which is why trapping
// arithmetic counts as observing the pc.
constexpr uint32_t kTrap = kFlagMayTrap | kFlagPcObserver;
constexpr uint32_t kLd = kFlagLoad | kFlagPcObserver;
constexpr uint32_t kSt = kFlagStore | kFlagPcObserver;
constexpr uint32_t kHL = kFlagHiLo;
constexpr uint32_t kHL1 = kFlagHiLo | kFlagPipeline1;
constexpr uint32_t kMmi = kFlagMmi | kFlagWide;
// The wide multiply, divide and HI/LO operations treat HI and LO as 128-bit registers whose upper
// halves are HI1 and LO1, so they carry kFlagPipeline1 as well.
constexpr uint32_t kMmiHL = kMmi | kFlagHiLo | kFlagPipeline1;
constexpr uint32_t kC0 = kFlagCop0;
constexpr uint32_t kC1 = kFlagCop1;
// Used by the COP1 arithmetic rows. The rows for moves, abs, neg, compares, conversions, max and
// min carry plain kC1 and do not count as observing the pc.
constexpr uint32_t kC1Arith = kFlagCop1 | kFlagPcObserver;
constexpr uint32_t kC2 = kFlagCop2;
constexpr uint32_t kC2Arith = kFlagCop2 | kFlagPcObserver;
constexpr uint32_t kC2Bc = kC2Arith | kFlagBroadcast;

// Where patterns overlap the earlier row wins: the debug and performance
// counter moves (COP0 registers 24 and 25) come before MFC0 and MTC0.
// clang-format off
constexpr EncodingRow kRows[] = {
  // ---- primary opcodes
  {O::J,      "j",      op(0x02), kPrimary, F::Target, kJmp, 0},
  {O::JAL,    "jal",    op(0x03), kPrimary, F::Target, kJmp | kFlagLink, 0},
  {O::BEQ,    "beq",    op(0x04), kPrimary, F::Branch2, kBr, 0},
  {O::BNE,    "bne",    op(0x05), kPrimary, F::Branch2, kBr, 0},
  {O::BLEZ,   "blez",   op(0x06), kPrimary | kRt, F::Branch1, kBr, 0},
  {O::BGTZ,   "bgtz",   op(0x07), kPrimary | kRt, F::Branch1, kBr, 0},
  {O::ADDI,   "addi",   op(0x08), kPrimary, F::RtRsSimm, kTrap, 0},
  {O::ADDIU,  "addiu",  op(0x09), kPrimary, F::RtRsSimm, 0, 0},
  {O::SLTI,   "slti",   op(0x0A), kPrimary, F::RtRsSimm, 0, 0},
  {O::SLTIU,  "sltiu",  op(0x0B), kPrimary, F::RtRsSimm, 0, 0},
  {O::ANDI,   "andi",   op(0x0C), kPrimary, F::RtRsUimm, 0, 0},
  {O::ORI,    "ori",    op(0x0D), kPrimary, F::RtRsUimm, 0, 0},
  {O::XORI,   "xori",   op(0x0E), kPrimary, F::RtRsUimm, 0, 0},
  {O::LUI,    "lui",    op(0x0F), kPrimary | kRs, F::RtUimm, 0, 0},
  {O::BEQL,   "beql",   op(0x14), kPrimary, F::Branch2, kBrL, 0},
  {O::BNEL,   "bnel",   op(0x15), kPrimary, F::Branch2, kBrL, 0},
  {O::BLEZL,  "blezl",  op(0x16), kPrimary | kRt, F::Branch1, kBrL, 0},
  {O::BGTZL,  "bgtzl",  op(0x17), kPrimary | kRt, F::Branch1, kBrL, 0},
  {O::DADDI,  "daddi",  op(0x18), kPrimary, F::RtRsSimm, kTrap, 0},
  {O::DADDIU, "daddiu", op(0x19), kPrimary, F::RtRsSimm, 0, 0},
  {O::LDL,    "ldl",    op(0x1A), kPrimary, F::Mem, kLd | kFlagPartialWord, 8},
  {O::LDR,    "ldr",    op(0x1B), kPrimary, F::Mem, kLd | kFlagPartialWord, 8},
  {O::LQ,     "lq",     op(0x1E), kPrimary, F::Mem, kLd | kFlagWide, 16},
  {O::SQ,     "sq",     op(0x1F), kPrimary, F::Mem, kSt | kFlagWide, 16},
  {O::LB,     "lb",     op(0x20), kPrimary, F::Mem, kLd, 1},
  {O::LH,     "lh",     op(0x21), kPrimary, F::Mem, kLd, 2},
  {O::LWL,    "lwl",    op(0x22), kPrimary, F::Mem, kLd | kFlagPartialWord, 4},
  {O::LW,     "lw",     op(0x23), kPrimary, F::Mem, kLd, 4},
  {O::LBU,    "lbu",    op(0x24), kPrimary, F::Mem, kLd, 1},
  {O::LHU,    "lhu",    op(0x25), kPrimary, F::Mem, kLd, 2},
  {O::LWR,    "lwr",    op(0x26), kPrimary, F::Mem, kLd | kFlagPartialWord, 4},
  {O::LWU,    "lwu",    op(0x27), kPrimary, F::Mem, kLd, 4},
  {O::SB,     "sb",     op(0x28), kPrimary, F::Mem, kSt, 1},
  {O::SH,     "sh",     op(0x29), kPrimary, F::Mem, kSt, 2},
  {O::SWL,    "swl",    op(0x2A), kPrimary, F::Mem, kSt | kFlagPartialWord, 4},
  {O::SW,     "sw",     op(0x2B), kPrimary, F::Mem, kSt, 4},
  {O::SDL,    "sdl",    op(0x2C), kPrimary, F::Mem, kSt | kFlagPartialWord, 8},
  {O::SDR,    "sdr",    op(0x2D), kPrimary, F::Mem, kSt | kFlagPartialWord, 8},
  {O::SWR,    "swr",    op(0x2E), kPrimary, F::Mem, kSt | kFlagPartialWord, 4},
  {O::CACHE,  "cache",  op(0x2F), kPrimary, F::CacheOp, 0, 0},
  {O::LWC1,   "lwc1",   op(0x31), kPrimary, F::MemFpr, kLd | kC1, 4},
  {O::PREF,   "pref",   op(0x33), kPrimary, F::CacheOp, 0, 0},
  {O::LQC2,   "lqc2",   op(0x36), kPrimary, F::MemVf, kLd | kC2, 16},
  {O::LD,     "ld",     op(0x37), kPrimary, F::Mem, kLd, 8},
  {O::SWC1,   "swc1",   op(0x39), kPrimary, F::MemFpr, kSt | kC1, 4},
  {O::SQC2,   "sqc2",   op(0x3E), kPrimary, F::MemVf, kSt | kC2, 16},
  {O::SD,     "sd",     op(0x3F), kPrimary, F::Mem, kSt, 8},

  // ---- SPECIAL
  {O::SLL,     "sll",     special(0x00), kFunct | kRs, F::RdRtSa, 0, 0},
  {O::SRL,     "srl",     special(0x02), kFunct | kRs, F::RdRtSa, 0, 0},
  {O::SRA,     "sra",     special(0x03), kFunct | kRs, F::RdRtSa, 0, 0},
  {O::SLLV,    "sllv",    special(0x04), kFunct | kSa, F::RdRtRs, 0, 0},
  {O::SRLV,    "srlv",    special(0x06), kFunct | kSa, F::RdRtRs, 0, 0},
  {O::SRAV,    "srav",    special(0x07), kFunct | kSa, F::RdRtRs, 0, 0},
  {O::JR,      "jr",      special(0x08), kFunct | kRt | kRd | kSa, F::Jr, kRegJmp, 0},
  {O::JALR,    "jalr",    special(0x09), kFunct | kRt | kSa, F::Jalr, kRegJmp | kFlagLink, 0},
  {O::MOVZ,    "movz",    special(0x0A), kFunct | kSa, F::RdRsRt, 0, 0},
  {O::MOVN,    "movn",    special(0x0B), kFunct | kSa, F::RdRsRt, 0, 0},
  {O::SYSCALL, "syscall", special(0x0C), kFunct, F::Syscall, kTrap | kFlagBlockEnd, 0},
  {O::BREAK,   "break",   special(0x0D), kFunct, F::Break, kTrap, 0},
  {O::SYNC,    "sync",    special(0x0F), kFunct | kRs | kRt | kRd | kSa, F::Sync, 0, 0},
  {O::SYNC,    "sync",    special(0x40F), kFunct | kRs | kRt | kRd | kSa, F::Sync, 0, 0},
  {O::MFHI,    "mfhi",    special(0x10), kFunct | kRs | kRt | kSa, F::Rd, kHL, 0},
  {O::MTHI,    "mthi",    special(0x11), kFunct | kRt | kRd | kSa, F::Rs, kHL, 0},
  {O::MFLO,    "mflo",    special(0x12), kFunct | kRs | kRt | kSa, F::Rd, kHL, 0},
  {O::MTLO,    "mtlo",    special(0x13), kFunct | kRt | kRd | kSa, F::Rs, kHL, 0},
  {O::DSLLV,   "dsllv",   special(0x14), kFunct | kSa, F::RdRtRs, 0, 0},
  {O::DSRLV,   "dsrlv",   special(0x16), kFunct | kSa, F::RdRtRs, 0, 0},
  {O::DSRAV,   "dsrav",   special(0x17), kFunct | kSa, F::RdRtRs, 0, 0},
  {O::MULT,    "mult",    special(0x18), kFunct | kSa, F::MulDiv, kHL, 0},
  {O::MULTU,   "multu",   special(0x19), kFunct | kSa, F::MulDiv, kHL, 0},
  {O::DIV,     "div",     special(0x1A), kFunct | kRd | kSa, F::DivZero, kHL, 0},
  {O::DIVU,    "divu",    special(0x1B), kFunct | kRd | kSa, F::DivZero, kHL, 0},
  {O::ADD,     "add",     special(0x20), kFunct | kSa, F::RdRsRt, kTrap, 0},
  {O::ADDU,    "addu",    special(0x21), kFunct | kSa, F::RdRsRt, 0, 0},
  {O::SUB,     "sub",     special(0x22), kFunct | kSa, F::RdRsRt, kTrap, 0},
  {O::SUBU,    "subu",    special(0x23), kFunct | kSa, F::RdRsRt, 0, 0},
  {O::AND,     "and",     special(0x24), kFunct | kSa, F::RdRsRt, 0, 0},
  {O::OR,      "or",      special(0x25), kFunct | kSa, F::RdRsRt, 0, 0},
  {O::XOR,     "xor",     special(0x26), kFunct | kSa, F::RdRsRt, 0, 0},
  {O::NOR,     "nor",     special(0x27), kFunct | kSa, F::RdRsRt, 0, 0},
  {O::MFSA,    "mfsa",    special(0x28), kFunct | kRs | kRt | kSa, F::Rd, kFlagMmi, 0},
  {O::MTSA,    "mtsa",    special(0x29), kFunct | kRt | kRd | kSa, F::Rs, kFlagMmi, 0},
  {O::SLT,     "slt",     special(0x2A), kFunct | kSa, F::RdRsRt, 0, 0},
  {O::SLTU,    "sltu",    special(0x2B), kFunct | kSa, F::RdRsRt, 0, 0},
  {O::DADD,    "dadd",    special(0x2C), kFunct | kSa, F::RdRsRt, kTrap, 0},
  {O::DADDU,   "daddu",   special(0x2D), kFunct | kSa, F::RdRsRt, 0, 0},
  {O::DSUB,    "dsub",    special(0x2E), kFunct | kSa, F::RdRsRt, kTrap, 0},
  {O::DSUBU,   "dsubu",   special(0x2F), kFunct | kSa, F::RdRsRt, 0, 0},
  {O::TGE,     "tge",     special(0x30), kFunct, F::TrapReg, kTrap, 0},
  {O::TGEU,    "tgeu",    special(0x31), kFunct, F::TrapReg, kTrap, 0},
  {O::TLT,     "tlt",     special(0x32), kFunct, F::TrapReg, kTrap, 0},
  {O::TLTU,    "tltu",    special(0x33), kFunct, F::TrapReg, kTrap, 0},
  {O::TEQ,     "teq",     special(0x34), kFunct, F::TrapReg, kTrap, 0},
  {O::TNE,     "tne",     special(0x36), kFunct, F::TrapReg, kTrap, 0},
  {O::DSLL,    "dsll",    special(0x38), kFunct | kRs, F::RdRtSa, 0, 0},
  {O::DSRL,    "dsrl",    special(0x3A), kFunct | kRs, F::RdRtSa, 0, 0},
  {O::DSRA,    "dsra",    special(0x3B), kFunct | kRs, F::RdRtSa, 0, 0},
  {O::DSLL32,  "dsll32",  special(0x3C), kFunct | kRs, F::RdRtSa, 0, 0},
  {O::DSRL32,  "dsrl32",  special(0x3E), kFunct | kRs, F::RdRtSa, 0, 0},
  {O::DSRA32,  "dsra32",  special(0x3F), kFunct | kRs, F::RdRtSa, 0, 0},

  // ---- REGIMM
  {O::BLTZ,    "bltz",    regimm(0x00), kRegimm, F::Branch1, kBr, 0},
  {O::BGEZ,    "bgez",    regimm(0x01), kRegimm, F::Branch1, kBr, 0},
  {O::BLTZL,   "bltzl",   regimm(0x02), kRegimm, F::Branch1, kBrL, 0},
  {O::BGEZL,   "bgezl",   regimm(0x03), kRegimm, F::Branch1, kBrL, 0},
  {O::TGEI,    "tgei",    regimm(0x08), kRegimm, F::RsSimm, kTrap, 0},
  {O::TGEIU,   "tgeiu",   regimm(0x09), kRegimm, F::RsSimm, kTrap, 0},
  {O::TLTI,    "tlti",    regimm(0x0A), kRegimm, F::RsSimm, kTrap, 0},
  {O::TLTIU,   "tltiu",   regimm(0x0B), kRegimm, F::RsSimm, kTrap, 0},
  {O::TEQI,    "teqi",    regimm(0x0C), kRegimm, F::RsSimm, kTrap, 0},
  {O::TNEI,    "tnei",    regimm(0x0E), kRegimm, F::RsSimm, kTrap, 0},
  {O::BLTZAL,  "bltzal",  regimm(0x10), kRegimm, F::Branch1, kBrAl, 0},
  {O::BGEZAL,  "bgezal",  regimm(0x11), kRegimm, F::Branch1, kBrAl, 0},
  {O::BLTZALL, "bltzall", regimm(0x12), kRegimm, F::Branch1, kBrAlL, 0},
  {O::BGEZALL, "bgezall", regimm(0x13), kRegimm, F::Branch1, kBrAlL, 0},
  {O::MTSAB,   "mtsab",   regimm(0x18), kRegimm, F::RsSimm, kFlagMmi, 0},
  {O::MTSAH,   "mtsah",   regimm(0x19), kRegimm, F::RsSimm, kFlagMmi, 0},

  // ---- MMI: multiply-add, pipeline 1, HI/LO moves, shifts
  {O::MADD,      "madd",      mmi(0x00), kFunct | kSa, F::MulDiv, kHL, 0},
  {O::MADDU,     "maddu",     mmi(0x01), kFunct | kSa, F::MulDiv, kHL, 0},
  {O::PLZCW,     "plzcw",     mmi(0x04), kFunct | kRt | kSa, F::RdRs, kMmi, 0},
  {O::MFHI1,     "mfhi1",     mmi(0x10), kFunct | kRs | kRt | kSa, F::Rd, kHL1, 0},
  {O::MTHI1,     "mthi1",     mmi(0x11), kFunct | kRt | kRd | kSa, F::Rs, kHL1, 0},
  {O::MFLO1,     "mflo1",     mmi(0x12), kFunct | kRs | kRt | kSa, F::Rd, kHL1, 0},
  {O::MTLO1,     "mtlo1",     mmi(0x13), kFunct | kRt | kRd | kSa, F::Rs, kHL1, 0},
  {O::MULT1,     "mult1",     mmi(0x18), kFunct | kSa, F::MulDiv, kHL1, 0},
  {O::MULTU1,    "multu1",    mmi(0x19), kFunct | kSa, F::MulDiv, kHL1, 0},
  {O::DIV1,      "div1",      mmi(0x1A), kFunct | kRd | kSa, F::DivZero, kHL1, 0},
  {O::DIVU1,     "divu1",     mmi(0x1B), kFunct | kRd | kSa, F::DivZero, kHL1, 0},
  {O::MADD1,     "madd1",     mmi(0x20), kFunct | kSa, F::MulDiv, kHL1, 0},
  {O::MADDU1,    "maddu1",    mmi(0x21), kFunct | kSa, F::MulDiv, kHL1, 0},
  {O::PMFHL_LW,  "pmfhl.lw",  mmi(0x30) | (0 << 6), kFunct | kRs | kRt | kSa, F::Rd, kMmiHL, 0},
  {O::PMFHL_UW,  "pmfhl.uw",  mmi(0x30) | (1 << 6), kFunct | kRs | kRt | kSa, F::Rd, kMmiHL, 0},
  {O::PMFHL_SLW, "pmfhl.slw", mmi(0x30) | (2 << 6), kFunct | kRs | kRt | kSa, F::Rd, kMmiHL, 0},
  {O::PMFHL_LH,  "pmfhl.lh",  mmi(0x30) | (3 << 6), kFunct | kRs | kRt | kSa, F::Rd, kMmiHL, 0},
  {O::PMFHL_SH,  "pmfhl.sh",  mmi(0x30) | (4 << 6), kFunct | kRs | kRt | kSa, F::Rd, kMmiHL, 0},
  {O::PMTHL_LW,  "pmthl.lw",  mmi(0x31), kFunct | kRt | kRd | kSa, F::Rs, kMmiHL, 0},
  {O::PSLLH,     "psllh",     mmi(0x34), kFunct | kRs, F::RdRtSa, kMmi, 0},
  {O::PSRLH,     "psrlh",     mmi(0x36), kFunct | kRs, F::RdRtSa, kMmi, 0},
  {O::PSRAH,     "psrah",     mmi(0x37), kFunct | kRs, F::RdRtSa, kMmi, 0},
  {O::PSLLW,     "psllw",     mmi(0x3C), kFunct | kRs, F::RdRtSa, kMmi, 0},
  {O::PSRLW,     "psrlw",     mmi(0x3E), kFunct | kRs, F::RdRtSa, kMmi, 0},
  {O::PSRAW,     "psraw",     mmi(0x3F), kFunct | kRs, F::RdRtSa, kMmi, 0},

  // ---- MMI0
  {O::PADDW,  "paddw",  mmi0(0x00), kMmiSub, F::RdRsRt, kMmi, 0},
  {O::PSUBW,  "psubw",  mmi0(0x01), kMmiSub, F::RdRsRt, kMmi, 0},
  {O::PCGTW,  "pcgtw",  mmi0(0x02), kMmiSub, F::RdRsRt, kMmi, 0},
  {O::PMAXW,  "pmaxw",  mmi0(0x03), kMmiSub, F::RdRsRt, kMmi, 0},
  {O::PADDH,  "paddh",  mmi0(0x04), kMmiSub, F::RdRsRt, kMmi, 0},
  {O::PSUBH,  "psubh",  mmi0(0x05), kMmiSub, F::RdRsRt, kMmi, 0},
  {O::PCGTH,  "pcgth",  mmi0(0x06), kMmiSub, F::RdRsRt, kMmi, 0},
  {O::PMAXH,  "pmaxh",  mmi0(0x07), kMmiSub, F::RdRsRt, kMmi, 0},
  {O::PADDB,  "paddb",  mmi0(0x08), kMmiSub, F::RdRsRt, kMmi, 0},
  {O::PSUBB,  "psubb",  mmi0(0x09), kMmiSub, F::RdRsRt, kMmi, 0},
  {O::PCGTB,  "pcgtb",  mmi0(0x0A), kMmiSub, F::RdRsRt, kMmi, 0},
  {O::PADDSW, "paddsw", mmi0(0x10), kMmiSub, F::RdRsRt, kMmi, 0},
  {O::PSUBSW, "psubsw", mmi0(0x11), kMmiSub, F::RdRsRt, kMmi, 0},
  {O::PEXTLW, "pextlw", mmi0(0x12), kMmiSub, F::RdRsRt, kMmi, 0},
  {O::PPACW,  "ppacw",  mmi0(0x13), kMmiSub, F::RdRsRt, kMmi, 0},
  {O::PADDSH, "paddsh", mmi0(0x14), kMmiSub, F::RdRsRt, kMmi, 0},
  {O::PSUBSH, "psubsh", mmi0(0x15), kMmiSub, F::RdRsRt, kMmi, 0},
  {O::PEXTLH, "pextlh", mmi0(0x16), kMmiSub, F::RdRsRt, kMmi, 0},
  {O::PPACH,  "ppach",  mmi0(0x17), kMmiSub, F::RdRsRt, kMmi, 0},
  {O::PADDSB, "paddsb", mmi0(0x18), kMmiSub, F::RdRsRt, kMmi, 0},
  {O::PSUBSB, "psubsb", mmi0(0x19), kMmiSub, F::RdRsRt, kMmi, 0},
  {O::PEXTLB, "pextlb", mmi0(0x1A), kMmiSub, F::RdRsRt, kMmi, 0},
  {O::PPACB,  "ppacb",  mmi0(0x1B), kMmiSub, F::RdRsRt, kMmi, 0},
  {O::PEXT5,  "pext5",  mmi0(0x1E), kMmiSub | kRs, F::RdRt, kMmi, 0},
  {O::PPAC5,  "ppac5",  mmi0(0x1F), kMmiSub | kRs, F::RdRt, kMmi, 0},

  // ---- MMI1
  {O::PABSW,  "pabsw",  mmi1(0x01), kMmiSub | kRs, F::RdRt, kMmi, 0},
  {O::PCEQW,  "pceqw",  mmi1(0x02), kMmiSub, F::RdRsRt, kMmi, 0},
  {O::PMINW,  "pminw",  mmi1(0x03), kMmiSub, F::RdRsRt, kMmi, 0},
  {O::PADSBH, "padsbh", mmi1(0x04), kMmiSub, F::RdRsRt, kMmi, 0},
  {O::PABSH,  "pabsh",  mmi1(0x05), kMmiSub | kRs, F::RdRt, kMmi, 0},
  {O::PCEQH,  "pceqh",  mmi1(0x06), kMmiSub, F::RdRsRt, kMmi, 0},
  {O::PMINH,  "pminh",  mmi1(0x07), kMmiSub, F::RdRsRt, kMmi, 0},
  {O::PCEQB,  "pceqb",  mmi1(0x0A), kMmiSub, F::RdRsRt, kMmi, 0},
  {O::PADDUW, "padduw", mmi1(0x10), kMmiSub, F::RdRsRt, kMmi, 0},
  {O::PSUBUW, "psubuw", mmi1(0x11), kMmiSub, F::RdRsRt, kMmi, 0},
  {O::PEXTUW, "pextuw", mmi1(0x12), kMmiSub, F::RdRsRt, kMmi, 0},
  {O::PADDUH, "padduh", mmi1(0x14), kMmiSub, F::RdRsRt, kMmi, 0},
  {O::PSUBUH, "psubuh", mmi1(0x15), kMmiSub, F::RdRsRt, kMmi, 0},
  {O::PEXTUH, "pextuh", mmi1(0x16), kMmiSub, F::RdRsRt, kMmi, 0},
  {O::PADDUB, "paddub", mmi1(0x18), kMmiSub, F::RdRsRt, kMmi, 0},
  {O::PSUBUB, "psubub", mmi1(0x19), kMmiSub, F::RdRsRt, kMmi, 0},
  {O::PEXTUB, "pextub", mmi1(0x1A), kMmiSub, F::RdRsRt, kMmi, 0},
  {O::QFSRV,  "qfsrv",  mmi1(0x1B), kMmiSub, F::RdRsRt, kMmi, 0},

  // ---- MMI2
  {O::PMADDW, "pmaddw", mmi2(0x00), kMmiSub, F::RdRsRt, kMmiHL, 0},
  {O::PSLLVW, "psllvw", mmi2(0x02), kMmiSub, F::RdRtRs, kMmi, 0},
  {O::PSRLVW, "psrlvw", mmi2(0x03), kMmiSub, F::RdRtRs, kMmi, 0},
  {O::PMSUBW, "pmsubw", mmi2(0x04), kMmiSub, F::RdRsRt, kMmiHL, 0},
  {O::PMFHI,  "pmfhi",  mmi2(0x08), kMmiSub | kRs | kRt, F::Rd, kMmiHL, 0},
  {O::PMFLO,  "pmflo",  mmi2(0x09), kMmiSub | kRs | kRt, F::Rd, kMmiHL, 0},
  {O::PINTH,  "pinth",  mmi2(0x0A), kMmiSub, F::RdRsRt, kMmi, 0},
  {O::PMULTW, "pmultw", mmi2(0x0C), kMmiSub, F::RdRsRt, kMmiHL, 0},
  {O::PDIVW,  "pdivw",  mmi2(0x0D), kMmiSub | kRd, F::RsRt, kMmiHL, 0},
  {O::PCPYLD, "pcpyld", mmi2(0x0E), kMmiSub, F::RdRsRt, kMmi, 0},
  {O::PMADDH, "pmaddh", mmi2(0x10), kMmiSub, F::RdRsRt, kMmiHL, 0},
  {O::PHMADH, "phmadh", mmi2(0x11), kMmiSub, F::RdRsRt, kMmiHL, 0},
  {O::PAND,   "pand",   mmi2(0x12), kMmiSub, F::RdRsRt, kMmi, 0},
  {O::PXOR,   "pxor",   mmi2(0x13), kMmiSub, F::RdRsRt, kMmi, 0},
  {O::PMSUBH, "pmsubh", mmi2(0x14), kMmiSub, F::RdRsRt, kMmiHL, 0},
  {O::PHMSBH, "phmsbh", mmi2(0x15), kMmiSub, F::RdRsRt, kMmiHL, 0},
  {O::PEXEH,  "pexeh",  mmi2(0x1A), kMmiSub | kRs, F::RdRt, kMmi, 0},
  {O::PREVH,  "prevh",  mmi2(0x1B), kMmiSub | kRs, F::RdRt, kMmi, 0},
  {O::PMULTH, "pmulth", mmi2(0x1C), kMmiSub, F::RdRsRt, kMmiHL, 0},
  {O::PDIVBW, "pdivbw", mmi2(0x1D), kMmiSub | kRd, F::RsRt, kMmiHL, 0},
  {O::PEXEW,  "pexew",  mmi2(0x1E), kMmiSub | kRs, F::RdRt, kMmi, 0},
  {O::PROT3W, "prot3w", mmi2(0x1F), kMmiSub | kRs, F::RdRt, kMmi, 0},

  // ---- MMI3
  {O::PMADDUW, "pmadduw", mmi3(0x00), kMmiSub, F::RdRsRt, kMmiHL, 0},
  {O::PSRAVW,  "psravw",  mmi3(0x03), kMmiSub, F::RdRtRs, kMmi, 0},
  {O::PMTHI,   "pmthi",   mmi3(0x08), kMmiSub | kRt | kRd, F::Rs, kMmiHL, 0},
  {O::PMTLO,   "pmtlo",   mmi3(0x09), kMmiSub | kRt | kRd, F::Rs, kMmiHL, 0},
  {O::PINTEH,  "pinteh",  mmi3(0x0A), kMmiSub, F::RdRsRt, kMmi, 0},
  {O::PMULTUW, "pmultuw", mmi3(0x0C), kMmiSub, F::RdRsRt, kMmiHL, 0},
  {O::PDIVUW,  "pdivuw",  mmi3(0x0D), kMmiSub | kRd, F::RsRt, kMmiHL, 0},
  {O::PCPYUD,  "pcpyud",  mmi3(0x0E), kMmiSub, F::RdRsRt, kMmi, 0},
  {O::POR,     "por",     mmi3(0x12), kMmiSub, F::RdRsRt, kMmi, 0},
  {O::PNOR,    "pnor",    mmi3(0x13), kMmiSub, F::RdRsRt, kMmi, 0},
  {O::PEXCH,   "pexch",   mmi3(0x1A), kMmiSub | kRs, F::RdRt, kMmi, 0},
  {O::PCPYH,   "pcpyh",   mmi3(0x1B), kMmiSub | kRs, F::RdRt, kMmi, 0},
  {O::PEXCW,   "pexcw",   mmi3(0x1E), kMmiSub | kRs, F::RdRt, kMmi, 0},

  // ---- COP0
  {O::MFBPC,  "mfbpc",  cop(0, 0x00) | (24 << 11) | 0, kCopRs | 0xFFFF, F::Cop0Debug, kC0, 0},
  {O::MFIAB,  "mfiab",  cop(0, 0x00) | (24 << 11) | 2, kCopRs | 0xFFFF, F::Cop0Debug, kC0, 0},
  {O::MFIABM, "mfiabm", cop(0, 0x00) | (24 << 11) | 3, kCopRs | 0xFFFF, F::Cop0Debug, kC0, 0},
  {O::MFDAB,  "mfdab",  cop(0, 0x00) | (24 << 11) | 4, kCopRs | 0xFFFF, F::Cop0Debug, kC0, 0},
  {O::MFDABM, "mfdabm", cop(0, 0x00) | (24 << 11) | 5, kCopRs | 0xFFFF, F::Cop0Debug, kC0, 0},
  {O::MFDVB,  "mfdvb",  cop(0, 0x00) | (24 << 11) | 6, kCopRs | 0xFFFF, F::Cop0Debug, kC0, 0},
  {O::MFDVBM, "mfdvbm", cop(0, 0x00) | (24 << 11) | 7, kCopRs | 0xFFFF, F::Cop0Debug, kC0, 0},
  {O::MTBPC,  "mtbpc",  cop(0, 0x04) | (24 << 11) | 0, kCopRs | 0xFFFF, F::Cop0Debug, kC0, 0},
  {O::MTIAB,  "mtiab",  cop(0, 0x04) | (24 << 11) | 2, kCopRs | 0xFFFF, F::Cop0Debug, kC0, 0},
  {O::MTIABM, "mtiabm", cop(0, 0x04) | (24 << 11) | 3, kCopRs | 0xFFFF, F::Cop0Debug, kC0, 0},
  {O::MTDAB,  "mtdab",  cop(0, 0x04) | (24 << 11) | 4, kCopRs | 0xFFFF, F::Cop0Debug, kC0, 0},
  {O::MTDABM, "mtdabm", cop(0, 0x04) | (24 << 11) | 5, kCopRs | 0xFFFF, F::Cop0Debug, kC0, 0},
  {O::MTDVB,  "mtdvb",  cop(0, 0x04) | (24 << 11) | 6, kCopRs | 0xFFFF, F::Cop0Debug, kC0, 0},
  {O::MTDVBM, "mtdvbm", cop(0, 0x04) | (24 << 11) | 7, kCopRs | 0xFFFF, F::Cop0Debug, kC0, 0},
  {O::MFPS,   "mfps",   cop(0, 0x00) | (25 << 11) | 0, kCopRs | 0xFFC1, F::Cop0Perf, kC0, 0},
  {O::MFPC,   "mfpc",   cop(0, 0x00) | (25 << 11) | 1, kCopRs | 0xFFC1, F::Cop0Perf, kC0, 0},
  {O::MTPS,   "mtps",   cop(0, 0x04) | (25 << 11) | 0, kCopRs | 0xFFC1, F::Cop0Perf, kC0, 0},
  {O::MTPC,   "mtpc",   cop(0, 0x04) | (25 << 11) | 1, kCopRs | 0xFFC1, F::Cop0Perf, kC0, 0},
  {O::MFC0,   "mfc0",   cop(0, 0x00), kCopRs | 0x7FF, F::Cop0Reg, kC0, 0},
  {O::MTC0,   "mtc0",   cop(0, 0x04), kCopRs | 0x7FF, F::Cop0Reg, kC0, 0},
  {O::BC0F,   "bc0f",   cop(0, 0x08) | (0 << 16), kCopBc, F::Target, kBr | kC0, 0},
  {O::BC0T,   "bc0t",   cop(0, 0x08) | (1 << 16), kCopBc, F::Target, kBr | kC0, 0},
  {O::BC0FL,  "bc0fl",  cop(0, 0x08) | (2 << 16), kCopBc, F::Target, kBrL | kC0, 0},
  {O::BC0TL,  "bc0tl",  cop(0, 0x08) | (3 << 16), kCopBc, F::Target, kBrL | kC0, 0},
  {O::TLBR,   "tlbr",   cop(0, 0x10) | 0x01, 0xFFFFFFFF, F::None, kC0 | kFlagPcObserver, 0},
  {O::TLBWI,  "tlbwi",  cop(0, 0x10) | 0x02, 0xFFFFFFFF, F::None, kC0 | kFlagPcObserver, 0},
  {O::TLBWR,  "tlbwr",  cop(0, 0x10) | 0x06, 0xFFFFFFFF, F::None, kC0 | kFlagPcObserver, 0},
  {O::TLBP,   "tlbp",   cop(0, 0x10) | 0x08, 0xFFFFFFFF, F::None, kC0 | kFlagPcObserver, 0},
  {O::ERET,   "eret",   cop(0, 0x10) | 0x18, 0xFFFFFFFF, F::None, kC0 | kFlagPcObserver | kFlagBlockEnd, 0},
  {O::EI,     "ei",     cop(0, 0x10) | 0x38, 0xFFFFFFFF, F::None, kC0, 0},
  {O::DI,     "di",     cop(0, 0x10) | 0x39, 0xFFFFFFFF, F::None, kC0, 0},

  // ---- COP1
  {O::MFC1,    "mfc1",    cop(1, 0x00), kCopRs | 0x7FF, F::Cop1Move, kC1, 0},
  {O::CFC1,    "cfc1",    cop(1, 0x02), kCopRs | 0x7FF, F::Cop1Ctrl, kC1, 0},
  {O::MTC1,    "mtc1",    cop(1, 0x04), kCopRs | 0x7FF, F::Cop1Move, kC1, 0},
  {O::CTC1,    "ctc1",    cop(1, 0x06), kCopRs | 0x7FF, F::Cop1Ctrl, kC1, 0},
  {O::BC1F,    "bc1f",    cop(1, 0x08) | (0 << 16), kCopBc, F::Target, kBr | kC1, 0},
  {O::BC1T,    "bc1t",    cop(1, 0x08) | (1 << 16), kCopBc, F::Target, kBr | kC1, 0},
  {O::BC1FL,   "bc1fl",   cop(1, 0x08) | (2 << 16), kCopBc, F::Target, kBrL | kC1, 0},
  {O::BC1TL,   "bc1tl",   cop(1, 0x08) | (3 << 16), kCopBc, F::Target, kBrL | kC1, 0},
  {O::ADD_S,   "add.s",   cop1s(0x00), kCop1S, F::FdFsFt, kC1Arith, 0},
  {O::SUB_S,   "sub.s",   cop1s(0x01), kCop1S, F::FdFsFt, kC1Arith, 0},
  {O::MUL_S,   "mul.s",   cop1s(0x02), kCop1S, F::FdFsFt, kC1Arith, 0},
  {O::DIV_S,   "div.s",   cop1s(0x03), kCop1S, F::FdFsFt, kC1Arith, 0},
  // SQRT.S names its operand in ft on the R5900; the GNU assembler puts it in
  // fs. Both single-operand encodings are accepted (see sqrtOperand()).
  {O::SQRT_S,  "sqrt.s",  cop1s(0x04), kCop1S | kRd, F::FdFt, kC1Arith, 0},
  {O::SQRT_S,  "sqrt.s",  cop1s(0x04), kCop1S | kRt, F::FdFs, kC1Arith, 0},
  {O::ABS_S,   "abs.s",   cop1s(0x05), kCop1S | kRt, F::FdFs, kC1, 0},
  {O::MOV_S,   "mov.s",   cop1s(0x06), kCop1S | kRt, F::FdFs, kC1, 0},
  {O::NEG_S,   "neg.s",   cop1s(0x07), kCop1S | kRt, F::FdFs, kC1, 0},
  {O::RSQRT_S, "rsqrt.s", cop1s(0x16), kCop1S, F::FdFsFt, kC1Arith, 0},
  {O::ADDA_S,  "adda.s",  cop1s(0x18), kCop1S | kSa, F::FsFt, kC1Arith, 0},
  {O::SUBA_S,  "suba.s",  cop1s(0x19), kCop1S | kSa, F::FsFt, kC1Arith, 0},
  {O::MULA_S,  "mula.s",  cop1s(0x1A), kCop1S | kSa, F::FsFt, kC1Arith, 0},
  {O::MADD_S,  "madd.s",  cop1s(0x1C), kCop1S, F::FdFsFt, kC1Arith, 0},
  {O::MSUB_S,  "msub.s",  cop1s(0x1D), kCop1S, F::FdFsFt, kC1Arith, 0},
  {O::MADDA_S, "madda.s", cop1s(0x1E), kCop1S | kSa, F::FsFt, kC1Arith, 0},
  {O::MSUBA_S, "msuba.s", cop1s(0x1F), kCop1S | kSa, F::FsFt, kC1Arith, 0},
  {O::CVT_W_S, "trunc.w.s", cop1s(0x24), kCop1S | kRt, F::FdFs, kC1, 0},
  {O::MAX_S,   "max.s",   cop1s(0x28), kCop1S, F::FdFsFt, kC1, 0},
  {O::MIN_S,   "min.s",   cop1s(0x29), kCop1S, F::FdFsFt, kC1, 0},
  {O::C_F_S,   "c.f.s",   cop1s(0x30), kCop1S | kSa, F::FsFt, kC1, 0},
  {O::C_EQ_S,  "c.eq.s",  cop1s(0x32), kCop1S | kSa, F::FsFt, kC1, 0},
  {O::C_LT_S,  "c.lt.s",  cop1s(0x34), kCop1S | kSa, F::FsFt, kC1, 0},
  {O::C_LE_S,  "c.le.s",  cop1s(0x36), kCop1S | kSa, F::FsFt, kC1, 0},
  {O::CVT_S_W, "cvt.s.w", cop(1, 0x14) | 0x20, kCop1S | kRt, F::FdFs, kC1, 0},

  // ---- COP2 moves and branches
  {O::QMFC2,  "qmfc2",  cop(2, 0x01), kCopRs | 0x7FE, F::Cop2Move, kC2 | kFlagWide | kFlagInterlock, 0},
  {O::CFC2,   "cfc2",   cop(2, 0x02), kCopRs | 0x7FE, F::Cop2Ctrl, kC2 | kFlagInterlock, 0},
  {O::QMTC2,  "qmtc2",  cop(2, 0x05), kCopRs | 0x7FE, F::Cop2Move, kC2 | kFlagWide | kFlagInterlock, 0},
  {O::CTC2,   "ctc2",   cop(2, 0x06), kCopRs | 0x7FE, F::Cop2Ctrl, kC2 | kFlagInterlock, 0},
  {O::BC2F,   "bc2f",   cop(2, 0x08) | (0 << 16), kCopBc, F::Target, kBr | kC2, 0},
  {O::BC2T,   "bc2t",   cop(2, 0x08) | (1 << 16), kCopBc, F::Target, kBr | kC2, 0},
  {O::BC2FL,  "bc2fl",  cop(2, 0x08) | (2 << 16), kCopBc, F::Target, kBrL | kC2, 0},
  {O::BC2TL,  "bc2tl",  cop(2, 0x08) | (3 << 16), kCopBc, F::Target, kBrL | kC2, 0},

  // ---- VU0 macro: upper-style operations
  {O::VADDbc,   "vadd",   vu(0x00), kVuBc, F::VuFdFsFtBc, kC2Bc, 0},
  {O::VSUBbc,   "vsub",   vu(0x04), kVuBc, F::VuFdFsFtBc, kC2Bc, 0},
  {O::VMADDbc,  "vmadd",  vu(0x08), kVuBc, F::VuFdFsFtBc, kC2Bc, 0},
  {O::VMSUBbc,  "vmsub",  vu(0x0C), kVuBc, F::VuFdFsFtBc, kC2Bc, 0},
  {O::VMAXbc,   "vmax",   vu(0x10), kVuBc, F::VuFdFsFtBc, kC2Bc, 0},
  {O::VMINIbc,  "vmini",  vu(0x14), kVuBc, F::VuFdFsFtBc, kC2Bc, 0},
  {O::VMULbc,   "vmul",   vu(0x18), kVuBc, F::VuFdFsFtBc, kC2Bc, 0},
  {O::VMULq,    "vmulq",  vu(0x1C), kVu | kRt, F::VuFdFsQ, kC2Arith, 0},
  {O::VMAXi,    "vmaxi",  vu(0x1D), kVu | kRt, F::VuFdFsI, kC2Arith, 0},
  {O::VMULi,    "vmuli",  vu(0x1E), kVu | kRt, F::VuFdFsI, kC2Arith, 0},
  {O::VMINIi,   "vminii", vu(0x1F), kVu | kRt, F::VuFdFsI, kC2Arith, 0},
  {O::VADDq,    "vaddq",  vu(0x20), kVu | kRt, F::VuFdFsQ, kC2Arith, 0},
  {O::VMADDq,   "vmaddq", vu(0x21), kVu | kRt, F::VuFdFsQ, kC2Arith, 0},
  {O::VADDi,    "vaddi",  vu(0x22), kVu | kRt, F::VuFdFsI, kC2Arith, 0},
  {O::VMADDi,   "vmaddi", vu(0x23), kVu | kRt, F::VuFdFsI, kC2Arith, 0},
  {O::VSUBq,    "vsubq",  vu(0x24), kVu | kRt, F::VuFdFsQ, kC2Arith, 0},
  {O::VMSUBq,   "vmsubq", vu(0x25), kVu | kRt, F::VuFdFsQ, kC2Arith, 0},
  {O::VSUBi,    "vsubi",  vu(0x26), kVu | kRt, F::VuFdFsI, kC2Arith, 0},
  {O::VMSUBi,   "vmsubi", vu(0x27), kVu | kRt, F::VuFdFsI, kC2Arith, 0},
  {O::VADD,     "vadd",   vu(0x28), kVu, F::VuFdFsFt, kC2Arith, 0},
  {O::VMADD,    "vmadd",  vu(0x29), kVu, F::VuFdFsFt, kC2Arith, 0},
  {O::VMUL,     "vmul",   vu(0x2A), kVu, F::VuFdFsFt, kC2Arith, 0},
  {O::VMAX,     "vmax",   vu(0x2B), kVu, F::VuFdFsFt, kC2Arith, 0},
  {O::VSUB,     "vsub",   vu(0x2C), kVu, F::VuFdFsFt, kC2Arith, 0},
  {O::VMSUB,    "vmsub",  vu(0x2D), kVu, F::VuFdFsFt, kC2Arith, 0},
  {O::VOPMSUB,  "vopmsub", vu(0x2E) | kDestXyz, kVu | kDestField, F::VuOpmsub, kC2Arith, 0},
  {O::VMINI,    "vmini",  vu(0x2F), kVu, F::VuFdFsFt, kC2Arith, 0},
  {O::VIADD,    "viadd",  vu(0x30), kVuNoDest, F::ViDST, kC2, 0},
  {O::VISUB,    "visub",  vu(0x31), kVuNoDest, F::ViDST, kC2, 0},
  {O::VIADDI,   "viaddi", vu(0x32), kVuNoDest, F::ViTSImm, kC2, 0},
  {O::VIAND,    "viand",  vu(0x34), kVuNoDest, F::ViDST, kC2, 0},
  {O::VIOR,     "vior",   vu(0x35), kVuNoDest, F::ViDST, kC2, 0},
  {O::VCALLMS,  "vcallms", vu(0x38), kVuNoDest, F::VuCallms, kC2Arith, 0},
  {O::VCALLMSR, "vcallmsr", vu(0x39), kVuNoDest | kRt | kSa, F::VuCallmsr, kC2Arith, 0},

  // ---- VU0 macro: special2 group
  {O::VADDAbc,  "vadda",   vu2(0x00), kVu2Bc, F::VuAccFsFtBc, kC2Bc, 0},
  {O::VSUBAbc,  "vsuba",   vu2(0x04), kVu2Bc, F::VuAccFsFtBc, kC2Bc, 0},
  {O::VMADDAbc, "vmadda",  vu2(0x08), kVu2Bc, F::VuAccFsFtBc, kC2Bc, 0},
  {O::VMSUBAbc, "vmsuba",  vu2(0x0C), kVu2Bc, F::VuAccFsFtBc, kC2Bc, 0},
  {O::VITOF0,   "vitof0",  vu2(0x10), kVu2, F::VuFtFs, kC2, 0},
  {O::VITOF4,   "vitof4",  vu2(0x11), kVu2, F::VuFtFs, kC2, 0},
  {O::VITOF12,  "vitof12", vu2(0x12), kVu2, F::VuFtFs, kC2, 0},
  {O::VITOF15,  "vitof15", vu2(0x13), kVu2, F::VuFtFs, kC2, 0},
  {O::VFTOI0,   "vftoi0",  vu2(0x14), kVu2, F::VuFtFs, kC2, 0},
  {O::VFTOI4,   "vftoi4",  vu2(0x15), kVu2, F::VuFtFs, kC2, 0},
  {O::VFTOI12,  "vftoi12", vu2(0x16), kVu2, F::VuFtFs, kC2, 0},
  {O::VFTOI15,  "vftoi15", vu2(0x17), kVu2, F::VuFtFs, kC2, 0},
  {O::VMULAbc,  "vmula",   vu2(0x18), kVu2Bc, F::VuAccFsFtBc, kC2Bc, 0},
  {O::VMULAq,   "vmulaq",  vu2(0x1C), kVu2 | kRt, F::VuAccFsQ, kC2Arith, 0},
  {O::VABS,     "vabs",    vu2(0x1D), kVu2, F::VuFtFs, kC2, 0},
  {O::VMULAi,   "vmulai",  vu2(0x1E), kVu2 | kRt, F::VuAccFsI, kC2Arith, 0},
  {O::VCLIPw,   "vclipw",  vu2(0x1F) | kDestXyz, kVu2 | kDestField, F::VuClip, kC2, 0},
  {O::VADDAq,   "vaddaq",  vu2(0x20), kVu2 | kRt, F::VuAccFsQ, kC2Arith, 0},
  {O::VMADDAq,  "vmaddaq", vu2(0x21), kVu2 | kRt, F::VuAccFsQ, kC2Arith, 0},
  {O::VADDAi,   "vaddai",  vu2(0x22), kVu2 | kRt, F::VuAccFsI, kC2Arith, 0},
  {O::VMADDAi,  "vmaddai", vu2(0x23), kVu2 | kRt, F::VuAccFsI, kC2Arith, 0},
  {O::VSUBAq,   "vsubaq",  vu2(0x24), kVu2 | kRt, F::VuAccFsQ, kC2Arith, 0},
  {O::VMSUBAq,  "vmsubaq", vu2(0x25), kVu2 | kRt, F::VuAccFsQ, kC2Arith, 0},
  {O::VSUBAi,   "vsubai",  vu2(0x26), kVu2 | kRt, F::VuAccFsI, kC2Arith, 0},
  {O::VMSUBAi,  "vmsubai", vu2(0x27), kVu2 | kRt, F::VuAccFsI, kC2Arith, 0},
  {O::VADDA,    "vadda",   vu2(0x28), kVu2, F::VuAccFsFt, kC2Arith, 0},
  {O::VMADDA,   "vmadda",  vu2(0x29), kVu2, F::VuAccFsFt, kC2Arith, 0},
  {O::VMULA,    "vmula",   vu2(0x2A), kVu2, F::VuAccFsFt, kC2Arith, 0},
  {O::VSUBA,    "vsuba",   vu2(0x2C), kVu2, F::VuAccFsFt, kC2Arith, 0},
  {O::VMSUBA,   "vmsuba",  vu2(0x2D), kVu2, F::VuAccFsFt, kC2Arith, 0},
  {O::VOPMULA,  "vopmula", vu2(0x2E) | kDestXyz, kVu2 | kDestField, F::VuOpmula, kC2Arith, 0},
  {O::VNOP,     "vnop",    vu2(0x2F), 0xFFFFFFFF, F::None, kC2, 0},
  {O::VMOVE,    "vmove",   vu2(0x30), kVu2, F::VuFtFs, kC2, 0},
  {O::VMR32,    "vmr32",   vu2(0x31), kVu2, F::VuFtFs, kC2, 0},
  {O::VLQI,     "vlqi",    vu2(0x34), kVu2, F::VuLqi, kC2, 0},
  {O::VSQI,     "vsqi",    vu2(0x35), kVu2, F::VuSqi, kC2, 0},
  {O::VLQD,     "vlqd",    vu2(0x36), kVu2, F::VuLqd, kC2, 0},
  {O::VSQD,     "vsqd",    vu2(0x37), kVu2, F::VuSqd, kC2, 0},
  {O::VDIV,     "vdiv",    vu2(0x38), kVu2, F::VuDiv, kC2Arith, 0},
  // The GNU tools encode VSQRT with its fs lane selector fixed at 1.
  {O::VSQRT,    "vsqrt",   vu2(0x39) | (1 << 21), kVu2 | kFsfField | kRd, F::VuSqrt, kC2Arith, 0},
  {O::VRSQRT,   "vrsqrt",  vu2(0x3A), kVu2, F::VuDiv, kC2Arith, 0},
  {O::VWAITQ,   "vwaitq",  vu2(0x3B), 0xFFFFFFFF, F::None, kC2, 0},
  {O::VMTIR,    "vmtir",   vu2(0x3C), kVu2 | kFtfField, F::VuMtir, kC2, 0},
  {O::VMFIR,    "vmfir",   vu2(0x3D), kVu2, F::VuMfir, kC2, 0},
  // VILWR and VISWR move one lane: exactly one dest bit is set.
  {O::VILWR,    "vilwr",   vu2(0x3E) | (8 << 21), kVu2 | kDestField, F::VuIlwr, kC2, 0},
  {O::VILWR,    "vilwr",   vu2(0x3E) | (4 << 21), kVu2 | kDestField, F::VuIlwr, kC2, 0},
  {O::VILWR,    "vilwr",   vu2(0x3E) | (2 << 21), kVu2 | kDestField, F::VuIlwr, kC2, 0},
  {O::VILWR,    "vilwr",   vu2(0x3E) | (1 << 21), kVu2 | kDestField, F::VuIlwr, kC2, 0},
  {O::VISWR,    "viswr",   vu2(0x3F) | (8 << 21), kVu2 | kDestField, F::VuIlwr, kC2, 0},
  {O::VISWR,    "viswr",   vu2(0x3F) | (4 << 21), kVu2 | kDestField, F::VuIlwr, kC2, 0},
  {O::VISWR,    "viswr",   vu2(0x3F) | (2 << 21), kVu2 | kDestField, F::VuIlwr, kC2, 0},
  {O::VISWR,    "viswr",   vu2(0x3F) | (1 << 21), kVu2 | kDestField, F::VuIlwr, kC2, 0},
  {O::VRNEXT,   "vrnext",  vu2(0x40), kVu2 | kRd, F::VuRnext, kC2, 0},
  {O::VRGET,    "vrget",   vu2(0x41), kVu2 | kRd, F::VuRnext, kC2, 0},
  {O::VRINIT,   "vrinit",  vu2(0x42), kVu2 | kRt | kFtfField, F::VuRinit, kC2, 0},
  {O::VRXOR,    "vrxor",   vu2(0x43), kVu2 | kRt | kFtfField, F::VuRinit, kC2, 0},
};
// clang-format on

// Rows are looked up by primary opcode, then (for the primaries that have
// sub-maps) by a key of one five-bit field and the funct field.
struct KeySelector {
  bool keyed;
  uint8_t fieldShift;  // the five-bit field that joins funct in the key
};

// The choice of field affects only how short the candidate lists get. The lookup still compares
// the full mask, so a row that does not fix the field is simply filed under all of its values.
constexpr KeySelector keySelector(uint32_t primary) {
  switch (primary) {
    case 0x00: return {true, 6};   // SPECIAL: sa (SYNC stype) and funct
    case 0x01: return {true, 16};  // REGIMM: rt
    case 0x1C: return {true, 6};   // MMI: sa selects MMI0..MMI3 and PMFHL forms
    case 0x10:
    case 0x11:
    // For VU0 macro words rs holds bit 25 and the dest bits, so a row with a free dest is filed
    // under 16 rs values. The special2 rows keep part of their code in bits 6 to 10, outside the
    // key, so several of them share a list and the full mask comparison tells them apart.
    case 0x12: return {true, 21};  // COPz: rs
    default: return {false, 0};
  }
}

// 32 values of the five-bit field times 64 functs: a key is field * 64 + funct, at most 2047.
constexpr uint32_t kKeyCount = 32 * 64;

// Holds, for each primary opcode, lists of row numbers by key, so that a lookup tests a few rows
// instead of the whole table. The constructor builds it whole and find only reads it, which lets
// threads share it. A row appears in as many lists as there are keys its mask allows.
class EncodingIndex {
 public:
  EncodingIndex() {
    for (uint32_t p = 0; p < 64; ++p) {
      KeySelector sel = keySelector(p);
      // A list exists even for a key that no row uses, so find can index without a check and an
      // unassigned opcode ends in an empty list.
      buckets_[p].resize(sel.keyed ? kKeyCount : 1);
    }
    // Ascending order matters: row numbers are appended in table order and find returns the first
    // fit, which is how an earlier row wins over a later one that overlaps it.
    for (uint16_t i = 0; i < std::size(kRows); ++i) {
      const EncodingRow& row = kRows[i];
      // A row is filed under one primary opcode, so its mask must fix that opcode completely.
      assert((row.mask & kPrimary) == kPrimary);
      // find compares the masked word with match, so a match bit outside the mask would keep the
      // row from ever fitting.
      assert((row.match & ~row.mask) == 0);
      uint32_t p = row.match >> 26;
      KeySelector sel = keySelector(p);
      auto& list = buckets_[p];
      for (uint32_t k = 0; k < list.size(); ++k) {
        if (sel.keyed) {
          // The bits of a word that a key determines: bits 0 to 10 for SPECIAL, bits 0 to 5 and 16
          // to 20 for REGIMM.
          uint32_t keyMask = (0x1Fu << sel.fieldShift) | 0x3Fu;
          // Puts the parts of k back where they sit in a word: k = 1039 under SPECIAL is field 16
          // and funct 15, giving 0x40F, the second sync form.
          uint32_t keyValue = ((k >> 6) << sel.fieldShift) | (k & 0x3F);
          // Skips the row when a bit that both the key and the mask fix differs; bits the mask
          // leaves free do not count. So addu, which needs a zero sa field, lands in key 33 alone,
          // sll with its free shift amount in 32 lists, and a REGIMM row in 64, as the low bits of
          // its immediate are free.
          if (((row.match ^ keyValue) & row.mask & keyMask) != 0) continue;
        }
        list[k].push_back(i);
      }
    }
  }

  // Returns the first row whose fixed bits agree with the word, or null when none does. The
  // pointer is into kRows and stays valid for the whole run. For 0x00851021, primary 0 and sa 0
  // with funct 0x21 give key 33, and masking with 0xFC0007FF leaves 0x21, the match value of addu.
  const EncodingRow* find(uint32_t word) const {
    uint32_t p = word >> 26;
    KeySelector sel = keySelector(p);
    // Must build the key the way the constructor takes it apart: the field in bits 6 to 10, funct
    // in bits 0 to 5.
    uint32_t k = sel.keyed ? ((((word >> sel.fieldShift) & 0x1F) << 6) | (word & 0x3F)) : 0;
    for (uint16_t i : buckets_[p][k]) {
      if ((word & kRows[i].mask) == kRows[i].match) return &kRows[i];
    }
    return nullptr;
  }

 private:
  std::array<std::vector<std::vector<uint16_t>>, 64> buckets_;
};

// Built on the first call. C++ makes the initialisation of a local static thread-safe, so several
// threads may start decoding at once.
const EncodingIndex& encodingIndex() {
  static const EncodingIndex index;
  return index;
}

// Maps an opcode to its spelling, flags and memory width, independent of any particular word.
// Where an opcode has several rows (sync, sqrt.s, vilwr, viswr) the first one supplies the entry;
// their flags and widths agree, so nothing is lost.
class OpcodeInfoTable {
 public:
  OpcodeInfoTable() {
    // Fills all entries first, so an opcode that has no row reads as "invalid" with no flags and
    // no memory width.
    for (int i = 0; i < kOpcodeCount; ++i) {
      infos_[i] = OpcodeInfo{static_cast<Opcode>(i), "invalid", 0, 0};
    }
    std::array<bool, kOpcodeCount> seen{};
    for (const EncodingRow& row : kRows) {
      auto i = static_cast<size_t>(row.opcode);
      if (seen[i]) continue;
      seen[i] = true;
      infos_[i] = OpcodeInfo{row.opcode, row.spelling, row.flags, row.memoryWidth};
    }
  }
  // Indexes without a range check, so the argument must be one of the kOpcodeCount opcodes;
  // opcodeName, by contrast, accepts other values too.
  const OpcodeInfo& get(Opcode op) const { return infos_[static_cast<size_t>(op)]; }

 private:
  std::array<OpcodeInfo, kOpcodeCount> infos_;
};

constexpr std::string_view kOpcodeNames[] = {
#define EEGEN_OPCODE_NAME(name) #name,
    EEGEN_R5900_OPCODES(EEGEN_OPCODE_NAME)
#undef EEGEN_OPCODE_NAME
};
// The names are looked up by the opcode's number, so a list that disagrees with kOpcodeCount must
// not compile.
static_assert(std::size(kOpcodeNames) == kOpcodeCount);

// Reads the low half as two's complement: 0xFFFC becomes -4 and 0x8000 becomes -32768.
int32_t signExtend16(uint32_t word) { return static_cast<int16_t>(word & 0xFFFF); }

// Fills the operand fields that depend on the row's format. It works from the word, the address
// and the raw register fields already in the instruction, so decode must set those first. Formats
// made of plain register operands take the default case, as the raw fields already describe them.
void fillOperands(Instruction& in, const EncodingRow& row) {
  const uint32_t w = in.word;
  switch (row.format) {
    case F::RtRsSimm:
    case F::RsSimm:
    case F::Mem:
    case F::MemFpr:
    case F::MemVf:
    case F::Branch1:
    case F::Branch2:
      // For branches this is the raw offset, counted in instructions; the shift to bytes is
      // applied only to the target below.
      in.imm = signExtend16(w);
      break;
    case F::CacheOp:
      in.imm = signExtend16(w);
      // rt names no register here; it selects the cache operation or the prefetch hint.
      in.code = in.rt;
      break;
    case F::RtRsUimm:
    case F::RtUimm:
      // These immediates are zero-extended, so 0x8000 becomes 32768 and not a negative number. For
      // lui the value is stored unshifted: an immediate of 0x0012 gives imm 0x12, and the shift by
      // 16 is left to the user of the field.
      in.imm = static_cast<int32_t>(w & 0xFFFF);
      break;
    case F::ViTSImm:
      // Sign-extends the five-bit immediate: the shift by 3 puts its top bit in bit 7 of a byte,
      // and the arithmetic shift back copies it. 0x1F becomes 0xF8, which is -8, and then -1; 0x0F
      // becomes 120 and then 15. The range is -16 to 15.
      in.imm = static_cast<int32_t>(static_cast<int8_t>(static_cast<uint8_t>(in.sa << 3))) >> 3;
      break;
    case F::Syscall:
    case F::Break:
      // The 20 bits between the primary opcode and funct are not checked by the row's mask, since
      // software may put any code there.
      in.code = (w >> 6) & 0xFFFFF;
      break;
    case F::TrapReg:
      // Only ten bits here, as the rs and rt fields above them name the registers compared.
      in.code = (w >> 6) & 0x3FF;
      break;
    case F::Sync:
      in.code = in.sa;
      break;
    case F::VuCallms:
      // The field counts VU instructions of 8 bytes, so it is scaled to a byte address: 0x10
      // becomes 0x80.
      in.code = ((w >> 6) & 0x7FFF) * 8;
      break;
    case F::Cop0Perf:
      // Bits 1 to 5 are the ones the row masks leave open, between bit 0, which tells mfps from
      // mfpc, and the bits above that must be zero.
      in.code = (w >> 1) & 0x1F;
      break;
    case F::Cop2Move:
    case F::Cop2Ctrl:
      // The row masks use 0x7FE and so ignore bit 0, which lets both forms decode to one opcode;
      // this field records which form it was.
      in.interlock = w & 1;
      break;
    case F::VuDiv:
    case F::VuSqrt:
    case F::VuMtir:
    case F::VuRinit:
      // Both selectors are read for all four formats. Where a row fixes one of them, as vmtir does
      // with a zero ftf, the field just reads back that value.
      in.fsf = (w >> 21) & 3;
      in.ftf = (w >> 23) & 3;
      break;
    default:
      break;
  }
  // The format alone does not decide: the coprocessor branches share F::Target with j and jal but
  // are pc-relative, so the jump flag is tested too.
  if (row.format == F::Target && (row.flags & kFlagJump)) {
    // A jump replaces the low 28 bits of the delay slot's address. The word 0x08040010 at
    // 0x00100000 gives 0x40010 << 2 = 0x00100040. Because of the + 4, a jump in the last word of a
    // 256 MiB region lands in the next region.
    in.target = ((in.address + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2);
  } else if (row.flags & kFlagBranch) {
    // The offset counts from the delay slot and may be negative; the unsigned sum wraps to the
    // right address. At 0x00100010 an offset of -1 gives 0x00100010, a branch to itself.
    in.target = in.address + 4 + (static_cast<uint32_t>(signExtend16(w)) << 2);
    // Needed for the coprocessor branches, whose F::Target format takes the default case above;
    // for the other branches it stores the same value again.
    in.imm = signExtend16(w);
  }
  // Primary 0x12 with bit 25 set is a VU0 macro operation. In the COP2 moves and branches bits 21
  // to 24 belong to the rs selector, so dest is not filled for them.
  if ((w >> 26) == 0x12 && (w & (1u << 25))) {
    // Also filled for instructions with lane selectors, where the same bits are ftf * 4 + fsf: fsf
    // 1 with ftf 2 reads as dest 9. Use dest only for formats that have one.
    in.dest = (w >> 21) & 0xF;
    // Works for both broadcast groups, since vu2 keeps the low two bits of its code in place; vadd
    // with funct 2 gets bc 2, the z lane.
    if (row.flags & kFlagBroadcast) in.bc = w & 3;
  }
}

}  // namespace

std::span<const EncodingRow> encodingRows() { return kRows; }

const EncodingRow* encodingRowFor(uint32_t word) { return encodingIndex().find(word); }

// Gives the name from the opcode list, such as ADD_S, where OpcodeInfo holds the assembler
// spelling, add.s. A value outside the list gives "?".
std::string_view opcodeName(Opcode op) {
  auto i = static_cast<size_t>(op);
  return i < std::size(kOpcodeNames) ? kOpcodeNames[i] : std::string_view("?");
}

const OpcodeInfo& opcodeInfo(Opcode op) {
  static const OpcodeInfoTable table;
  return table.get(op);
}

// An unknown word is not an error: it yields an Instruction with the address, word and raw fields
// set and the rest at their defaults. The address only affects branch and jump targets. The word 0
// decodes as sll with all fields zero, the usual nop.
Instruction decode(uint32_t word, uint32_t address) {
  Instruction in;
  in.address = address;
  in.word = word;
  // The raw fields are cut out before the lookup, whatever the format, so that they are present
  // even for an unknown word and fillOperands can take rt and sa from them.
  in.rs = (word >> 21) & 0x1F;
  in.rt = (word >> 16) & 0x1F;
  in.rd = (word >> 11) & 0x1F;
  in.sa = (word >> 6) & 0x1F;
  in.funct = word & 0x3F;
  const EncodingRow* row = encodingIndex().find(word);
  if (row == nullptr) return in;
  in.opcode = row->opcode;
  in.flags = row->flags;
  in.memoryWidth = row->memoryWidth;
  fillOperands(in, *row);
  return in;
}

}  // namespace eegen
