// Lower operations: integer arithmetic, flag tests, loads and stores, FDIV,
// the random unit and the moves between register files.

#include <gtest/gtest.h>

#include <cmath>

#include "vu_test_harness.h"

namespace {

// Runs one or a few lower instructions, each beside an upper nop, and compares the registers,
// flags and data memory they leave. The tests append this ending to their programs: an E bit pair
// and the one pair that still runs after it. Registers, flags and memory are preset between load
// and start, and results are read once start returns. By then slow results have landed too, so a
// divide can be checked without a wait of its own. Many tests are tables whose rows each get a
// fresh VuHarness, which keeps rows from affecting one another.
constexpr const char* kEnd = "nop[e] | nop\nnop | nop\n";

struct IntRow {
  const char* program;
  int vi1, vi2;  // initial values of vi1 and vi2
  // Number of the integer register to read back: vi3 in most rows, vi0 in the row that tries to
  // write it.
  int reg;
  int expect;
};

TEST(VuLowerOps, IntegerArithmeticIsSixteenBitsSignExtended) {
  // 0x7FFF + 1 gives the bit pattern 0x8000, which reads back as -32768. The iaddiu row reaches
  // the same value through its 15-bit immediate, which is not sign-extended.
  const IntRow rows[] = {
      {"iadd vi3, vi1, vi2", 5, 7, 3, 12},
      {"isub vi3, vi1, vi2", 5, 7, 3, -2},
      {"iadd vi3, vi1, vi2", 0x7FFF, 1, 3, -32768},
      {"iaddi vi3, vi1, -16", 0, 0, 3, -16},
      {"iaddi vi3, vi1, 15", 0x7FF0, 0, 3, 0x7FFF},
      {"iaddiu vi3, vi1, 0x7fff", 1, 0, 3, -32768},
      {"isubiu vi3, vi1, 1", 0, 0, 3, -1},
      {"iand vi3, vi1, vi2", 0x0F0F, 0x00FF, 3, 0x000F},
      {"ior vi3, vi1, vi2", -2, 1, 3, -1},
      {"iadd vi0, vi1, vi2", 5, 7, 0, 0},  // vi0 stays 0
  };
  for (const IntRow& r : rows) {
    VuHarness h;
    h.load(std::string("nop | ") + r.program + "\n" + kEnd);
    h.s().vi[1] = r.vi1;
    h.s().vi[2] = r.vi2;
    h.start();
    EXPECT_EQ(h.s().vi[r.reg], r.expect) << r.program;
  }
}

TEST(VuLowerOps, FlagTestsReadTheVisibleFlags) {
  struct Row {
    const char* program;
    uint32_t mac, status, clip;
    int vi2;  // initial
    int reg, expect;
  };
  // The eq forms and fcand and fcor give 0 or 1, while the other and/or forms give the combined
  // bits: 0x0C2 & 0x082 = 0x082. fcor asks whether all 24 bits are set after the OR: 0xFFFFBE |
  // 0x000041 = 0xFFFFFF gives 1, and 0xFFFFFE | 0x000040 gives 0. fcget keeps the low 12 bits.
  const Row rows[] = {
      {"fseq vi3, 0x082", 0, 0x082, 0, 0, 3, 1},
      {"fseq vi3, 0x080", 0, 0x082, 0, 0, 3, 0},
      {"fsand vi3, 0x0c2", 0, 0x082, 0, 0, 3, 0x082},
      {"fsor vi3, 0x001", 0, 0x082, 0, 0, 3, 0x083},
      {"fmeq vi3, vi2", 0x8080, 0, 0, static_cast<int16_t>(0x8080), 3, 1},
      {"fmand vi3, vi2", 0x8080, 0, 0, 0x00FF, 3, 0x0080},
      {"fmor vi3, vi2", 0x8080, 0, 0, 0x0001, 3, static_cast<int16_t>(0x8081)},
      {"fceq vi1, 0x000041", 0, 0, 0x000041, 0, 1, 1},
      {"fcand vi1, 0x000002", 0, 0, 0x000041, 0, 1, 0},
      {"fcand vi1, 0x000040", 0, 0, 0x000041, 0, 1, 1},
      {"fcor vi1, 0xffffbe", 0, 0, 0x000041, 0, 1, 1},
      {"fcor vi1, 0xfffffe", 0, 0, 0x000040, 0, 1, 0},
      {"fcget vi3", 0, 0, 0xABC123, 0, 3, 0x123},
  };
  for (const Row& r : rows) {
    VuHarness h;
    h.load(std::string("nop | ") + r.program + "\n" + kEnd);
    h.s().MAC = r.mac;
    h.s().status = r.status;
    h.s().clip = r.clip;
    h.s().vi[2] = r.vi2;
    h.start();
    EXPECT_EQ(h.s().vi[r.reg], r.expect) << r.program;
  }
}

// Bits 6 to 11 come from the immediate and bits 0 to 5 keep their value. 0x03F becomes 0xFFF with
// an immediate of 0xFFF, and 0xFC5 becomes 0x005 with 0.
TEST(VuLowerOps, FssetSetsOnlyTheStickyBitsFourCyclesLater) {
  VuHarness h;
  h.load(std::string("nop | fsset 0xfff\n") + kEnd);
  h.s().status = 0x03F;
  h.start();
  EXPECT_EQ(h.s().status, 0xFFFu);
  VuHarness clear;
  clear.load(std::string("nop | fsset 0\n") + kEnd);
  clear.s().status = 0xFC5;
  clear.start();
  EXPECT_EQ(clear.s().status, 0x005u);
}

// Addresses count quadwords of 16 bytes. Each store goes to a quadword of its own, away from the
// loaded ones, so a wrong address or lane shows up in a single check.
TEST(VuLowerOps, LoadsAndStoresRespectMasksOffsetsAndBounds) {
  VuHarness h;
  h.load(
      "nop | lq.yw vf1, 2(vi1)\n"         // quadword 3
      "nop | sq.xz vf2, -1(vi0)\n"        // wraps to the last quadword
      "nop | lqi.xyzw vf3, (vi2++)\n"
      "nop | lqd.xyzw vf4, (--vi3)\n"
      "nop | sqi.w vf2, (vi4++)\n"
      "nop | sqd.x vf2, (--vi5)\n"
      "nop | isw.yz vi6, 0(vi7)\n"
      "nop | ilw.y vi8, 0(vi9)\n"
      "nop | iswr.x vi6, (vi10)\n"
      "nop | ilwr.z vi11, (vi9)\n" +
      std::string(kEnd));
  const uint32_t q3[4] = {1, 2, 3, 4};
  h.setQuad(3, q3);
  const uint32_t q20[4] = {20, 21, 22, 23};
  const uint32_t q29[4] = {29, 30, 31, 32};
  const uint32_t q40[4] = {0x11112222u, 0x33334444u, 0x55556666u, 0x77778888u};
  h.setQuad(20, q20);
  h.setQuad(29, q29);
  h.setQuad(40, q40);
  // A filler pattern that lets the checks tell lanes left alone (x and z) from loaded ones (y and
  // w).
  h.setVfBits(1, 0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA);
  h.setVfBits(2, 0x100, 0x200, 0x300, 0x400);
  h.s().vi[1] = 1;
  h.s().vi[2] = 20;
  // lqd decrements first, so 30 loads quadword 29 and leaves 29. lqi above loads quadword 20 and
  // then leaves 21.
  h.s().vi[3] = 30;
  h.s().vi[4] = 50;
  h.s().vi[5] = 61;
  h.s().vi[6] = -2;  // stored as 0xFFFE, zero-extended
  h.s().vi[7] = 70;
  h.s().vi[9] = 40;
  h.s().vi[10] = 71;
  h.start();
  EXPECT_EQ(h.vfBits(1, 0), 0xAAAAu);
  EXPECT_EQ(h.vfBits(1, 1), 2u);
  EXPECT_EQ(h.vfBits(1, 2), 0xAAAAu);
  EXPECT_EQ(h.vfBits(1, 3), 4u);
  // Quadword 0 - 1 wraps to 1023, which is byte 16368. The y lane at 16372 must stay 0, since the
  // store selects x and z.
  EXPECT_EQ(h.dataWord(16368), 0x100u);
  EXPECT_EQ(h.dataWord(16372), 0u);
  EXPECT_EQ(h.dataWord(16376), 0x300u);
  EXPECT_EQ(h.vfBits(3, 0), 20u);
  EXPECT_EQ(h.s().vi[2], 21);
  EXPECT_EQ(h.vfBits(4, 3), 32u);
  EXPECT_EQ(h.s().vi[3], 29);
  // sqi.w stores at the address before the increment, with lane w 12 bytes into quadword 50.
  EXPECT_EQ(h.dataWord(50 * 16 + 12), 0x400u);
  EXPECT_EQ(h.dataWord(50 * 16), 0u);
  EXPECT_EQ(h.s().vi[4], 51);
  EXPECT_EQ(h.dataWord(60 * 16), 0x100u);
  EXPECT_EQ(h.s().vi[5], 60);
  EXPECT_EQ(h.dataWord(70 * 16 + 4), 0xFFFEu);
  EXPECT_EQ(h.dataWord(70 * 16 + 8), 0xFFFEu);
  EXPECT_EQ(h.dataWord(70 * 16), 0u);
  EXPECT_EQ(h.s().vi[8], 0x4444);                 // 16 bits at byte offset 4
  EXPECT_EQ(h.dataWord(71 * 16), 0xFFFEu);
  // The z word is 0x55556666, and its low 16 bits are what is loaded.
  EXPECT_EQ(h.s().vi[11], 0x6666);
}

TEST(VuLowerOps, IntegerLoadWithoutALaneReadsW) {
  VuHarness h;
  h.load(std::string("nop | ilw.w vi1, 0(vi0)\n") + kEnd);
  uint32_t word;
  std::memcpy(&word, h.code().data(), 4);
  // Bits 21 to 24 select the lanes; the word is edited directly to reach an encoding with none of
  // them set. The four lanes hold different values, so the result shows which one was read.
  word &= ~(0xFu << 21);  // no lane selected
  std::memcpy(h.code().data(), &word, 4);
  const uint32_t q[4] = {1, 2, 3, 0x1234};
  h.setQuad(0, q);
  h.start();
  EXPECT_EQ(h.s().vi[1], 0x1234);
}

TEST(VuLowerOps, AccessesOutsideDataMemoryDoNothing) {
  VuHarness h;
  h.load(std::string("nop | lq.xyzw vf1, 1(vi0)\nnop | sq.xyzw vf2, 1(vi0)\n") + kEnd);
  h.setVf(1, 5, 5, 5, 5);
  h.setVf(2, 7, 7, 7, 7);
  // 24 bytes of data memory: quadword 1 would end at byte 32.
  h.unit().startProgram(h.code().data(), 16384, h.data(), 24, &h.link(), 0, 0, 0, 1000);
  EXPECT_EQ(h.s().vf[1][0], 5.0f);
  EXPECT_EQ(h.dataWord(16), 0u);
}

TEST(VuLowerOps, DivideSquareRootAndTheirSpecialCases) {
  struct Row {
    const char* program;
    float fs, ft;
    uint32_t q;
    uint32_t flags;  // status bits I, D and their sticky twins
  };
  const float big = 3.4028234663852886e38f;
  const Row rows[] = {
      {"div q, vf1x, vf2x", 6.0f, 4.0f, vuBits(1.5f), 0},
      {"div q, vf1x, vf2x", 0.0f, 0.0f, vuBits(big), kStatusI | kStatusIS},
      {"div q, vf1x, vf2x", -1.0f, 0.0f, vuBits(-big), kStatusD | kStatusDS},
      {"div q, vf1x, vf2x", 1.0f, -0.0f, vuBits(-big), kStatusD | kStatusDS},
      {"div q, vf1x, vf2x", 1.0f, 1e-40f, vuBits(big), kStatusD | kStatusDS},  // the denormal divisor is zero
      {"sqrt q, vf2x", 0.0f, 16.0f, vuBits(4.0f), 0},
      {"sqrt q, vf2x", 0.0f, -4.0f, vuBits(2.0f), kStatusI | kStatusIS},
      {"rsqrt q, vf1x, vf2x", 3.0f, 4.0f, vuBits(1.5f), 0},
      {"rsqrt q, vf1x, vf2x", -3.0f, 0.0f, vuBits(-big), kStatusD | kStatusDS},
      {"rsqrt q, vf1x, vf2x", 0.0f, 0.0f, vuBits(big), kStatusI | kStatusIS},
      {"rsqrt q, vf1x, vf2x", 1.0f, -4.0f, vuBits(0.5f), kStatusI | kStatusIS},
  };
  for (const Row& r : rows) {
    VuHarness h;
    h.load(std::string("nop | ") + r.program + "\n" + kEnd);
    h.setVf(1, r.fs, 0, 0, 0);
    h.setVf(2, r.ft, 0, 0, 0);
    h.start();
    // Comparing bits makes the result exact, including the sign of zero.
    EXPECT_EQ(vuBits(h.s().Q), r.q) << r.program << " " << r.fs << " " << r.ft;
    EXPECT_EQ(h.s().status & (kStatusI | kStatusD | kStatusIS | kStatusDS), r.flags) << r.program << " " << r.fs;
  }
}

TEST(VuLowerOps, DivisionClearsTheFlagsOfThePreviousOne) {
  VuHarness h;
  // vf2 is left at zero, so the first divide is 1 / 0 and raises D with its sticky twin. waitq
  // lets it finish before the second divide, 1 / 1, replaces the flags.
  h.load(std::string("nop | div q, vf1x, vf2x\nnop | waitq\nnop | div q, vf1x, vf1x\n") + kEnd);
  h.setVf(1, 1.0f, 0, 0, 0);
  h.start();
  EXPECT_EQ(h.s().Q, 1.0f);
  EXPECT_EQ(h.s().status, kStatusDS);  // D is gone, its sticky twin stays
}

TEST(VuLowerOps, RandomUnitShiftsItsPatternOneBitPerStep) {
  struct Row {
    const char* program;
    uint32_t r, fs;
    uint32_t expectR;
  };
  // R keeps the top bits 0x3F800000 and steps a 23-bit pattern: shift left by one, with bit 4 XOR
  // bit 22 entering at bit 0. From 0x3F800010 that gives 0x20 | 1, so 0x3F800021. rinit keeps the
  // low 23 bits of its operand: 0x12345678 leaves 0x345678, which makes 0x3FB45678.
  const Row rows[] = {
      {"rnext.xyzw vf3, r", 0x3F800000u, 0, 0x3F800000u},
      {"rnext.xyzw vf3, r", 0x3FC00000u, 0, 0x3F800001u},  // bit 22 feeds bit 0
      {"rnext.xyzw vf3, r", 0x3F800010u, 0, 0x3F800021u},  // bit 4 feeds bit 0
      {"rnext.xyzw vf3, r", 0x3FC00010u, 0, 0x3F800020u},  // both: no feedback
      {"rget.xyzw vf3, r", 0x3F812345u, 0, 0x3F812345u},
      {"rinit r, vf1y", 0x3F800000u, 0x12345678u, 0x3FB45678u},
      {"rxor r, vf1y", 0x3F800001u, 0xFFFFFFFFu, 0x3FFFFFFEu},
  };
  for (const Row& r : rows) {
    VuHarness h;
    h.load(std::string("nop | ") + r.program + "\n" + kEnd);
    h.s().R = r.r;
    h.setVfBits(1, 0, r.fs, 0, 0);
    h.start();
    EXPECT_EQ(h.s().R, r.expectR) << r.program << std::hex << " from " << r.r;
    // rinit and rxor name r as their destination and leave vf3 alone. For rnext and rget, vf3 must
    // hold R as it is after the instruction.
    if (std::string(r.program).find("r, vf1") == std::string::npos) {
      EXPECT_EQ(h.vfBits(3, 0), r.expectR);
      EXPECT_EQ(h.vfBits(3, 3), r.expectR);
    }
  }
}

// eatan needs 54 cycles, so without the waitp the mfp after it would copy the earlier P into vf7.
TEST(VuLowerOps, MovesBetweenRegisterFiles) {
  VuHarness h;
  h.load(
      "nop | mtir vi1, vf1z\n"
      "nop | mfir.xw vf2, vi2\n"
      "nop | mr32.w vf3, vf4\n"
      "nop | mr32.xyzw vf5, vf4\n"
      "nop | xtop vi3\n"
      "nop | xitop vi4\n"
      "nop | eatan p, vf6x\n"
      "nop | waitp\n"
      "nop | mfp.y vf7, p\n" +
      std::string(kEnd));
  h.setVfBits(1, 0, 0, 0x12345678u, 0);
  h.s().vi[2] = -2;
  h.setVf(4, 1, 2, 3, 4);
  h.setVf(6, 1, 0, 0, 0);
  h.top = 0x1234;
  h.itop = 0x0FFF;
  h.start();
  // mtir takes the low 16 bits of the lane as they are, with no conversion from float.
  EXPECT_EQ(h.s().vi[1], 0x5678);
  // mfir sign-extends -2 to 32 bits and stores that pattern, again without converting it.
  EXPECT_EQ(h.vfBits(2, 0), 0xFFFFFFFEu);
  EXPECT_EQ(h.vfBits(2, 1), 0u);
  EXPECT_EQ(h.vfBits(2, 3), 0xFFFFFFFEu);
  EXPECT_EQ(h.s().vf[3][3], 1.0f);  // MR32.w writes fs.x into w
  // mr32 moves each lane down by one and x around to w, so x receives the 2 from y.
  EXPECT_EQ(h.s().vf[5][0], 2.0f);
  EXPECT_EQ(h.s().vf[5][3], 1.0f);
  // xtop and xitop keep ten bits: 0x1234 & 0x3FF = 0x234, and 0x0FFF becomes 0x3FF.
  EXPECT_EQ(h.s().vi[3], 0x234);
  EXPECT_EQ(h.s().vi[4], 0x3FF);
  EXPECT_EQ(h.s().vf[7][1], h.s().P);
  EXPECT_NEAR(h.s().P, 0.7853982f, 1e-6f);
}

}  // namespace
