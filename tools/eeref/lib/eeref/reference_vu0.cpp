// The VU0 macro rules of the reference interpreter. Operand shapes, dest
// masks and register roles are written out lane by lane; only the
// four-lane steps themselves (host operation, exponent test, slow path,
// flush) and the Q rules come from ee_vu0.h, the helpers generated code
// uses. Order and conversions are taken per lane from the scalar rules.
#include <array>

#include "ee_vu0.h"
#include "eeref/reference_machine.h"

namespace eeref {

using eegen::Instruction;
using O = eegen::Opcode;

namespace {

using Vec = std::array<uint32_t, 4>;

// Returns a copy, so operands taken through here keep their old values even when the destination
// is the same register.
Vec lanes(const uint32_t (&r)[4]) { return {r[0], r[1], r[2], r[3]}; }

// Moves raw bits, not numbers: the casts convert nothing, and _mm_setr_epi32 puts v[0], the x
// lane, in the lowest host lane. fromHost is the exact inverse.
__m128 toHost(const Vec& v) {
  return _mm_castsi128_ps(_mm_setr_epi32(static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                                         static_cast<int>(v[3])));
}

// _mm_store_si128 needs a 16-byte aligned target, hence the alignas.
Vec fromHost(__m128 h) {
  alignas(16) uint32_t w[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(w), _mm_castps_si128(h));
  return {w[0], w[1], w[2], w[3]};
}

Vec splat(uint32_t w) { return {w, w, w, w}; }

// Dest bit 3 is x, bit 0 is w.
bool laneSelected(unsigned dest, int lane) { return ((dest >> (3 - lane)) & 1u) != 0; }

// Lanes outside the mask keep their old bits. With dest = 10 (binary 1010), lanes 0 and 2 are
// written, that is x and z.
void writeMasked(uint32_t (&target)[4], unsigned dest, const Vec& v) {
  for (int i = 0; i < 4; ++i) {
    if (laneSelected(dest, i)) target[i] = v[i];
  }
}

// kMulAdd and kMulSub also read the accumulator. kNone marks an opcode outside the table of
// formOf, which executeVu0 then handles in its own switch.
enum class Kind { kAdd, kSub, kMul, kMulAdd, kMulSub, kMax, kMin, kNone };
// Where the second operand comes from: ft lane by lane, one lane of ft repeated four times, or Q
// repeated four times.
enum class Second { kFt, kBroadcast, kQ };

struct Form {
  Kind kind = Kind::kNone;
  Second second = Second::kFt;
  bool toAcc = false;
};

// Splits an arithmetic opcode into operation, second operand and target, so that one path in
// executeVu0 serves them all. An opcode missing here yields kNone. The outer product opcodes are
// left out because they reorder their lanes first.
Form formOf(O op) {
  switch (op) {
    case O::VADD: return {Kind::kAdd, Second::kFt, false};
    case O::VADDbc: return {Kind::kAdd, Second::kBroadcast, false};
    case O::VADDq: return {Kind::kAdd, Second::kQ, false};
    case O::VSUB: return {Kind::kSub, Second::kFt, false};
    case O::VSUBbc: return {Kind::kSub, Second::kBroadcast, false};
    case O::VSUBq: return {Kind::kSub, Second::kQ, false};
    case O::VMUL: return {Kind::kMul, Second::kFt, false};
    case O::VMULbc: return {Kind::kMul, Second::kBroadcast, false};
    case O::VMULq: return {Kind::kMul, Second::kQ, false};
    case O::VMADD: return {Kind::kMulAdd, Second::kFt, false};
    case O::VMADDbc: return {Kind::kMulAdd, Second::kBroadcast, false};
    case O::VMADDq: return {Kind::kMulAdd, Second::kQ, false};
    case O::VMSUB: return {Kind::kMulSub, Second::kFt, false};
    case O::VMSUBbc: return {Kind::kMulSub, Second::kBroadcast, false};
    case O::VMSUBq: return {Kind::kMulSub, Second::kQ, false};
    case O::VMAX: return {Kind::kMax, Second::kFt, false};
    case O::VMAXbc: return {Kind::kMax, Second::kBroadcast, false};
    case O::VMINI: return {Kind::kMin, Second::kFt, false};
    case O::VMINIbc: return {Kind::kMin, Second::kBroadcast, false};
    case O::VADDA: return {Kind::kAdd, Second::kFt, true};
    case O::VADDAbc: return {Kind::kAdd, Second::kBroadcast, true};
    case O::VADDAq: return {Kind::kAdd, Second::kQ, true};
    case O::VSUBA: return {Kind::kSub, Second::kFt, true};
    case O::VSUBAbc: return {Kind::kSub, Second::kBroadcast, true};
    case O::VSUBAq: return {Kind::kSub, Second::kQ, true};
    case O::VMULA: return {Kind::kMul, Second::kFt, true};
    case O::VMULAbc: return {Kind::kMul, Second::kBroadcast, true};
    case O::VMULAq: return {Kind::kMul, Second::kQ, true};
    case O::VMADDA: return {Kind::kMulAdd, Second::kFt, true};
    case O::VMADDAbc: return {Kind::kMulAdd, Second::kBroadcast, true};
    case O::VMADDAq: return {Kind::kMulAdd, Second::kQ, true};
    case O::VMSUBA: return {Kind::kMulSub, Second::kFt, true};
    case O::VMSUBAbc: return {Kind::kMulSub, Second::kBroadcast, true};
    case O::VMSUBAq: return {Kind::kMulSub, Second::kQ, true};
    default: return {};
  }
}

Vec add(const Vec& a, const Vec& b) { return fromHost(vu0Add(toHost(a), toHost(b))); }
Vec sub(const Vec& a, const Vec& b) { return fromHost(vu0Sub(toHost(a), toHost(b))); }
Vec mul(const Vec& a, const Vec& b) { return fromHost(vu0Mul(toHost(a), toHost(b))); }

template <typename F>
Vec perLane(const Vec& a, const Vec& b, F f) {
  Vec r{};
  for (int i = 0; i < 4; ++i) r[i] = f(a[i], b[i]);
  return r;
}

// The multiply-accumulate kinds run two complete steps: the product goes through vu0Mul and back
// to bits before it meets acc, so nothing is fused. kMulSub is acc - a * b, not a * b - acc.
Vec compute(Kind kind, const Vec& acc, const Vec& a, const Vec& b) {
  switch (kind) {
    case Kind::kAdd: return add(a, b);
    case Kind::kSub: return sub(a, b);
    case Kind::kMul: return mul(a, b);
    case Kind::kMulAdd: return add(acc, mul(a, b));
    case Kind::kMulSub: return sub(acc, mul(a, b));
    case Kind::kMax:
      // Maximum and minimum go lane by lane through the scalar FPU helpers, not through a
      // four-lane host operation.
      return perLane(a, b, [](uint32_t x, uint32_t y) {
        return ps2FloatBits(fpuMax(ps2FloatFromBits(x), ps2FloatFromBits(y)));
      });
    case Kind::kMin:
      return perLane(a, b, [](uint32_t x, uint32_t y) {
        return ps2FloatBits(fpuMin(ps2FloatFromBits(x), ps2FloatFromBits(y)));
      });
    case Kind::kNone: break;
  }
  // Reached for kNone only, which executeVu0 filters out before calling.
  return a;
}

float laneFloat(const uint32_t (&r)[4], unsigned lane) { return ps2FloatFromBits(r[lane & 3]); }

// The number of fraction bits in the fixed-point side of the conversion; the default covers VFTOI0
// and VITOF0.
int ftoiShift(O op) {
  switch (op) {
    case O::VFTOI4: case O::VITOF4: return 4;
    case O::VFTOI12: case O::VITOF12: return 12;
    case O::VFTOI15: case O::VITOF15: return 15;
    default: return 0;
  }
}

// Control register numbers, compared with the fs field of CFC2 and CTC2.
constexpr unsigned kControlQ = 22;
constexpr unsigned kControlFbrst = 28;
constexpr unsigned kControlVpuStat = 29;

}  // namespace

// Gives true once the instruction is done and nullopt for an opcode or control register it has no
// rule for; in that case no state has changed. fs, ft and acc are copied before any write, so an
// instruction may name one register as both source and target.
std::optional<bool> ReferenceMachine::executeVu0(const Instruction& in) {
  RefVu0State& v = s_.vu0;
  const Vec fs = lanes(v.vf[in.fs()]);
  const Vec ft = lanes(v.vf[in.ft()]);
  const Vec acc = lanes(v.acc);
  // Writes of VF0 are dropped.
  auto writeVf = [&](unsigned n, const Vec& value) {
    if ((n & 31) != 0) writeMasked(v.vf[n & 31], in.dest, value);
  };

  if (const Form form = formOf(in.opcode); form.kind != Kind::kNone) {
    Vec b = ft;
    if (form.second == Second::kBroadcast) b = splat(ft[in.bc & 3]);
    if (form.second == Second::kQ) b = splat(v.q);
    const Vec r = compute(form.kind, acc, fs, b);
    if (form.toAcc) {
      writeMasked(v.acc, in.dest, r);
    } else {
      writeVf(in.fd(), r);
    }
    return true;
  }

  switch (in.opcode) {
    // The two halves of a cross product: lane x multiplies fs.y by ft.z, y takes fs.z * ft.x and z
    // takes fs.x * ft.y. VOPMULA puts these products in ACC; VOPMSUB with the two sources swapped
    // then subtracts the opposite ones. Lane w is paired with w and counts only if dest selects
    // it.
    case O::VOPMULA:
    case O::VOPMSUB: {
      const Vec a{fs[1], fs[2], fs[0], fs[3]};
      const Vec b{ft[2], ft[0], ft[1], ft[3]};
      if (in.opcode == O::VOPMULA) {
        writeMasked(v.acc, in.dest, mul(a, b));
      } else {
        writeVf(in.fd(), sub(acc, mul(a, b)));
      }
      return true;
    }
    case O::VMOVE: writeVf(in.ft(), fs); return true;
    // Rotates by one lane: x receives y, y receives z, z receives w and w receives x.
    case O::VMR32: writeVf(in.ft(), Vec{fs[1], fs[2], fs[3], fs[0]}); return true;
    // Clears the sign bit of the raw word, with no float operation that could alter the other
    // bits.
    case O::VABS:
      writeVf(in.ft(), Vec{fs[0] & 0x7FFFFFFFu, fs[1] & 0x7FFFFFFFu, fs[2] & 0x7FFFFFFFu, fs[3] & 0x7FFFFFFFu});
      return true;
    case O::VFTOI0: case O::VFTOI4: case O::VFTOI12: case O::VFTOI15: {
      Vec r{};
      for (int i = 0; i < 4; ++i) r[i] = static_cast<uint32_t>(vu0FtoiLane(fs[i], ftoiShift(in.opcode)));
      writeVf(in.ft(), r);
      return true;
    }
    case O::VITOF0: case O::VITOF4: case O::VITOF12: case O::VITOF15: {
      // For VITOF4 the scale is 1/16, so the integer 24 becomes 1.5. The scale is a power of two,
      // so only the integer to float conversion can round.
      const float scale = 1.0f / static_cast<float>(1u << ftoiShift(in.opcode));
      Vec r{};
      for (int i = 0; i < 4; ++i) r[i] = ps2FloatBits(static_cast<float>(static_cast<int32_t>(fs[i])) * scale);
      writeVf(in.ft(), r);
      return true;
    }
    case O::VDIV:
      // Q is written at once, which leaves VWAITQ nothing to wait for. The operands are single
      // lanes picked by fsf and ftf; dest plays no part.
      v.q = ps2FloatBits(vu0Div(laneFloat(v.vf[in.fs()], in.fsf), laneFloat(v.vf[in.ft()], in.ftf)));
      return true;
    case O::VSQRT: v.q = ps2FloatBits(vu0Sqrt(laneFloat(v.vf[in.ft()], in.ftf))); return true;
    case O::VRSQRT:
      v.q = ps2FloatBits(vu0Rsqrt(laneFloat(v.vf[in.fs()], in.fsf), laneFloat(v.vf[in.ft()], in.ftf)));
      return true;
    case O::VWAITQ: case O::VNOP: return true;
    case O::QMFC2:
      // Register 0 must not change, so the move is dropped. Lane x lands in bits 0-31 of the low
      // doubleword and lane w in bits 32-63 of the high one.
      if (in.rt != 0) {
        const uint32_t(&r)[4] = v.vf[in.fs()];
        s_.gpr[in.rt][0] = (uint64_t{r[1]} << 32) | r[0];
        s_.gpr[in.rt][1] = (uint64_t{r[3]} << 32) | r[2];
      }
      return true;
    case O::QMTC2:
      if (in.fs() != 0) {
        // Register 0 reads as zero here whatever its storage holds. All four lanes are replaced,
        // without a dest mask.
        const uint64_t lo = in.rt ? s_.gpr[in.rt][0] : 0, hi = in.rt ? s_.gpr[in.rt][1] : 0;
        uint32_t(&r)[4] = v.vf[in.fs()];
        r[0] = static_cast<uint32_t>(lo);
        r[1] = static_cast<uint32_t>(lo >> 32);
        r[2] = static_cast<uint32_t>(hi);
        r[3] = static_cast<uint32_t>(hi >> 32);
      }
      return true;
    case O::CFC2:
      if (in.fs() == kControlVpuStat) {
        setReg32(in.rt, v.vpuStat);
      } else if (in.fs() == kControlFbrst) {
        setReg32(in.rt, v.fbrst);
      } else if (in.fs() == kControlQ) {
        setReg32(in.rt, v.q);
      } else {
        return std::nullopt;
      }
      return true;
    case O::CTC2:
      // A write to this register is accepted and ignored, while any number other than Q is
      // reported as having no rule.
      if (in.fs() == kControlVpuStat) return true;
      if (in.fs() != kControlQ) return std::nullopt;
      v.q = static_cast<uint32_t>(reg(in.rt));
      return true;
    default:
      return std::nullopt;
  }
}

}  // namespace eeref
