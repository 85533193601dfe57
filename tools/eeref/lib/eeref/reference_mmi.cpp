/*
 * Executes the 128-bit multimedia instructions of the R5900 and the pipeline 1 multiply, divide
 * and move instructions on a RefState. Pipeline 1 opcodes are tried first, by a plain switch on
 * HI1, LO1 and doubleword 0 of the registers; an opcode that switch does not know is looked up as
 * a table row. For a row, the registers are copied into MmiRegisters, then into Operands as byte
 * arrays, and one routine picked by the row's operation computes lane by lane. Flags in Operands
 * then say which of rd, HI and LO are copied back, so a new routine must set them whenever it does
 * not simply produce a whole rd.
 */
#include "eeref/reference_mmi.h"

#include <array>
#include <cstring>
#include <string_view>

#include "eeref/mmi_definitions.h"

namespace eeref {
namespace {

using eegen::Instruction;
using O = eegen::Opcode;

// A 128-bit value as 16 little-endian bytes.
using Bytes = std::array<uint8_t, 16>;

// Copying the doublewords as they lie in memory needs a little-endian host: byte 0 must be the low
// byte of doubleword 0 for the lane helpers to agree with this layout.
Bytes bytesOf(uint64_t low, uint64_t high) {
  Bytes b;
  std::memcpy(b.data(), &low, 8);
  std::memcpy(b.data() + 8, &high, 8);
  return b;
}
uint64_t doubleword(const Bytes& b, int i) {
  uint64_t v;
  std::memcpy(&v, b.data() + 8 * i, 8);
  return v;
}

// Lane `i` of `width` bytes, zero-extended or sign-extended.
uint64_t laneU(const Bytes& b, int width, int i) {
  // Goes from the top byte of the lane down, so the lowest byte ends up lowest: width 2, lane 3
  // takes byte 7, then byte 6.
  uint64_t v = 0;
  for (int k = width - 1; k >= 0; --k) v = (v << 8) | b[static_cast<size_t>(width * i + k)];
  return v;
}
int64_t laneS(const Bytes& b, int width, int i) {
  const uint64_t v = laneU(b, width, i);
  if (width == 8) return static_cast<int64_t>(v);
  const int bits = 8 * width;
  const uint64_t sign = uint64_t{1} << (bits - 1);
  // Flipping the sign bit and subtracting it again extends the sign: for a halfword 0xFFFE, 0x7FFE
  // - 0x8000 = -2.
  return static_cast<int64_t>((v ^ sign) - sign);
}
// Stores only the low `width` bytes of v and leaves the other lanes alone, so a caller may pass a
// sign-extended value.
void setLane(Bytes& b, int width, int i, uint64_t v) {
  for (int k = 0; k < width; ++k) {
    b[static_cast<size_t>(width * i + k)] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

// Width 8 has its own case because the shift and subtraction would overflow int64_t; width 2 gives
// 32767.
int64_t signedMax(int width) { return width == 8 ? INT64_MAX : (int64_t{1} << (8 * width - 1)) - 1; }
int64_t signedMin(int width) { return -signedMax(width) - 1; }
// A shift by 64 is undefined in C++, hence the separate case for width 8.
uint64_t laneMask(int width) { return width == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * width)) - 1; }

// The exact result of a lane (in 64-bit arithmetic, wide enough for every
// lane width up to a word) brought into the lane by the row's saturation.
uint64_t saturate(int64_t v, int width, MmiSaturation sat) {
  switch (sat) {
    case MmiSaturation::kSigned:
      // For a byte lane 200 becomes 127 and -300 becomes -128, which the final mask turns into
      // 0x80.
      if (v > signedMax(width)) v = signedMax(width);
      if (v < signedMin(width)) v = signedMin(width);
      break;
    case MmiSaturation::kUnsigned:
      // The negative test has to come first: cast to unsigned, -5 would look huge and clamp to the
      // maximum instead of 0.
      if (v < 0) v = 0;
      if (static_cast<uint64_t>(v) > laneMask(width)) v = static_cast<int64_t>(laneMask(width));
      break;
    case MmiSaturation::kWrap:
      break;
  }
  return static_cast<uint64_t>(v) & laneMask(width);
}

uint64_t sx32(uint64_t v) { return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(v)))); }

