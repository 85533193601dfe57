/*
 * Carries out the lower half of an instruction pair. The top seven bits of the word choose the
 * operation; one value leads on to a table on the low six bits, and four entries of that lead to
 * secondTable, which tries the EFU last. An unknown word is reported and halts the unit. Register
 * results go straight into the register file for executePair to delay, while stores, Q, P, clip
 * and sticky status are queued here in the pipeline tables. Branches only note their target, which
 * advancePc takes after the delay slot.
 */
#include <cmath>
#include <cstring>

#include "vu_efu.h"
#include "vu_float.h"
#include "vu_interpreter.h"
#include "vu_ops.h"
#include "vu_pipeline.h"
#include "vu_unit.h"

namespace {

// The fields overlap: is and fs come from the same place in the word, as do it and ft, and fsf and
// ftf share the bits of dest. Each instruction uses only those that apply to it.
struct LowerFields {
  uint32_t word;
  uint32_t is, it, id, fs, ft;
  uint8_t dest;
  uint32_t fsf, ftf;
  int32_t imm11;
};

LowerFields fieldsOf(uint32_t word) {
  LowerFields f;
  f.word = word;
  f.is = (word >> 11) & 15;
  f.it = (word >> 16) & 15;
  f.id = (word >> 6) & 15;
  f.fs = (word >> 11) & 31;
  f.ft = (word >> 16) & 31;
  f.dest = (word >> 21) & 15;
  f.fsf = (word >> 21) & 3;
  f.ftf = (word >> 23) & 3;
  // The shift up and back down extends the sign: 0x7FF becomes -1 and 0x3FF stays 1023.
  f.imm11 = static_cast<int32_t>(word << 21) >> 21;
  return f;
}

// The constant is split, with its top four bits in the dest field: 1 there and 5 in the low bits
// make 2048 + 5 = 2053. It is unsigned.
uint32_t imm15(uint32_t word) { return (((word >> 21) & 15) << 11) | (word & 0x7FF); }
uint32_t imm12(uint32_t word) { return (((word >> 21) & 1) << 11) | (word & 0x7FF); }
uint32_t imm24(uint32_t word) { return word & 0xFFFFFF; }
// Bits 6 to 10 as a signed number from -16 to 15, so 0x1F gives -1.
int32_t imm5(uint32_t word) { return static_cast<int32_t>(word << 21) >> 27; }

uint16_t viValue(const VuUnit& unit, uint32_t reg) { return static_cast<uint16_t>(unit.state.vi[reg]); }

// Integer registers hold 16 bits, kept sign-extended in a wider field. Sums may therefore be
// passed unreduced: 0x7FFF + 1 is stored as -32768. Writes to VI0 are dropped.
void setVi(VuUnit& unit, uint32_t reg, uint32_t value) {
  if (reg != 0) unit.state.vi[reg] = vuSignExtend16(value);
}

// Integer branches see the result of the pair just before them as the old value.
uint16_t branchOperand(const VuUnit& unit, uint32_t reg) {
  if (unit.branchBackupValid && unit.branchBackupReg == reg) return static_cast<uint16_t>(unit.branchBackupValue);
  return viValue(unit, reg);
}

// Only records the jump. The delay of 1 is used up by the branch pair itself, so the pair after it
// still runs.
void takeBranch(VuUnit& unit, uint32_t target) {
  Vu1State& s = unit.state;
  s.branchTarget = target & unit.pcMask();
  s.branchPending = 1;
  s.branchDelay = 1;
}

// The offset counts pairs from the one after the branch: at 0x100 an offset of -2 gives 0x100 + 8
// - 16 = 0xF8. TPC must still be that of the branch pair.
uint32_t relativeTarget(const VuUnit& unit, int32_t imm11) {
  return static_cast<uint32_t>(static_cast<int64_t>(unit.state.TPC) + 8 + 8 * int64_t{imm11});
}

// Byte address of a quadword index in data memory; false when the access falls outside it.
bool dataAddress(uint8_t* data, uint32_t dataSize, int32_t qword, uint32_t& address) {
  if (!data || dataSize < 16) return false;
  // The mask wraps the address and needs a size that is a power of two. In 16 KB, quadword -1
  // becomes 0x3FF0, the last one.
  address = (static_cast<uint32_t>(qword) * 16u) & (dataSize - 1);
  return uint64_t{address} + 16 <= dataSize;
}

// Memory is read at the issue cycle. A store from the previous pair is due one cycle after its
// issue and has landed by then. If the address is refused, the register keeps its value.
void loadQuad(VuUnit& unit, const LowerFields& f, uint8_t* data, uint32_t dataSize, int32_t qword) {
  uint32_t address;
  if (!dataAddress(data, dataSize, qword, address)) return;
  uint32_t lanes[4];
  std::memcpy(lanes, data + address, 16);
  vuMaskedCopy(unit, f.ft, lanes, f.dest);
}

// The register is captured now, so a later write to it does not change what is stored. All 16
// bytes are queued and the mask picks the lanes on landing.
void storeQuad(VuUnit& unit, const LowerFields& f, uint8_t* data, uint32_t dataSize, int32_t qword) {
  uint32_t address;
  if (!dataAddress(data, dataSize, qword, address)) return;
  uint8_t bytes[16];
  std::memcpy(bytes, unit.state.vf[f.fs], 16);
  vuQueueStore(unit, address, bytes, f.dest);
}

// The lane an integer load reads: the first of the mask in x, y, z, w order.
int integerLane(uint8_t dest) {
  if (dest & 8) return 0;
  if (dest & 4) return 1;
  if (dest & 2) return 2;
  return 3;
}

void loadInteger(VuUnit& unit, const LowerFields& f, uint8_t* data, uint32_t dataSize, int32_t qword) {
  uint32_t address;
  if (!dataAddress(data, dataSize, qword, address)) return;
  // Only the low halfword of the lane is read, little-endian; setVi extends its sign.
  const uint8_t* p = data + address + 4 * integerLane(f.dest);
  setVi(unit, f.it, static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8));
}

