/*
 * Executes one upper instruction word: vuUpperOp picks the operation from the opcode bits, and the
 * handler reads its operands from unit.state and writes the result back at once, while flags go to
 * the queue of the timing model. Arithmetic computes each selected lane twice, in float for the
 * value and in double to judge zero, sign, overflow and underflow, and vuClassifyResult joins the
 * two. Maximum, minimum, the conversions and the absolute value leave through vuMaskedCopy and
 * queue no flags; the clip test queues only its judgement. Results aimed at VF register 0 are
 * dropped.
 */
#include <cmath>
#include <cstring>

#include "vu_float.h"
#include "vu_ops.h"
#include "vu_pipeline.h"
#include "vu_unit.h"

namespace {

enum class UpperKind : uint8_t { Add, Sub, Mul, Madd, Msub, Max, Mini, Opmsub, Opmula };
enum class OperandForm : uint8_t { Broadcast, Q, I, Full };

struct UpperForm {
  UpperKind kind;
  OperandForm form;
};

// First-table opcodes 0-47; the accumulator table uses the same rows at the
// same indices except 46 (OPMULA for OPMSUB).
constexpr UpperForm kFirstTable[48] = {
    {UpperKind::Add, OperandForm::Broadcast},  {UpperKind::Add, OperandForm::Broadcast},
    {UpperKind::Add, OperandForm::Broadcast},  {UpperKind::Add, OperandForm::Broadcast},
    {UpperKind::Sub, OperandForm::Broadcast},  {UpperKind::Sub, OperandForm::Broadcast},
    {UpperKind::Sub, OperandForm::Broadcast},  {UpperKind::Sub, OperandForm::Broadcast},
    {UpperKind::Madd, OperandForm::Broadcast}, {UpperKind::Madd, OperandForm::Broadcast},
    {UpperKind::Madd, OperandForm::Broadcast}, {UpperKind::Madd, OperandForm::Broadcast},
    {UpperKind::Msub, OperandForm::Broadcast}, {UpperKind::Msub, OperandForm::Broadcast},
    {UpperKind::Msub, OperandForm::Broadcast}, {UpperKind::Msub, OperandForm::Broadcast},
    {UpperKind::Max, OperandForm::Broadcast},  {UpperKind::Max, OperandForm::Broadcast},
    {UpperKind::Max, OperandForm::Broadcast},  {UpperKind::Max, OperandForm::Broadcast},
    {UpperKind::Mini, OperandForm::Broadcast}, {UpperKind::Mini, OperandForm::Broadcast},
    {UpperKind::Mini, OperandForm::Broadcast}, {UpperKind::Mini, OperandForm::Broadcast},
    {UpperKind::Mul, OperandForm::Broadcast},  {UpperKind::Mul, OperandForm::Broadcast},
    {UpperKind::Mul, OperandForm::Broadcast},  {UpperKind::Mul, OperandForm::Broadcast},
    {UpperKind::Mul, OperandForm::Q},          {UpperKind::Max, OperandForm::I},
    {UpperKind::Mul, OperandForm::I},          {UpperKind::Mini, OperandForm::I},
    {UpperKind::Add, OperandForm::Q},          {UpperKind::Madd, OperandForm::Q},
    {UpperKind::Add, OperandForm::I},          {UpperKind::Madd, OperandForm::I},
    {UpperKind::Sub, OperandForm::Q},          {UpperKind::Msub, OperandForm::Q},
    {UpperKind::Sub, OperandForm::I},          {UpperKind::Msub, OperandForm::I},
    {UpperKind::Add, OperandForm::Full},       {UpperKind::Madd, OperandForm::Full},
    {UpperKind::Mul, OperandForm::Full},       {UpperKind::Max, OperandForm::Full},
    {UpperKind::Sub, OperandForm::Full},       {UpperKind::Msub, OperandForm::Full},
    {UpperKind::Opmsub, OperandForm::Full},    {UpperKind::Mini, OperandForm::Full},
};

// Indices run up to 31 * 4 + 3 = 127, so this test also keeps lookups inside the 48 rows of
// kFirstTable. The rows it leaves out below 48 are the Max and Mini ones, whose accumulator slots
// hold conversions, ABS, CLIP or nothing, and 46, which vuUpperOp handles first.
bool isAccumulatorArithmetic(uint32_t index) {
  return index <= 15 || (index >= 24 && index <= 28) || index == 30 || (index >= 32 && index <= 42) ||
         index == 44 || index == 45;
}

// Sign-magnitude order, so that +0 is larger than -0.
int32_t orderKey(float value) {
  // Negative patterns are inverted so that a larger magnitude gives a smaller key: -0 becomes -1,
  // just below +0 at 0, and -2.0 sorts below -1.0.
  const int32_t k = static_cast<int32_t>(vuBits(value));
  return k < 0 ? ~(k & 0x7FFFFFFF) : k;
}

// Flags of the bare product in a multiply-add, in the status nibble layout (Z = 1, S = 2, U = 4, O
// = 8). A tiny negative product gives 4 + 1 + 2 = 7.
uint8_t productNibble(double product) {
  uint8_t n = 0;
  const double magnitude = std::fabs(product);
  if (magnitude > kVuMaxFinite) n |= 8;
  else if (magnitude != 0.0 && magnitude < kVuMinNormal) n |= 4 | 1;
  else if (magnitude == 0.0) n |= 1;
  if (std::signbit(product)) n |= 2;
  return n;
}

// Shared body of the table-driven operations. The operands are copied and clamped before a result
// is written, so fd may equal fs or ft. With toAcc set the result goes to the accumulator and fd
// is unused; Max and Mini ignore toAcc, and the accumulator path never passes them.
void arithmetic(VuUnit& unit, uint32_t word, UpperForm form, bool toAcc) {
  Vu1State& s = unit.state;
  const uint8_t dest = (word >> 21) & 15;
  const uint32_t ft = (word >> 16) & 31;
  const uint32_t fs = (word >> 11) & 31;
  const uint32_t fd = (word >> 6) & 31;
  // These bits are also the low opcode bits, which is why broadcast rows come in fours: opcode 6
  // is Sub with bc = 2, so b is ft.z in every lane.
  const uint32_t bc = word & 3;

  float a[4], b[4], acc[4];
  for (int lane = 0; lane < 4; ++lane) {
    a[lane] = vuClampFloat(s.vf[fs][lane]);
    acc[lane] = vuClampFloat(s.acc[lane]);
    switch (form.form) {
      case OperandForm::Broadcast: b[lane] = vuClampFloat(s.vf[ft][bc]); break;
      case OperandForm::Q: b[lane] = vuClampFloat(s.Q); break;
      case OperandForm::I: b[lane] = vuClampFloat(s.I); break;
      case OperandForm::Full: b[lane] = vuClampFloat(s.vf[ft][lane]); break;
    }
  }
  if (form.kind == UpperKind::Opmsub || form.kind == UpperKind::Opmula) {
    // x uses fs.y and ft.z, y uses fs.z and ft.x, z uses fs.x and ft.y.
    const float fa[4] = {a[1], a[2], a[0], 0.0f};
    const float fb[4] = {b[2], b[0], b[1], 0.0f};
    // The swizzle goes through temporaries because each lane reads a lane that another one
    // replaces.
    std::memcpy(a, fa, sizeof a);
    std::memcpy(b, fb, sizeof b);
  }

  if (form.kind == UpperKind::Max || form.kind == UpperKind::Mini) {
    uint32_t out[4] = {};
    for (int lane = 0; lane < 4; ++lane) {
      // Equal keys mean equal bits, so the choice on a tie does not matter.
      const bool aLarger = orderKey(a[lane]) > orderKey(b[lane]);
      const bool takeA = form.kind == UpperKind::Max ? aLarger : !aLarger;
      out[lane] = vuBits(takeA ? a[lane] : b[lane]);
    }
    // Returning here skips the flag queue, so Max and Mini leave MAC and status untouched.
    vuMaskedCopy(unit, fd, out, dest);
    return;
  }

  float single[4] = {};
  // The double result keeps a range that float loses: 2^127 + 2^127 is 2^128 here, while the float
  // sum cannot hold it and no longer shows by how much it overflowed.
  double exact[4] = {};
  uint8_t extraSticky = 0;
  for (int lane = 0; lane < 4; ++lane) {
    if (!(dest & vuLaneBit(lane))) continue;
    const double da = a[lane], db = b[lane], dacc = acc[lane];
    switch (form.kind) {
      case UpperKind::Add:
        single[lane] = a[lane] + b[lane];
        exact[lane] = da + db;
        break;
      case UpperKind::Sub:
        single[lane] = a[lane] - b[lane];
        exact[lane] = da - db;
        break;
      case UpperKind::Mul:
        single[lane] = a[lane] * b[lane];
        exact[lane] = da * db;
        break;
      case UpperKind::Madd:
        // The fused form rounds once, after the addition; a separate float product would be
        // rounded first and could change the last bits.
        single[lane] = std::fma(a[lane], b[lane], acc[lane]);
        exact[lane] = dacc + da * db;  // the product of two floats is exact in double
        // The product's flags are gathered over all selected lanes and passed on apart from the
        // lane nibbles, so a product that overflows is recorded even if the sum is back in range.
        extraSticky |= productNibble(da * db);
        break;
      case UpperKind::Msub:
      case UpperKind::Opmsub:
        single[lane] = std::fma(-a[lane], b[lane], acc[lane]);
        exact[lane] = dacc - da * db;
        extraSticky |= productNibble(da * db);
        break;
      case UpperKind::Opmula:
        single[lane] = a[lane] * b[lane];
        exact[lane] = da * db;
        break;
      default:
        break;
    }
  }
  if (form.kind == UpperKind::Opmsub || form.kind == UpperKind::Opmula) {
    // The outer product has no w term. If dest selects w, it receives +0 and the Z flag, whatever
    // the accumulator's w holds.
    single[3] = 0.0f;
    exact[3] = 0.0;
  }
  if (toAcc) vuWriteAccResult(unit, single, exact, dest, extraSticky);
  else vuWriteUpperResult(unit, fd, single, exact, dest, extraSticky);
}

// Reads the lane's bits as a signed integer, so they are not clamped as a float. The scale is a
// power of two: raw 24 at 1/16 gives 1.5. The destination is ft here, not fd.
void intToFloat(VuUnit& unit, uint32_t word, float scale) {
  const uint8_t dest = (word >> 21) & 15;
  const uint32_t ft = (word >> 16) & 31;
  const uint32_t fs = (word >> 11) & 31;
  uint32_t out[4];
  for (int lane = 0; lane < 4; ++lane) {
    const int32_t raw = static_cast<int32_t>(vuBits(unit.state.vf[fs][lane]));
    out[lane] = vuBits(static_cast<float>(raw) * scale);
  }
  vuMaskedCopy(unit, ft, out, dest);
}

void floatToInt(VuUnit& unit, uint32_t word, double scale) {
  const uint8_t dest = (word >> 21) & 15;
  const uint32_t ft = (word >> 16) & 31;
  const uint32_t fs = (word >> 11) & 31;
  uint32_t out[4];
  for (int lane = 0; lane < 4; ++lane) {
    const double v = static_cast<double>(vuClampFloat(unit.state.vf[fs][lane])) * scale;
    int32_t i;
    // Saturate before the cast, since converting an out-of-range double to int32_t is undefined in
    // C++. For example, 65536.0 * 32768 is 2^31 and becomes 0x7FFFFFFF.
    if (v >= 2147483648.0) i = 0x7FFFFFFF;
    else if (v <= -2147483648.0) i = static_cast<int32_t>(0x80000000u);
    else i = static_cast<int32_t>(v);  // truncates toward zero
    out[lane] = static_cast<uint32_t>(i);
  }
  vuMaskedCopy(unit, ft, out, dest);
}

void absolute(VuUnit& unit, uint32_t word) {
  const uint8_t dest = (word >> 21) & 15;
  const uint32_t ft = (word >> 16) & 31;
  const uint32_t fs = (word >> 11) & 31;
  uint32_t out[4];
  for (int lane = 0; lane < 4; ++lane) out[lane] = vuBits(vuClampFloat(unit.state.vf[fs][lane])) & 0x7FFFFFFFu;
  vuMaskedCopy(unit, ft, out, dest);
}

void clipJudgement(VuUnit& unit, uint32_t word) {
  const uint32_t ft = (word >> 16) & 31;
  const uint32_t fs = (word >> 11) & 31;
  const uint32_t wBits = vuBits(unit.state.vf[ft][3]);
  // With a zero exponent in w the limit is the largest denormal pattern, so zeros and denormals in
  // fs count as inside and any normal value as outside. The sign of w is ignored.
  const uint32_t limit = (wBits & 0x7F800000u) == 0 ? 0x7FFFFFu : (wBits & 0x7FFFFFFFu);
  uint32_t judgement = 0;
  for (int lane = 0; lane < 3; ++lane) {
    const uint32_t v = vuBits(unit.state.vf[fs][lane]);
    // With the sign removed, integer order equals magnitude order. A value equal to the limit is
    // inside.
    if ((v & 0x7FFFFFFFu) <= limit) continue;
    // Two bits per lane, positive then negative: with w = 1.0, x = -2.0 sets 2 and y = 3.0 sets 4,
    // giving 6.
    judgement |= (v & 0x80000000u) ? (2u << (2 * lane)) : (1u << (2 * lane));
  }
  vuQueueClip(unit, judgement);
}

}  // namespace