// Division with the R5900's results for a zero divisor and INT32_MIN / -1.
void divideSigned(int64_t n, int64_t d, int64_t& q, int64_t& r) {
  // No trap on a zero divisor: the quotient is 1 for a negative dividend and -1 otherwise, and the
  // remainder is the dividend.
  if (d == 0) {
    q = n < 0 ? 1 : -1;
    r = n;
  } else if (n == INT32_MIN && d == -1) {
    // Plain 64-bit division would give +2^31 here. DIV1 stores the quotient without narrowing it,
    // so it must already be a sign-extended word.
    q = INT32_MIN;
    r = 0;
  } else {
    q = n / d;
    r = n % d;
  }
}
void divideUnsigned(uint64_t n, uint64_t d, uint64_t& q, uint64_t& r) {
  if (d == 0) {
    // All ones in 32 bits; the callers sign-extend it, so LO ends up with 64 one bits.
    q = 0xFFFFFFFFu;
    r = n;
  } else {
    q = n / d;
    r = n % d;
  }
}

// The registers an MMI instruction sees.
struct Operands {
  // Working copies, so a routine can write rd while the sources stay intact even if the guest
  // names the same register twice.
  Bytes rs, rt, rd, hi, lo;
  bool writeRd = true;    // the row produces a whole rd
  bool writeRdLow = false;  // only doubleword 0 of rd (PLZCW, MFSA)
  bool writeHiLo = false;
};

// Returns a reference because toHiLo also uses it to find its destination. Any letter other than
// s, t and h means LO.
Bytes& sourceOf(Operands& o, char name) {
  switch (name) {
    case 's': return o.rs;
    case 't': return o.rt;
    case 'h': return o.hi;
    default: return o.lo;
  }
}