void storeInteger(VuUnit& unit, const LowerFields& f, uint8_t* data, uint32_t dataSize, int32_t qword) {
  uint32_t address;
  if (!dataAddress(data, dataSize, qword, address)) return;
  // The value is zero-extended to 32 bits, so the upper half of each stored lane is 0.
  const uint32_t value = viValue(unit, f.it);
  uint8_t bytes[16];
  for (int lane = 0; lane < 4; ++lane) std::memcpy(bytes + 4 * lane, &value, 4);
  vuQueueStore(unit, address, bytes, f.dest);
}

void writeLanes(VuUnit& unit, const LowerFields& f, uint32_t bits) {
  const uint32_t lanes[4] = {bits, bits, bits, bits};
  vuMaskedCopy(unit, f.ft, lanes, f.dest);
}

void divide(VuUnit& unit, const LowerFields& f) {
  const float num = vuClampFloat(unit.state.vf[f.fs][f.fsf]);
  const float den = vuClampFloat(unit.state.vf[f.ft][f.ftf]);
  // The operands are clamped first, so a denormal divisor counts as zero too. The quotient becomes
  // the largest finite value, signed by both operands: 1 / -0 gives the negative one. A nonzero
  // numerator raises D, while 0 / 0 raises I.
  if (den == 0.0f) {
    const bool negative = std::signbit(num) != std::signbit(den);
    const float q = vuFloat((negative ? 0x80000000u : 0u) | kVuMaxFiniteBits);
    vuQueueDivResult(unit, q, 7, num != 0.0f ? kStatusD : kStatusI);
    return;
  }
  vuQueueDivResult(unit, vuClampFloat(num / den), 7, 0);
}