// Returns the lane's status nibble and sets fixed to the value to store. Zero is tested first
// because it is also below kVuMinNormal, but must not report underflow. Overflow stores the
// largest finite value and underflow a zero, both keeping the sign; otherwise single passes
// unchanged.
uint8_t vuClassifyResult(double exact, float single, float& fixed) {
  const bool negative = std::signbit(exact);
  const uint8_t sign = negative ? 2 : 0;
  const double magnitude = std::fabs(exact);
  if (magnitude == 0.0) {
    fixed = negative ? -0.0f : 0.0f;
    return 1 | sign;
  }
  if (magnitude > kVuMaxFinite) {
    fixed = vuFloat((negative ? 0x80000000u : 0u) | kVuMaxFiniteBits);
    return 8 | sign;
  }
  if (magnitude < kVuMinNormal) {
    fixed = negative ? -0.0f : 0.0f;
    return 4 | 1 | sign;
  }
  fixed = single;
  return sign;
}

void vuWriteUpperResult(VuUnit& unit, uint32_t reg, const float lanes[4], const double exact[4], uint8_t mask,
                        uint8_t extraSticky) {
  uint8_t nibbles[4] = {};
  for (int lane = 0; lane < 4; ++lane) {
    if (!(mask & vuLaneBit(lane))) continue;
    float fixed;
    nibbles[lane] = vuClassifyResult(exact[lane], lanes[lane], fixed);
    // Register 0 keeps its constant, but its lanes are still classified, so the flags are queued
    // as for any other target.
    if (reg != 0) unit.state.vf[reg][lane] = fixed;
  }
  vuQueueMacStatus(unit, nibbles, mask, extraSticky);
}