// Calls f(source, lane) for each token "t3" of a lane map.
template <typename F>
void forEachToken(std::string_view map, F f) {
  size_t i = 0;
  while (i < map.size()) {
    while (i < map.size() && map[i] == ' ') ++i;
    if (i >= map.size()) break;
    const size_t end = map.find(' ', i);
    f(map.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
    i = end == std::string_view::npos ? map.size() : end;
  }
}
// Skips the register letter and reads the rest as decimal, so "t12" gives 12; the characters after
// the letter must be digits.
int laneNumber(std::string_view token) {
  int n = 0;
  for (char c : token.substr(1)) n = n * 10 + (c - '0');
  return n;
}

// Tokens fill rd from lane 0 upward. Lanes of equal size are copied unchanged; when the sizes
// differ, the source is read as signed and saturated to the new width, so a word of 40000 becomes
// the halfword 32767 under signed saturation.
void select(const MmiDefinition& d, Operands& o) {
  const int width = d.laneBytes;
  const int from = d.sourceBytes ? d.sourceBytes : d.laneBytes;
  int lane = 0;
  forEachToken(d.laneMap, [&](std::string_view token) {
    const Bytes& src = sourceOf(o, token[0]);
    const int i = laneNumber(token);
    const uint64_t v = from == width ? laneU(src, from, i) : saturate(laneS(src, from, i), width, d.saturation);
    setLane(o.rd, width, lane++, v);
  });
}

void toHiLo(const MmiDefinition& d, Operands& o) {
  const int width = d.laneBytes;
  // Each token reads "destination=source", as in "h1=t2". Tokens take effect in order on the same
  // HI and LO copies, so one that reads h or l sees what earlier tokens wrote.
  forEachToken(d.laneMap, [&](std::string_view token) {
    const size_t eq = token.find('=');
    Bytes& dst = sourceOf(o, token[0]);
    const std::string_view src = token.substr(eq + 1);
    setLane(dst, width, laneNumber(token.substr(0, eq)), laneU(sourceOf(o, src[0]), width, laneNumber(src)));
  });
  o.writeRd = false;
  o.writeHiLo = true;
}

void laneArithmetic(const MmiDefinition& d, Operands& o, uint32_t sa) {
  const int w = d.laneBytes;
  const int lanes = 16 / w;
  const int bits = 8 * w;
  const bool isUnsignedSat = d.saturation == MmiSaturation::kUnsigned;
  for (int i = 0; i < lanes; ++i) {
    // Operands as the row's arithmetic reads them: unsigned saturation on
    // unsigned lanes, everything else on signed ones.
    const int64_t a = isUnsignedSat ? static_cast<int64_t>(laneU(o.rs, w, i)) : laneS(o.rs, w, i);
    const int64_t b = isUnsignedSat ? static_cast<int64_t>(laneU(o.rt, w, i)) : laneS(o.rt, w, i);
    const uint64_t ub = laneU(o.rt, w, i);
    uint64_t r = 0;
    switch (d.operation) {
      // For unsigned bytes 200 + 100 = 300 saturates to 255; with wrapping the lane keeps 300 -
      // 256 = 44.
      case MmiOperation::kAdd: r = saturate(a + b, w, d.saturation); break;
      case MmiOperation::kSub: r = saturate(a - b, w, d.saturation); break;
      // The lower half of the lanes subtracts and the upper half adds.
      case MmiOperation::kSubLowAddHigh: r = saturate(i < lanes / 2 ? a - b : a + b, w, d.saturation); break;
      case MmiOperation::kCompareGreater: r = a > b ? laneMask(w) : 0; break;
      case MmiOperation::kCompareEqual: r = laneU(o.rs, w, i) == ub ? laneMask(w) : 0; break;
      // The result is one of the two operands and always fits, so wrapping here only strips the
      // sign extension.
      case MmiOperation::kMax: r = saturate(a > b ? a : b, w, MmiSaturation::kWrap); break;
      case MmiOperation::kMin: r = saturate(a < b ? a : b, w, MmiSaturation::kWrap); break;
      // Only rt is read. The lowest value has no positive counterpart: -32768 becomes 32767 under
      // signed saturation but stays 0x8000 when wrapping.
      case MmiOperation::kAbs: r = saturate(b < 0 ? -b : b, w, d.saturation); break;
      // The amount is taken modulo the lane size, so 20 shifts a halfword by 4; this also keeps
      // the C++ shift in range.
      case MmiOperation::kShiftLeft: r = (ub << (sa % bits)) & laneMask(w); break;
      case MmiOperation::kShiftRightLogical: r = ub >> (sa % bits); break;
      case MmiOperation::kShiftRightArithmetic: r = saturate(b >> (sa % bits), w, MmiSaturation::kWrap); break;
      default: break;
    }
    setLane(o.rd, w, i, r);
  }
}

void logic(const MmiDefinition& d, Operands& o) {
  for (int i = 0; i < 2; ++i) {
    const uint64_t a = doubleword(o.rs, i), b = doubleword(o.rt, i);
    uint64_t r = 0;
    switch (d.operation) {
      case MmiOperation::kAnd: r = a & b; break;
      case MmiOperation::kOr: r = a | b; break;
      case MmiOperation::kXor: r = a ^ b; break;
      // NOR is the default case; the dispatch sends only the four logic operations here.
      default: r = ~(a | b); break;
    }
    setLane(o.rd, 8, i, r);
  }
}

// Works on words 0 and 2 only, with the amount from the low five bits of the matching rs word.
// Each result is sign-extended to a doubleword, even for the logical right shift: 0x80000000
// shifted by 0 gives 0xFFFFFFFF80000000.
void variableShift(const MmiDefinition& d, Operands& o) {
  for (int i = 0; i < 2; ++i) {
    const uint32_t v = static_cast<uint32_t>(laneU(o.rt, 4, 2 * i));
    const uint32_t n = static_cast<uint32_t>(laneU(o.rs, 4, 2 * i)) & 31u;
    uint32_t r;
    if (d.operation == MmiOperation::kShiftLeftVariable) {
      r = v << n;
    } else if (d.operation == MmiOperation::kShiftRightLogicalVariable) {
      r = v >> n;
    } else {
      r = static_cast<uint32_t>(static_cast<int32_t>(v) >> n);
    }
    setLane(o.rd, 8, i, sx32(r));
  }
}

void extend5(Operands& o) {
  for (int i = 0; i < 4; ++i) {
    const uint64_t x = laneU(o.rt, 4, i);
    // Each 5-bit field moves to the top of its own byte with three zero bits below, and bit 15
    // moves to bit 31: 0x7FFF becomes 0x00F8F8F8. The upper halfword of the source is ignored.
    const uint64_t r = ((x & 0x1F) << 3) | (((x >> 5) & 0x1F) << 11) | (((x >> 10) & 0x1F) << 19) | (((x >> 15) & 1) << 31);
    setLane(o.rd, 4, i, r);
  }
}
void pack5(Operands& o) {
  for (int i = 0; i < 4; ++i) {
    const uint64_t x = laneU(o.rt, 4, i);
    // The reverse of extend5; the low three bits of each colour byte and the low seven of the top
    // byte are dropped, so 0x80FFFFFF becomes 0xFFFF.
    const uint64_t r = ((x >> 3) & 0x1F) | (((x >> 11) & 0x1F) << 5) | (((x >> 19) & 0x1F) << 10) | (((x >> 31) & 1) << 15);
    setLane(o.rd, 4, i, r);
  }
}

void leadingSignBits(Operands& o) {
  for (int i = 0; i < 2; ++i) {
    const uint32_t x = static_cast<uint32_t>(laneU(o.rs, 4, i));
    const uint32_t sign = x >> 31;
    int n = 0;
    for (int bit = 31; bit >= 0 && ((x >> bit) & 1u) == sign; --bit) ++n;
    // The loop counts the sign bit itself, hence the minus one: 1 gives 30, while 0 and 0xFFFFFFFF
    // give 31.
    setLane(o.rd, 4, i, static_cast<uint64_t>(n - 1));
  }
  o.writeRd = false;
  o.writeRdLow = true;
}

// HI/LO lane where halfword product k (or horizontal pair j) goes: pairs
// 0, 1, 2, 3 of products go to LO words 0-1, HI words 0-1, LO words 2-3,
// HI words 2-3.
Bytes& productTarget(Operands& o, int pair) { return pair % 2 == 0 ? o.lo : o.hi; }

void multiply(const MmiDefinition& d, Operands& o) {
  const bool accumulate = d.operation == MmiOperation::kMultiplyAdd;
  const bool subtract = d.operation == MmiOperation::kMultiplySubtract;
  if (d.laneBytes == 4) {
    for (int i = 0; i < 2; ++i) {
      const uint64_t p = d.isSigned ? static_cast<uint64_t>(laneS(o.rs, 4, 2 * i) * laneS(o.rt, 4, 2 * i))
                                    : laneU(o.rs, 4, 2 * i) * laneU(o.rt, 4, 2 * i);
      // The accumulator is the low word of the HI doubleword above the low word of the LO
      // doubleword. It must be read before the lines below overwrite both.
      const uint64_t acc = (laneU(o.hi, 4, 2 * i) << 32) | laneU(o.lo, 4, 2 * i);
      const uint64_t v = accumulate ? acc + p : subtract ? acc - p : p;
      // HI and LO each take a sign-extended half while rd takes all 64 bits: 0x180000000 leaves
      // 0xFFFFFFFF80000000 in LO and 1 in HI.
      setLane(o.lo, 8, i, sx32(v));
      setLane(o.hi, 8, i, sx32(v >> 32));
      setLane(o.rd, 8, i, v);
    }
  } else {
    for (int k = 0; k < 8; ++k) {
      const uint64_t p = static_cast<uint64_t>(laneS(o.rs, 2, k) * laneS(o.rt, 2, k));
      Bytes& target = productTarget(o, k / 2);
      // For k = 5 the pair is 2, so the target is LO and the word is 2 + 1 = 3; for k = 6 it is HI
      // word 2.
      const int word = (k / 4) * 2 + k % 2;
      const uint64_t old = laneU(target, 4, word);
      setLane(target, 4, word, (accumulate ? old + p : subtract ? old - p : p) & 0xFFFFFFFFu);
    }
    // Runs after the loop so that rd gets the accumulated values, namely those of the even
    // products 0, 2, 4 and 6.
    for (int j = 0; j < 4; ++j) setLane(o.rd, 4, j, laneU(productTarget(o, j), 4, (j / 2) * 2));
  }
  o.writeHiLo = true;
}

void horizontalMultiply(const MmiDefinition& d, Operands& o) {
  const bool add = d.operation == MmiOperation::kHorizontalMultiplyAdd;
  for (int j = 0; j < 4; ++j) {
    const int64_t even = laneS(o.rs, 2, 2 * j) * laneS(o.rt, 2, 2 * j);
    const int64_t odd = laneS(o.rs, 2, 2 * j + 1) * laneS(o.rt, 2, 2 * j + 1);
    const uint64_t q = static_cast<uint64_t>(add ? odd + even : odd - even) & 0xFFFFFFFFu;
    // The word beside each result keeps the odd product, or its complement when subtracting. With
    // rs halfwords 2, 3 and rt halfwords 4, 5 the products are 8 and 15: adding stores 23 and 15,
    // subtracting stores 7 and 0xFFFFFFF0.
    const uint64_t second = static_cast<uint64_t>(add ? odd : ~odd) & 0xFFFFFFFFu;
    setLane(productTarget(o, j), 4, (j / 2) * 2, q);
    setLane(productTarget(o, j), 4, (j / 2) * 2 + 1, second);
    setLane(o.rd, 4, j, q);
  }
  o.writeHiLo = true;
}

void divide(const MmiDefinition& d, Operands& o) {
  if (d.operation == MmiOperation::kDivideByHalfword) {
    // Halfword 0 of rt divides all four words of rs.
    const int64_t divisor = laneS(o.rt, 2, 0);
    for (int i = 0; i < 4; ++i) {
      int64_t q, r;
      divideSigned(laneS(o.rs, 4, i), divisor, q, r);
      setLane(o.lo, 4, i, static_cast<uint64_t>(q) & 0xFFFFFFFFu);
      setLane(o.hi, 4, i, static_cast<uint64_t>(r) & 0xFFFFFFFFu);
    }
  } else {
    for (int i = 0; i < 2; ++i) {
      uint64_t q, r;
      if (d.isSigned) {
        int64_t sq, sr;
        divideSigned(laneS(o.rs, 4, 2 * i), laneS(o.rt, 4, 2 * i), sq, sr);
        q = static_cast<uint64_t>(sq);
        r = static_cast<uint64_t>(sr);
      } else {
        divideUnsigned(laneU(o.rs, 4, 2 * i), laneU(o.rt, 4, 2 * i), q, r);
      }
      // Words 0 and 2 are divided, and each result fills a whole doubleword, sign-extended even
      // for the unsigned form.
      setLane(o.lo, 8, i, sx32(q));
      setLane(o.hi, 8, i, sx32(r));
    }
  }
  o.writeRd = false;
  o.writeHiLo = true;
}

void saturateHiLoPairs(Operands& o) {
  for (int i = 0; i < 2; ++i) {
    // Joins HI and LO words into a signed 64-bit value and clamps it to a word: HI 0 with LO
    // 0x80000000 gives 0x7FFFFFFF. HI and LO themselves stay unchanged.
    int64_t v = static_cast<int64_t>((laneU(o.hi, 4, 2 * i) << 32) | laneU(o.lo, 4, 2 * i));
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    setLane(o.rd, 8, i, static_cast<uint64_t>(v));
  }
}

// QFSRV: bit i of rd is bit i + n of the 256-bit rs:rt.
void funnelShift(Operands& o, uint32_t n) {
  // With n = 0 the result is rt; with n = 8 byte 0 of rs arrives in byte 15. The caller keeps n
  // below 128, so the position stays within rs:rt.
  for (int i = 0; i < 128; ++i) {
    const uint32_t from = static_cast<uint32_t>(i) + n;
    int bit = 0;
    if (from < 128) {
      bit = (o.rt[from / 8] >> (from % 8)) & 1;
    } else if (from < 256) {
      bit = (o.rs[(from - 128) / 8] >> ((from - 128) % 8)) & 1;
    }
    if (bit) {
      o.rd[static_cast<size_t>(i / 8)] |= static_cast<uint8_t>(1u << (i % 8));
    } else {
      // rd starts with the old register value, so zero bits must be cleared explicitly.
      o.rd[static_cast<size_t>(i / 8)] &= static_cast<uint8_t>(~(1u << (i % 8)));
    }
  }
}

Operands operandsOf(const MmiRegisters& r) {
  Operands o;
  o.rs = bytesOf(r.rs[0], r.rs[1]);
  o.rt = bytesOf(r.rt[0], r.rt[1]);
  o.rd = bytesOf(r.rd[0], r.rd[1]);
  o.hi = bytesOf(r.hi[0], r.hi[1]);
  o.lo = bytesOf(r.lo[0], r.lo[1]);
  return o;
}

bool executeTableRow(RefState& s, const Instruction& in, const MmiDefinition& d) {
  MmiRegisters r;
  r.rs[0] = s.gpr[in.rs][0];
  r.rs[1] = s.gpr[in.rs][1];
  r.rt[0] = s.gpr[in.rt][0];
  r.rt[1] = s.gpr[in.rt][1];
  r.rd[0] = s.gpr[in.rd][0];
  r.rd[1] = s.gpr[in.rd][1];
  r.hi[0] = s.hi;
  r.hi[1] = s.hi1;
  r.lo[0] = s.lo;
  r.lo[1] = s.lo1;
  r.sa = s.sa;
  applyMmiDefinition(d, in.sa, in.imm, r);
  // What the row leaves alone keeps its value in r, so writing everything
  // back changes only what the instruction writes.
  s.hi = r.hi[0];
  s.hi1 = r.hi[1];
  s.lo = r.lo[0];
  s.lo1 = r.lo[1];
  s.sa = r.sa;
  // Register 0 must stay zero, but HI, LO and SA above are updated even when rd is 0.
  if (in.rd != 0) {
    s.gpr[in.rd][0] = r.rd[0];
    s.gpr[in.rd][1] = r.rd[1];
  }
  return true;
}

// ---- pipeline 1 -----------------------------------------------------------------------

void writeHiLo1(RefState& s, const Instruction& in, uint64_t v) {
  s.lo1 = sx32(v);
  s.hi1 = sx32(v >> 32);
  // rd receives the new LO1 in doubleword 0 only; its upper doubleword is kept.
  if (in.rd != 0) s.gpr[in.rd][0] = s.lo1;
}

bool executePipeline1(RefState& s, const Instruction& in) {
  const uint64_t rs = s.gpr[in.rs][0];
  const uint32_t rs32 = static_cast<uint32_t>(rs), rt32 = static_cast<uint32_t>(s.gpr[in.rt][0]);
  // Widened before multiplying so that no bits are lost. For 0xFFFFFFFE times 3 this gives -6, so
  // HI1 is -1, while the unsigned product below leaves 2 in HI1.
  const uint64_t sp = static_cast<uint64_t>(int64_t{static_cast<int32_t>(rs32)} * static_cast<int32_t>(rt32));
  const uint64_t up = uint64_t{rs32} * rt32;
  // Only the low words of HI1 and LO1 form the accumulator; their sign extension is cut off.
  const uint64_t acc = (static_cast<uint64_t>(static_cast<uint32_t>(s.hi1)) << 32) | static_cast<uint32_t>(s.lo1);
  switch (in.opcode) {
    case O::MULT1: writeHiLo1(s, in, sp); return true;
    case O::MULTU1: writeHiLo1(s, in, up); return true;
    case O::MADD1: writeHiLo1(s, in, acc + sp); return true;
    case O::MADDU1: writeHiLo1(s, in, acc + up); return true;
    case O::DIV1: {
      int64_t q, r;
      divideSigned(static_cast<int32_t>(rs32), static_cast<int32_t>(rt32), q, r);
      s.lo1 = static_cast<uint64_t>(q);
      s.hi1 = static_cast<uint64_t>(r);
      return true;
    }
    case O::DIVU1: {
      uint64_t q, r;
      divideUnsigned(rs32, rt32, q, r);
      s.lo1 = sx32(q);
      s.hi1 = sx32(r);
      return true;
    }
    case O::MFHI1: if (in.rd != 0) s.gpr[in.rd][0] = s.hi1; return true;
    case O::MFLO1: if (in.rd != 0) s.gpr[in.rd][0] = s.lo1; return true;
    case O::MTHI1: s.hi1 = rs; return true;
    case O::MTLO1: s.lo1 = rs; return true;
    default: return false;
  }
}

}  // namespace