// A negative operand yields the root of its magnitude and raises I: -4 gives 2. Negative zero does
// not count as negative here.
void squareRoot(VuUnit& unit, const LowerFields& f) {
  const float v = vuClampFloat(unit.state.vf[f.ft][f.ftf]);
  vuQueueDivResult(unit, std::sqrt(std::fabs(v)), 7, v < 0.0f ? kStatusI : 0);
}

void reciprocalSquareRoot(VuUnit& unit, const LowerFields& f) {
  const float num = vuClampFloat(unit.state.vf[f.fs][f.fsf]);
  const float v = vuClampFloat(unit.state.vf[f.ft][f.ftf]);
  const float root = std::sqrt(std::fabs(v));
  // The root carries no sign, so only the numerator decides the sign of the substitute value.
  if (root == 0.0f) {
    const float q = vuFloat((vuBits(num) & 0x80000000u) | kVuMaxFiniteBits);
    vuQueueDivResult(unit, q, 13, num != 0.0f ? kStatusD : kStatusI);
    return;
  }
  vuQueueDivResult(unit, vuClampFloat(num / root), 13, v < 0.0f ? kStatusI : 0);
}

// The fixed exponent bits keep R, read as a float, from 1 up to but not including 2; only the 23
// mantissa bits vary.
uint32_t randomWithMantissa(uint32_t mantissa) { return 0x3F800000u | (mantissa & 0x7FFFFFu); }

void secondTable(VuUnit& unit, const LowerFields& f, uint8_t* data, uint32_t dataSize) {
  Vu1State& s = unit.state;
  // Bits 6 to 10 give the row and the low two bits the column: row 13, column 0 is 13 * 4 = 0x34,
  // LQI.
  const uint32_t index = ((f.word >> 6) & 31) * 4 + (f.word & 3);
  switch (index) {
    case 0x30: {  // MOVE
      uint32_t lanes[4];
      std::memcpy(lanes, s.vf[f.fs], 16);
      vuMaskedCopy(unit, f.ft, lanes, f.dest);
      return;
    }
    case 0x31: {  // MR32
      uint32_t lanes[4];
      std::memcpy(lanes, s.vf[f.fs], 16);
      // The lanes were copied out first, so source and destination may be the same register.
      const uint32_t rotated[4] = {lanes[1], lanes[2], lanes[3], lanes[0]};
      vuMaskedCopy(unit, f.ft, rotated, f.dest);
      return;
    }
    case 0x34:  // LQI
      // Loads through the old pointer and increments afterwards. LQD below decrements first, so
      // from 0 it reads quadword -1, which wraps to the end of data memory.
      loadQuad(unit, f, data, dataSize, vuSignExtend16(viValue(unit, f.is)));
      setVi(unit, f.is, viValue(unit, f.is) + 1u);
      return;
    case 0x36:  // LQD
      setVi(unit, f.is, viValue(unit, f.is) - 1u);
      loadQuad(unit, f, data, dataSize, vuSignExtend16(viValue(unit, f.is)));
      return;
    case 0x35:  // SQI
      // The pointer sits in the it field here, because the other register field names the source
      // of the data.
      storeQuad(unit, f, data, dataSize, vuSignExtend16(viValue(unit, f.it)));
      setVi(unit, f.it, viValue(unit, f.it) + 1u);
      return;
    case 0x37:  // SQD
      setVi(unit, f.it, viValue(unit, f.it) - 1u);
      storeQuad(unit, f, data, dataSize, vuSignExtend16(viValue(unit, f.it)));
      return;
    case 0x38: divide(unit, f); return;
    case 0x39: squareRoot(unit, f); return;
    case 0x3A: reciprocalSquareRoot(unit, f); return;
    case 0x3B: return;  // WAITQ: the issue rule did the waiting
    case 0x3C:          // MTIR
      // Moves the low 16 bits of the float pattern; there is no numeric conversion.
      setVi(unit, f.it, vuBits(s.vf[f.fs][f.fsf]) & 0xFFFFu);
      return;
    case 0x3D:  // MFIR
      writeLanes(unit, f, static_cast<uint32_t>(vuSignExtend16(viValue(unit, f.is))));
      return;
    case 0x3E: loadInteger(unit, f, data, dataSize, vuSignExtend16(viValue(unit, f.is))); return;   // ILWR
    case 0x3F: storeInteger(unit, f, data, dataSize, vuSignExtend16(viValue(unit, f.is))); return;  // ISWR
    case 0x40: {  // RNEXT: a one-bit shift of the pattern with bits 22 and 4 fed back
      const uint32_t r = s.R;
      // From 0x3F800010 the shift gives mantissa 0x20 and bit 4 feeds back a 1, so R becomes
      // 0x3F800021.
      s.R = randomWithMantissa(r << 1) | (((r >> 22) ^ (r >> 4)) & 1u);
      writeLanes(unit, f, s.R);
      return;
    }
    case 0x41: writeLanes(unit, f, s.R); return;  // RGET
    case 0x42: s.R = randomWithMantissa(vuBits(s.vf[f.fs][f.fsf])); return;         // RINIT
    case 0x43: s.R = randomWithMantissa(vuBits(s.vf[f.fs][f.fsf]) ^ s.R); return;   // RXOR
    case 0x64: writeLanes(unit, f, vuBits(s.P)); return;                           // MFP
    case 0x68: setVi(unit, f.it, s.TOP & 0x3FFu); return;                          // XTOP
    case 0x69: setVi(unit, f.it, s.ITOP & 0x3FFu); return;                         // XITOP
    case 0x6C: vuStartKick(unit, viValue(unit, f.is)); return;                     // XGKICK
    case 0x7B: return;                                                             // WAITP
    default: break;
  }
  float result = 0.0f;
  int latency = 0;
  // Whatever no case above claimed is offered to the EFU; only when that declines too is the word
  // illegal.
  if (vuEfuOp(index, s.vf[f.fs], f.fsf, result, latency)) {
    vuQueueEfuResult(unit, result, latency);
    return;
  }
  vuReportIllegal(unit, false, f.word);
}

}  // namespace

