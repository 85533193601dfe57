// Every FPU and VU0 guest function of fpu_vu0_ops.S (each instruction form,
// every dest mask) from states drawn out of the special values: signed
// zeros, denormal patterns, ordinary values, exponents 254 and 255 and the
// largest pattern. Generated code must leave exactly the state the
// reference interpreter leaves, in both rounding modes.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "coprocessor_harness.h"

namespace fpu_vu0_test {
namespace {

using O = eegen::Opcode;

constexpr uint32_t kSpecials[] = {
    // zeros and denormal patterns
    0x00000000, 0x80000000, 0x00000001, 0x80000001, 0x00400000, 0x007FFFFF, 0x807FFFFF,
    // ordinary values, the smallest normals among them
    0x3F800000, 0xBF800000, 0x40000000, 0x3FC00000, 0x40490FDB, 0xC0800000, 0x00800000, 0x80800000, 0x00C00000,
    0x0DA24260, 0x7149F2CA, 0x4F000000, 0xCF000000, 0x3F800001, 0x33800000, 0x3F800800, 0xBF801000,
    // exponent 254
    0x7F000000, 0x7F7FFFFF, 0xFF7FFFFF, 0x7F400000,
    // exponent 255, to 0x7FFFFFFF
    0x7F800000, 0xFF800000, 0x7F800001, 0x7FC00000, 0xFFC00001, 0x7FFFFFFF, 0xFFFFFFFF,
    // integers for the conversions
    0x00000002, 0x00003039, 0xFFFFFFFE, 0x7FFFFF80,
};

class StateSource {
 public:
  explicit StateSource(uint32_t seed) : random_(seed) {}

  uint32_t word() {
    const uint32_t pick = random_() % 16;
    if (pick < 11) return kSpecials[random_() % std::size(kSpecials)];
    if (pick < 14) {
      // An ordinary value with any exponent 1..254.
      const uint32_t e = 1 + random_() % 254;
      return (random_() & 0x80000000u) | (e << 23) | (random_() & 0x7FFFFFu);
    }
    return static_cast<uint32_t>(random_());
  }

  CopState state() {
    CopState s;
    for (int n = 1; n < 32; ++n) {
      s.gpr[n][0] = (uint64_t{word()} << 32) | word();
      s.gpr[n][1] = (uint64_t{word()} << 32) | word();
      for (int i = 0; i < 4; ++i) s.vf[n][i] = word();
    }
    for (uint32_t& f : s.fpr) f = word();
    for (uint32_t& a : s.vuAcc) a = word();
    s.fpuAcc = word();
    s.q = word();
    // Mostly the bits the FPU keeps (C, the divide flag), sometimes any word.
    constexpr uint32_t kFcr31[] = {0x00000000, 0x00100000, 0x00800000, 0x00900000};
    s.fcr31 = (random_() % 4 == 0) ? static_cast<uint32_t>(random_()) : kFcr31[random_() % 4];
    s.vpuStat = static_cast<uint32_t>(random_());
    s.fbrst = static_cast<uint32_t>(random_());
    return s;
  }

 private:
  std::mt19937 random_;
};

void fuzz(CopHarness& h, const std::vector<GuestFunction>& functions, int trials) {
  ASSERT_FALSE(functions.empty());
  StateSource source(0x5EED1234u);
  for (const bool towardZero : {true, false}) {
    RoundingScope mode(towardZero);
    for (const GuestFunction& f : functions) {
      int failures = 0;
      for (int t = 0; t < trials && failures < 3; ++t) {
        const CopState in = source.state();
        const std::string diff = differences(h.runGenerated(f.address, in), h.runReference(f.address, in));
        if (!diff.empty()) {
          ++failures;
          ADD_FAILURE() << f.name << (towardZero ? " toward zero" : " to nearest") << ", trial " << t
                        << " (generated / reference):\n"
                        << diff;
        }
      }
    }
  }
}

TEST(SpecialValueFuzz, FpuAgreesWithTheReference) {
  CopHarness h;
  fuzz(h, h.functions("fpu_"), 150);
}

TEST(SpecialValueFuzz, Vu0AgreesWithTheReferenceUnderEveryDestMask) {
  CopHarness h;
  fuzz(h, h.functions("vu_"), 40);
}

// The functions really cover every translated form under all 15 masks, so
// that the fuzz above cannot pass by missing one.
TEST(SpecialValueFuzz, GuestFunctionsCoverEveryFormAndMask) {
  CopHarness h;
  std::set<O> fpu;
  for (const GuestFunction& f : h.functions("fpu_")) fpu.insert(f.first.opcode);
  for (O op : {O::ADD_S, O::SUB_S, O::MUL_S, O::DIV_S, O::SQRT_S, O::RSQRT_S, O::ADDA_S, O::SUBA_S, O::MULA_S,
               O::MADD_S, O::MSUB_S, O::MADDA_S, O::MSUBA_S, O::ABS_S, O::MOV_S, O::NEG_S, O::MAX_S, O::MIN_S,
               O::CVT_W_S, O::CVT_S_W, O::C_F_S, O::C_EQ_S, O::C_LT_S, O::C_LE_S, O::MTC1, O::MFC1, O::CFC1, O::CTC1,
               O::BC1T, O::BC1F, O::BC1TL, O::BC1FL}) {
    EXPECT_TRUE(fpu.count(op)) << eegen::opcodeName(op);
  }
  std::map<O, std::set<unsigned>> masks;
  std::map<O, std::set<unsigned>> lanes;
  for (const GuestFunction& f : h.functions("vu_")) {
    masks[f.first.opcode].insert(f.first.dest);
    if (f.first.has(eegen::kFlagBroadcast)) lanes[f.first.opcode].insert(f.first.bc);
  }
  for (O op : {O::VADD, O::VADDbc, O::VADDq, O::VSUB, O::VSUBbc, O::VSUBq, O::VMUL, O::VMULbc, O::VMULq, O::VMADD,
               O::VMADDbc, O::VMADDq, O::VMSUB, O::VMSUBbc, O::VMSUBq, O::VMAX, O::VMAXbc, O::VMINI, O::VMINIbc,
               O::VADDA, O::VADDAbc, O::VADDAq, O::VSUBA, O::VSUBAbc, O::VSUBAq, O::VMULA, O::VMULAbc, O::VMULAq,
               O::VMADDA, O::VMADDAbc, O::VMADDAq, O::VMSUBA, O::VMSUBAbc, O::VMSUBAq, O::VMOVE, O::VMR32, O::VABS,
               O::VFTOI0, O::VFTOI4, O::VFTOI12, O::VFTOI15, O::VITOF0, O::VITOF4, O::VITOF12, O::VITOF15}) {
    for (unsigned d = 1; d < 16; ++d) EXPECT_TRUE(masks[op].count(d)) << eegen::opcodeName(op) << " dest " << d;
    if (eegen::opcodeInfo(op).flags & eegen::kFlagBroadcast) {
      EXPECT_EQ(lanes[op].size(), 4u) << eegen::opcodeName(op);
    }
  }
  for (O op : {O::VOPMULA, O::VOPMSUB, O::VDIV, O::VSQRT, O::VRSQRT, O::VWAITQ, O::VNOP, O::QMFC2, O::QMTC2, O::CFC2,
               O::CTC2}) {
    EXPECT_TRUE(masks.count(op)) << eegen::opcodeName(op);
  }
}

}  // namespace
}  // namespace fpu_vu0_test