// Computes on a copy of r and writes back only what the flags name. `shift` is used by the fixed
// lane shifts and `imm` by the two masked SA moves.
void applyMmiDefinition(const MmiDefinition& d, uint32_t shift, int32_t imm, MmiRegisters& r) {
  Operands o = operandsOf(r);
  const uint32_t rs32 = static_cast<uint32_t>(r.rs[0]);
  switch (d.operation) {
    case MmiOperation::kAdd:
    case MmiOperation::kSub:
    case MmiOperation::kSubLowAddHigh:
    case MmiOperation::kCompareGreater:
    case MmiOperation::kCompareEqual:
    case MmiOperation::kMax:
    case MmiOperation::kMin:
    case MmiOperation::kAbs:
    case MmiOperation::kShiftLeft:
    case MmiOperation::kShiftRightLogical:
    case MmiOperation::kShiftRightArithmetic:
      laneArithmetic(d, o, shift);
      break;
    case MmiOperation::kShiftLeftVariable:
    case MmiOperation::kShiftRightLogicalVariable:
    case MmiOperation::kShiftRightArithmeticVariable:
      variableShift(d, o);
      break;
    case MmiOperation::kAnd:
    case MmiOperation::kOr:
    case MmiOperation::kXor:
    case MmiOperation::kNor:
      logic(d, o);
      break;
    case MmiOperation::kSelect: select(d, o); break;
    case MmiOperation::kToHiLo: toHiLo(d, o); break;
    case MmiOperation::kSaturateHiLoPairs: saturateHiLoPairs(o); break;
    case MmiOperation::kExtend5: extend5(o); break;
    case MmiOperation::kPack5: pack5(o); break;
    case MmiOperation::kLeadingSignBits: leadingSignBits(o); break;
    case MmiOperation::kMultiply:
    case MmiOperation::kMultiplyAdd:
    case MmiOperation::kMultiplySubtract:
      multiply(d, o);
      break;
    case MmiOperation::kHorizontalMultiplyAdd:
    case MmiOperation::kHorizontalMultiplySubtract:
      horizontalMultiply(d, o);
      break;
    case MmiOperation::kDivide:
    case MmiOperation::kDivideByHalfword:
      divide(d, o);
      break;
    // The mask limits the shift to 0 to 127 bits, since MTSA can put any 32-bit value into SA.
    case MmiOperation::kFunnelShift: funnelShift(o, r.sa & 0x7Fu); break;
    case MmiOperation::kMoveFromSa:
      setLane(o.rd, 8, 0, r.sa);
      o.writeRd = false;
      o.writeRdLow = true;
      break;
    // The SA moves return at once: rd, HI and LO must not be written, and writeRd is still true by
    // default.
    case MmiOperation::kMoveToSa: r.sa = rs32; return;
    // SA counts bits, so the byte number is multiplied by 8: rs 5 and immediate 3 give 6, thus 48.
    case MmiOperation::kMoveToSaBytes: r.sa = ((rs32 & 0xFu) ^ (static_cast<uint32_t>(imm) & 0xFu)) * 8u; return;
    // The same in halfwords: rs 5 and immediate 1 give 4, thus 64 bits.
    case MmiOperation::kMoveToSaHalfwords: r.sa = ((rs32 & 0x7u) ^ (static_cast<uint32_t>(imm) & 0x7u)) * 16u; return;
  }
  if (o.writeHiLo) {
    r.hi[0] = doubleword(o.hi, 0);
    r.hi[1] = doubleword(o.hi, 1);
    r.lo[0] = doubleword(o.lo, 0);
    r.lo[1] = doubleword(o.lo, 1);
  }
  if (o.writeRd || o.writeRdLow) {
    r.rd[0] = doubleword(o.rd, 0);
    // PLZCW and MFSA leave doubleword 1 of rd as it was.
    if (o.writeRd) r.rd[1] = doubleword(o.rd, 1);
  }
}

// Returns false, with the state untouched, when neither the switch nor the table knows the opcode.
bool executeMmiGroup(RefState& s, const Instruction& in) {
  if (executePipeline1(s, in)) return true;
  if (const MmiDefinition* d = mmiDefinition(in.opcode)) return executeTableRow(s, in, *d);
  return false;
}

}  // namespace eeref