// Accumulator counterpart of vuWriteUpperResult; there is no constant register to spare, so each
// selected lane is stored. Unselected lanes keep their value and a nibble of 0.
void vuWriteAccResult(VuUnit& unit, const float lanes[4], const double exact[4], uint8_t mask, uint8_t extraSticky) {
  uint8_t nibbles[4] = {};
  for (int lane = 0; lane < 4; ++lane) {
    if (!(mask & vuLaneBit(lane))) continue;
    float fixed;
    nibbles[lane] = vuClassifyResult(exact[lane], lanes[lane], fixed);
    unit.state.acc[lane] = fixed;
  }
  vuQueueMacStatus(unit, nibbles, mask, extraSticky);
}

void vuMaskedCopy(VuUnit& unit, uint32_t reg, const uint32_t lanes[4], uint8_t mask) {
  if (reg == 0) return;
  for (int lane = 0; lane < 4; ++lane) {
    // Copies bits rather than assigning floats, because a lane may hold an integer from floatToInt
    // whose pattern must survive.
    if (mask & vuLaneBit(lane)) std::memcpy(&unit.state.vf[reg][lane], &lanes[lane], 4);
  }
}

void vuUpperOp(VuUnit& unit, uint32_t word) {
  const uint32_t opcode = word & 63;
  if (opcode < 48) {
    arithmetic(unit, word, kFirstTable[opcode], false);
    return;
  }
  if (opcode < 60) return;  // illegal; the loop reports it before execution
  // Opcodes 60 to 63 extend into bits 6 to 10: field 7 with low bits 3 gives 7 * 4 + 3 = 31, the
  // clip test.
  const uint32_t index = ((word >> 6) & 31) * 4 + (word & 3);
  if (index == 46) {
    arithmetic(unit, word, UpperForm{UpperKind::Opmula, OperandForm::Full}, true);
    return;
  }
  if (isAccumulatorArithmetic(index)) {
    arithmetic(unit, word, kFirstTable[index], true);
    return;
  }
  switch (index) {
    // The conversions use 0, 4, 12 and 15 fraction bits; 20 to 23 multiply by the inverse scales
    // of 16 to 19.
    case 16: intToFloat(unit, word, 1.0f); break;
    case 17: intToFloat(unit, word, 1.0f / 16.0f); break;
    case 18: intToFloat(unit, word, 1.0f / 4096.0f); break;
    case 19: intToFloat(unit, word, 1.0f / 32768.0f); break;
    case 20: floatToInt(unit, word, 1.0); break;
    case 21: floatToInt(unit, word, 16.0); break;
    case 22: floatToInt(unit, word, 4096.0); break;
    case 23: floatToInt(unit, word, 32768.0); break;
    case 29: absolute(unit, word); break;
    case 31: clipJudgement(unit, word); break;
    default: break;  // NOP, or illegal (reported by the loop)
  }
}