void vuLowerOpFallback(VuUnit& unit, uint32_t word, uint8_t* data, uint32_t dataSize) {
  // Both words do nothing: the first would decode as LQ and the second as MOVE, each with an empty
  // lane mask.
  if (word == 0 || word == 0x8000033Cu) return;
  Vu1State& s = unit.state;
  const LowerFields f = fieldsOf(word);
  switch (word >> 25) {
    case 0x00: loadQuad(unit, f, data, dataSize, f.imm11 + vuSignExtend16(viValue(unit, f.is))); return;       // LQ
    case 0x01: storeQuad(unit, f, data, dataSize, f.imm11 + vuSignExtend16(viValue(unit, f.it))); return;      // SQ
    case 0x04: loadInteger(unit, f, data, dataSize, f.imm11 + vuSignExtend16(viValue(unit, f.is))); return;    // ILW
    case 0x05: storeInteger(unit, f, data, dataSize, f.imm11 + vuSignExtend16(viValue(unit, f.is))); return;   // ISW
    case 0x08: setVi(unit, f.it, viValue(unit, f.is) + imm15(word)); return;                                   // IADDIU
    case 0x09: setVi(unit, f.it, viValue(unit, f.is) - imm15(word)); return;                                   // ISUBIU
    // The clip tests put their answer in VI1. They read the visible flags, so a CLIP still in the
    // pipeline is not seen yet.
    case 0x10: setVi(unit, 1, (s.clip & 0xFFFFFFu) == imm24(word) ? 1 : 0); return;                            // FCEQ
    case 0x11: vuSetClip(unit, imm24(word)); return;                                                           // FCSET
    case 0x12: setVi(unit, 1, (s.clip & imm24(word)) != 0 ? 1 : 0); return;                                    // FCAND
    case 0x13: setVi(unit, 1, ((s.clip | imm24(word)) & 0xFFFFFFu) == 0xFFFFFFu ? 1 : 0); return;              // FCOR
    case 0x14: setVi(unit, f.it, (s.status & 0xFFFu) == imm12(word) ? 1 : 0); return;                          // FSEQ
    case 0x15: vuSetStickyStatus(unit, imm12(word)); return;                                                   // FSSET
    case 0x16: setVi(unit, f.it, s.status & imm12(word)); return;                                              // FSAND
    case 0x17: setVi(unit, f.it, (s.status | imm12(word)) & 0xFFFu); return;                                   // FSOR
    case 0x18: setVi(unit, f.it, (s.MAC & 0xFFFFu) == viValue(unit, f.is) ? 1 : 0); return;                    // FMEQ
    case 0x1A: setVi(unit, f.it, viValue(unit, f.is) & s.MAC); return;                                         // FMAND
    case 0x1B: setVi(unit, f.it, viValue(unit, f.is) | s.MAC); return;                                         // FMOR
    case 0x1C: setVi(unit, f.it, s.clip & 0xFFFu); return;                                                     // FCGET
    case 0x20: takeBranch(unit, relativeTarget(unit, f.imm11)); return;                                        // B
    case 0x21:                                                                                                 // BAL
      // The link value is the pair after the delay slot, counted in pairs: a BAL at 0x20 stores
      // 0x30 / 8 = 6.
      setVi(unit, f.it, (s.TPC + 16) / 8);
      takeBranch(unit, relativeTarget(unit, f.imm11));
      return;
    case 0x24: takeBranch(unit, 8u * viValue(unit, f.is)); return;  // JR
    case 0x25: {                                                    // JALR
      // The target is read before the link is written, so both may use the same register.
      const uint32_t target = 8u * viValue(unit, f.is);
      setVi(unit, f.it, (s.TPC + 16) / 8);
      takeBranch(unit, target);
      return;
    }
    case 0x28:  // IBEQ
      if (branchOperand(unit, f.is) == branchOperand(unit, f.it)) takeBranch(unit, relativeTarget(unit, f.imm11));
      return;
    case 0x29:  // IBNE
      if (branchOperand(unit, f.is) != branchOperand(unit, f.it)) takeBranch(unit, relativeTarget(unit, f.imm11));
      return;
    case 0x2C: case 0x2D: case 0x2E: case 0x2F: {  // IBLTZ, IBGTZ, IBLEZ, IBGEZ
      // The operand is compared as signed 16 bits, so 0xFFFF counts as -1.
      const int16_t v = static_cast<int16_t>(branchOperand(unit, f.is));
      const uint32_t op = word >> 25;
      const bool taken = op == 0x2C ? v < 0 : op == 0x2D ? v > 0 : op == 0x2E ? v <= 0 : v >= 0;
      if (taken) takeBranch(unit, relativeTarget(unit, f.imm11));
      return;
    }
    case 0x40:
      break;
    default:
      vuReportIllegal(unit, false, word);
      return;
  }
  switch (word & 63) {
    case 0x30: setVi(unit, f.id, viValue(unit, f.is) + viValue(unit, f.it)); return;  // IADD
    case 0x31: setVi(unit, f.id, viValue(unit, f.is) - viValue(unit, f.it)); return;  // ISUB
    case 0x32: setVi(unit, f.it, viValue(unit, f.is) + static_cast<uint32_t>(imm5(word))); return;  // IADDI
    case 0x34: setVi(unit, f.id, static_cast<uint32_t>(s.vi[f.is] & s.vi[f.it])); return;  // IAND
    case 0x35: setVi(unit, f.id, static_cast<uint32_t>(s.vi[f.is] | s.vi[f.it])); return;  // IOR
    case 0x3C: case 0x3D: case 0x3E: case 0x3F: secondTable(unit, f, data, dataSize); return;
    default: vuReportIllegal(unit, false, word); return;
  }
}
