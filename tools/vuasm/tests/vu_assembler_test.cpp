// Micro-only encodings worked out by hand from the instruction field layout,
// labels and flags, and the assembler's error messages.

#include <gtest/gtest.h>

#include "vu_assembler.h"

namespace {

// The upper half is a nop in each case, so only the lower word is compared.
struct HandWord {
  const char* line;  // lower instruction
  uint32_t word;
};

TEST(VuAssembler, MicroOnlyLowerInstructionsMatchHandEncodings) {
  // Worked example: iaddiu with 0x1234 splits the immediate into 2 at bits 21-24 and 0x234 at bits
  // 0-10; adding vi1 << 16 and vi2 << 11 to 0x10000000 gives 0x10411234. In the same way fsset
  // 0xfc0 moves its bit 11 to bit 21 and keeps 0x7C0 below.
  const HandWord table[] = {
      {"lq.xyzw vf1, 2(vi3)", 0x01E11802},   {"sq.xy vf4, -1(vi5)", 0x038527FF},
      {"ilw.y vi2, 4(vi1)", 0x08820804},     {"isw.w vi7, 0(vi6)", 0x0A273000},
      {"iaddiu vi1, vi2, 0x1234", 0x10411234}, {"isubiu vi3, vi3, 1", 0x12031801},
      {"fceq vi1, 0xffffff", 0x20FFFFFF},    {"fcset 0x123456", 0x22123456},
      {"fcand vi1, 0x3f", 0x2400003F},       {"fcor vi1, 0xfff", 0x26000FFF},
      {"fseq vi1, 5", 0x28010005},           {"fsset 0xfc0", 0x2A2007C0},
      {"fsand vi2, 0x800", 0x2C220000},      {"fsor vi9, 0x3f", 0x2E09003F},
      {"fmeq vi1, vi1", 0x30010800},         {"fmand vi2, vi3", 0x34021800},
      {"fmor vi5, vi6", 0x36053000},         {"fcget vi4", 0x38040000},
      {"b 3", 0x40000003},                   {"bal vi15, 2", 0x420F0002},
      {"jr vi15", 0x48007800},               {"jalr vi14, vi2", 0x4A0E1000},
      {"ibeq vi1, vi2, -2", 0x500117FE},     {"ibne vi0, vi3, 5", 0x52001805},
      {"ibltz vi4, 1", 0x58002001},          {"ibgtz vi4, 1", 0x5A002001},
      {"iblez vi4, 1", 0x5C002001},          {"ibgez vi4, 1", 0x5E002001},
      {"mfp.xyzw vf3, p", 0x81E3067C},       {"xtop vi2", 0x800206BC},
      {"xitop vi3", 0x800306BD},             {"xgkick vi9", 0x80004EFC},
      {"esadd p, vf4", 0x8000273C},          {"eleng p, vf1", 0x80000F3E},
      {"esum p, vf2", 0x8000177E},           {"eatanxy p, vf3", 0x80001F7C},
      {"esqrt p, vf5y", 0x80202FBC},         {"ercpr p, vf1w", 0x80600FBE},
      {"esin p, vf2x", 0x800017FC},          {"eatan p, vf2z", 0x804017FD},
      {"eexp p, vf6w", 0x806037FE},          {"waitp", 0x800007BF},
      {"nop", 0x8000033C},
  };
  for (const HandWord& h : table) {
    // A fresh program per entry puts the instruction at address 0, so numeric branch offsets need
    // no labels and one failure names its line.
    const vuasm::AssembleResult r = vuasm::assemble(std::string("nop | ") + h.line);
    ASSERT_TRUE(r.ok()) << h.line << ": " << r.errors.front();
    EXPECT_EQ(vuasm::pairAt(r.image, 0).lower, h.word) << h.line;
  }
}

TEST(VuAssembler, LabelsFlagsAndLoi) {
  // The branches go both ways: "b next" needs a label that is defined later, and the ibne goes
  // back to address 0.
  const vuasm::AssembleResult r = vuasm::assemble(
      "start:  nop | b next          ; forward\n"
      "        nop[e] | nop\n"
      "next:   nop[d] | ibne vi1, vi0, start\n"
      "        nop[t] | loi 1.5\n"
      "        add.x[m] vf1, vf1, vf0 | loi 0x7f800000\n"
      "        NOP | NOP   // case and comments\n"
      "        nop\n");
  ASSERT_TRUE(r.ok()) << r.errors.front();
  // Seven pairs of 8 bytes; the comments take no space.
  EXPECT_EQ(r.size, 56u);
  EXPECT_EQ(r.labels.at("next"), 16u);
  EXPECT_EQ(vuasm::pairAt(r.image, 0).lower, 0x40000001u);         // (16 - 0 - 8) / 8
  EXPECT_EQ(vuasm::pairAt(r.image, 8).upper, 0x400002FFu);         // E
  EXPECT_EQ(vuasm::pairAt(r.image, 16).upper, 0x100002FFu);        // D
  // -3 is stored in 11 bits as 0x7FD, below vi1 in bits 16-20.
  EXPECT_EQ(vuasm::pairAt(r.image, 16).lower, 0x520107FDu);        // (0 - 16 - 8) / 8 = -3
  EXPECT_EQ(vuasm::pairAt(r.image, 24).upper, 0x880002FFu);        // T and I
  EXPECT_EQ(vuasm::pairAt(r.image, 24).lower, 0x3FC00000u);
  // A hex loi operand is taken as the raw bit pattern, not as a number to convert to float.
  EXPECT_EQ(vuasm::pairAt(r.image, 32).lower, 0x7F800000u);
  EXPECT_EQ(vuasm::pairAt(r.image, 48).lower, 0x8000033Cu);        // missing lower half
}

// Each case must fail with the expected text in its first error; later errors for the same source
// are not looked at.
TEST(VuAssembler, ReportsBadInputWithItsLine) {
  struct Bad {
    const char* source;
    const char* message;
  };
  // The range cases sit just past a limit where they can: 16 for a 5-bit signed immediate and 1024
  // for an 11-bit signed branch offset.
  const Bad table[] = {
      {"foo.xyzw vf1, vf2, vf3 | nop", "unknown upper instruction 'foo'"},
      {"nop | bar vi1", "unknown lower instruction 'bar'"},
      {"add vf1, vf2, vf3 | nop", "needs a destination"},
      {"add.xyzw vf1, vf2 | nop", "expected 3 operands, found 2"},
      {"add.xyzw vf32, vf2, vf3 | nop", "no vector register 'vf32'"},
      {"addx.xyzw vf1, vf2, vf3y | nop", "lane suffix of 'vf3y' does not match"},
      {"nop | iaddiu vi16, vi0, 1", "no integer register 'vi16'"},
      {"nop | iaddiu vi1, vi0, 40000", "immediate 40000 is outside 0..32767"},
      {"nop | iaddi vi1, vi0, 16", "immediate 16 is outside -16..15"},
      {"nop | b nowhere", "undefined label 'nowhere'"},
      {"nop | b 1024", "branch offset 1024 is outside -1024..1023"},
      {"nop | div q, vf1, vf2x", "must name one lane"},
      {"nop | fcand vi2, 1", "writes vi1 only"},
      {"nop[q] | nop", "unknown flag 'q'"},
      {"nop | nop[e]", "flags belong to the upper instruction"},
      {"nop | lq.xyzw vf1, vi2", "expected offset(viN)"},
      {"nop | lqi.xyzw vf1, (vi2)", "expected (viN++)"},
      {"nop | loi 1.5x", "bad loi value"},
      {"a: nop | nop", "label 'a' defined twice"},
      {"nop | nop | nop", "one '|' separates"},
  };
  for (const Bad& b : table) {
    const vuasm::AssembleResult r = vuasm::assemble(std::string("a: nop | nop\n") + b.source, "prog.vsm");
    ASSERT_FALSE(r.ok()) << b.source;
    EXPECT_NE(r.errors.front().find("prog.vsm:2: "), std::string::npos) << r.errors.front();
    EXPECT_NE(r.errors.front().find(b.message), std::string::npos) << r.errors.front();
  }
}

TEST(VuAssembler, RejectsProgramsLargerThanMicroMemory) {
  std::string source;
  // 2048 pairs of 8 bytes fill 16384 bytes exactly, so the 2049th is the first that cannot fit.
  for (int i = 0; i < 2049; ++i) source += "nop | nop\n";
  const vuasm::AssembleResult r = vuasm::assemble(source);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.errors.front().find("does not fit in 16 KiB"), std::string::npos);
}

}  // namespace
