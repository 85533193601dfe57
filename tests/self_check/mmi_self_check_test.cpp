// The MMI self-check on hand-made case tables: host functions written here
// stand in for generated code, right and wrong in known ways.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "caught_output.h"
#include "mmi_self_check.h"

namespace {

// Registers 8, 9 and 10 are the rs, rt and rd fields of the instruction words in the table below:
// 0x71095008 holds rs 8, rt 9 and rd 10.
void paddw(uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->gpr[10] = _mm_add_epi32(ctx->gpr[8], ctx->gpr[9]); }
// Right in rd, but also writes LO.
void paddwTouchingLo(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  ctx->gpr[10] = _mm_add_epi32(ctx->gpr[8], ctx->gpr[9]);
  // The sum above is correct, so this write is the only thing the check can object to.
  ctx->lo = 0;
}
// Leading sign bits of words 0 and 1, but clears rd's upper doubleword.
void plzcwClearingUpper(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  uint32_t w[4];
  std::memcpy(w, &ctx->gpr[8], 16);
  // Words 2 and 3 stay zero, and copying all 16 bytes then wipes the half of rd that the
  // instruction must keep.
  uint32_t out[4] = {};
  for (int i = 0; i < 2; ++i) {
    // Inverting a negative word turns its leading ones into zeros, so one count serves both signs.
    const uint32_t x = (w[i] & 0x80000000u) ? ~w[i] : w[i];
    // __builtin_clz is undefined for 0, so that case is given as 32. The sign bit itself is not
    // counted: 0xFFFFFFFF inverts to 0 and gives 31, while 1 has 31 leading zeros and gives 30.
    out[i] = (x == 0 ? 32u : static_cast<uint32_t>(__builtin_clz(x))) - 1u;
  }
  std::memcpy(&ctx->gpr[10], out, 16);
}

TEST(MmiReferenceTable, AppliesTheDefinitionsAndKnowsOnlyItsMnemonics) {
  struct Row {
    const char* what;
    const char* mnemonic;
    uint32_t sa;
    MmiReferenceState in;
    uint64_t rd[2], hi[2], lo[2];
  };
  // The input state lists rs, rt, rd, HI and LO, each as lower then upper doubleword. HI and LO
  // hold 3 to 6 so that an unwanted write shows. In the psllh row 17 acts as a shift by 1: 0x8001
  // becomes 0x0002.
  const Row rows[] = {
      {"pabsw saturates the most negative word", "pabsw", 0,
       {{0, 0}, {0xFFFFFFFF80000000ull, 0x00000005FFFFFFFBull}, {1, 2}, {3, 4}, {5, 6}},
       {0x000000017FFFFFFFull, 0x0000000500000005ull}, {3, 4}, {5, 6}},
      {"psllh takes the shift amount modulo 16", "psllh", 17,
       {{0, 0}, {0x8001000100020003ull, 0x7FFF000040000001ull}, {1, 2}, {3, 4}, {5, 6}},
       {0x0002000200040006ull, 0xFFFE000080000002ull}, {3, 4}, {5, 6}},
      {"plzcw keeps rd's upper doubleword", "plzcw", 0,
       {{0x00000001FFFFFFFFull, 0}, {0, 0}, {0x1111, 0xAAAABBBBCCCCDDDDull}, {3, 4}, {5, 6}},
       {0x0000001E0000001Full, 0xAAAABBBBCCCCDDDDull}, {3, 4}, {5, 6}},
      {"pmthi writes HI and HI1 only", "pmthi", 0,
       {{0x1234, 0x5678}, {0, 0}, {7, 8}, {3, 4}, {5, 6}},
       {7, 8}, {0x1234, 0x5678}, {5, 6}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    MmiReferenceState s = r.in;
    ASSERT_TRUE(mmiReferenceTable(r.mnemonic, r.sa, s));
    EXPECT_EQ(s.rd[0], r.rd[0]);
    EXPECT_EQ(s.rd[1], r.rd[1]);
    EXPECT_EQ(s.hi[0], r.hi[0]);
    EXPECT_EQ(s.hi[1], r.hi[1]);
    EXPECT_EQ(s.lo[0], r.lo[0]);
    EXPECT_EQ(s.lo[1], r.lo[1]);
  }
  // Names must match exactly: another case, a trailing space, a mere prefix and the empty name are
  // all refused.
  for (const char* unknown : {"pmaddw", "qfsrv", "PADDW", "paddw ", "padd", ""}) {
    SCOPED_TRACE(unknown);
    MmiReferenceState s;
    // A marker value: a refused mnemonic must leave the state as it was.
    s.rd[0] = 42;
    EXPECT_FALSE(mmiReferenceTable(unknown, 0, s));
    EXPECT_EQ(s.rd[0], 42u);
  }
}

TEST(MmiReferenceTable, Hex128PrintsTheMostSignificantWordFirst) {
  const uint64_t v[2] = {0x0123456789ABCDEFull, 0xFEDCBA9876543210ull};
  // 32 hex digits and the terminator.
  char text[33];
  hex128(v, text);
  EXPECT_STREQ(text, "fedcba98765432100123456789abcdef");
}

TEST(MmiOperandSource, WordsSitOnTheEdgesSmallValuesAndRandomOnes) {
  MmiOperandSource source;
  int edges = 0, small = 0, other = 0;
  for (int i = 0; i < 3000; ++i) {
    uint32_t w[4];
    source.fill(w);
    for (uint32_t x : w) {
      // Words that pair two halfword limits, 0x8000 or 0x7FFF, and so put halfword arithmetic on
      // its saturation edge.
      if (x == 0x80008000u || x == 0x7FFF7FFFu) {
        // Read as signed words, this is the range from -64 to 63.
        ++edges;
      } else if (x <= 0x3F || x >= 0xFFFFFFC0u) {
        ++small;
      } else {
        ++other;
      }
    }
  }
  // About a third each of 12000 words.
  for (int n : {edges, small, other}) {
    // The expected share is 4000 of the 12000 words. The margin of 600 on each side allows for
    // chance while still noticing a kind that is drawn too rarely.
    EXPECT_GT(n, 3400);
    EXPECT_LT(n, 4600);
  }
}

TEST(MmiCheck, ReportsWrongInstructionsAndListsUnknownOnes) {
  const MmiCheckCase cases[] = {
      {"paddw", 0x7109'5008u, &paddw},
      {"paddw", 0x7109'5008u, &paddwTouchingLo},
      {"pmaddw", 0x7109'5000u, &paddw},
      {"plzcw", 0x7100'5004u, &plzcwClearingUpper},
  };
  SelfCheckCases table;
  table.mmiCount = 4;
  table.mmi = cases;
  CaughtOutput out;
  // The result counts wrong instructions only. pmaddw has no reference definition, so it is listed
  // as not checked and does not add to the 2.
  EXPECT_EQ(runMmiCheck(table, nullptr, out.file()), 2);
  const std::string text = out.text();
  // Matching at position 0 fixes the start of the output and shows that the lines follow the order
  // of the table.
  EXPECT_EQ(text.find("[mmicheck] 4 MMI instructions: recompiler output vs the EE manual's definition\n"
                      "[mmicheck] paddw    ok\n"
                      "[mmicheck] paddw    WRONG (2000/2000)  rs="),
            0u)
      << text;
  // LO differs, rd agrees: only the hi/lo part is printed.
  const size_t wrongPaddw = text.find("[mmicheck] paddw    WRONG");
  // The line is cut out first, because the plzcw line further down does contain an rd part and
  // would spoil a search of the whole text.
  const std::string paddwLine = text.substr(wrongPaddw, text.find('\n', wrongPaddw) - wrongPaddw);
  EXPECT_EQ(paddwLine.find(" rd: got "), std::string::npos) << paddwLine;
  EXPECT_NE(paddwLine.find(" hi/lo: got "), std::string::npos) << paddwLine;
  EXPECT_NE(text.find("[mmicheck] plzcw    WRONG (2000/2000)  rs="), std::string::npos) << text;
  // Values print with the upper doubleword first, so the cleared half of rd appears as leading
  // zeros.
  EXPECT_NE(text.find(" rd: got 00000000000000"), std::string::npos) << text;
  EXPECT_NE(text.find("[mmicheck] done: 2 wrong, 1 ok, 1 not checked: pmaddw\n"), std::string::npos) << text;
  // An unchecked instruction gets no line of its own, only its name on the closing line.
  EXPECT_EQ(text.find("[mmicheck] pmaddw"), std::string::npos) << text;
}

TEST(MmiCheck, AnEmptyTablePrintsZeroCounts) {
  CaughtOutput out;
  EXPECT_EQ(runMmiCheck(SelfCheckCases{}, nullptr, out.file()), 0);
  EXPECT_EQ(out.text(),
            "[mmicheck] 0 MMI instructions: recompiler output vs the EE manual's definition\n"
            "[mmicheck] done: 0 wrong, 0 ok, 0 not checked:\n");
}

}  // namespace
