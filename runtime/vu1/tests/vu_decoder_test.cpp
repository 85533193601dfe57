// The decoder against words that binutils and our assembler produce, the
// rows written from the instruction tables, illegal words and the conflict
// markers of a pair.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binutils_runner.h"
#include "vu_assembler.h"
#include "vu_decoder.h"

namespace {

// Compares the decoder's description of VU instructions with tables: registers and lanes read and
// written, accumulator use, execution unit and latency. rows() holds instructions in the VU0 macro
// spelling; the first test turns each into a word from binutils and a word from vuasm, then sends
// both through expectDecoded against the same row. Words written as hex cover instructions outside
// that table, words that must be rejected, and the markers a pair gets when its halves share a
// register. Lane masks use 8 for x, 4 for y, 2 for z and 1 for w.
struct Access {
  int reg;
  int mask;
};

struct DecodeRow {
  const char* binutils;  // VU0 macro spelling; the low 25 bits are the micro word
  bool lower;
  std::vector<Access> reads;
  Access write;  // mask 0: none
  // Bit n stands for integer register n, so viswr with vi1 and vi2 expects (1 << 1) | (1 << 2) = 6
  // as its reads.
  uint16_t viRead, viWrite;
  // Lane masks of the accumulator, in the same bit order as Access. vmaddaw.x expects 8 in both,
  // because it adds to ACC.x and leaves the sum there.
  uint8_t accRead, accWrite;
  VuUnitClass unitClass;
  int latency;
};

// The rows pin down how operands turn into masks. A broadcast operand counts for its one lane:
// vmaddx.yz reads vf5 with 6 and vf6 with 8. One register used twice becomes a single read, so
// vclipw.xyz on vf1 and vf1w gives 14 | 1 = 15. Writes to vf0 and vi0 are expected as no write,
// and vmr32.x reads four lanes although it writes one.
std::vector<DecodeRow> rows() {
  using C = VuUnitClass;
  return {
      {"vmadd.xyzw $vf1,$vf2,$vf3", false, {{2, 15}, {3, 15}}, {1, 15}, 0, 0, 15, 0, C::Fmac, 4},
      {"vmaddx.yz $vf4,$vf5,$vf6x", false, {{5, 6}, {6, 8}}, {4, 6}, 0, 0, 6, 0, C::Fmac, 4},
      {"vmulq.w $vf7,$vf8,$Q", false, {{8, 1}}, {7, 1}, 0, 0, 0, 0, C::Fmac, 4},
      {"vaddi.xy $vf7,$vf8,$I", false, {{8, 12}}, {7, 12}, 0, 0, 0, 0, C::Fmac, 4},
      {"vmsubq.x $vf7,$vf8,$Q", false, {{8, 8}}, {7, 8}, 0, 0, 8, 0, C::Fmac, 4},
      {"vopmsub.xyz $vf1,$vf2,$vf3", false, {{2, 14}, {3, 14}}, {1, 14}, 0, 0, 14, 0, C::Fmac, 4},
      {"vmulax.xyzw $ACC,$vf2,$vf3x", false, {{2, 15}, {3, 8}}, {0, 0}, 0, 0, 0, 15, C::Fmac, 4},
      {"vmaddaw.x $ACC,$vf9,$vf10w", false, {{9, 8}, {10, 1}}, {0, 0}, 0, 0, 8, 8, C::Fmac, 4},
      {"vmsubai.z $ACC,$vf9,$I", false, {{9, 2}}, {0, 0}, 0, 0, 2, 2, C::Fmac, 4},
      {"vopmula.xyz $ACC,$vf2,$vf3", false, {{2, 14}, {3, 14}}, {0, 0}, 0, 0, 0, 14, C::Fmac, 4},
      {"vitof4.xy $vf1,$vf2", false, {{2, 12}}, {1, 12}, 0, 0, 0, 0, C::Fmac, 4},
      {"vftoi15.w $vf1,$vf2", false, {{2, 1}}, {1, 1}, 0, 0, 0, 0, C::Fmac, 4},
      {"vabs.xyzw $vf3,$vf3", false, {{3, 15}}, {3, 15}, 0, 0, 0, 0, C::Fmac, 4},
      {"vclipw.xyz $vf1,$vf2w", false, {{1, 14}, {2, 1}}, {0, 0}, 0, 0, 0, 0, C::Fmac, 4},
      {"vclipw.xyz $vf1,$vf1w", false, {{1, 15}}, {0, 0}, 0, 0, 0, 0, C::Fmac, 4},
      {"vadd.xyzw $vf0,$vf1,$vf2", false, {{1, 15}, {2, 15}}, {0, 0}, 0, 0, 0, 0, C::Fmac, 4},
      {"vmaxi.x $vf3,$vf4,$I", false, {{4, 8}}, {3, 8}, 0, 0, 0, 0, C::Fmac, 4},
      {"vnop", false, {}, {0, 0}, 0, 0, 0, 0, C::Fmac, 4},
      {"vmove.xz $vf1,$vf2", true, {{2, 10}}, {1, 10}, 0, 0, 0, 0, C::Fmac, 4},
      {"vmr32.x $vf1,$vf2", true, {{2, 15}}, {1, 8}, 0, 0, 0, 0, C::Fmac, 4},
      {"vlqi.xyzw $vf1,($vi2++)", true, {}, {1, 15}, 1 << 2, 1 << 2, 0, 0, C::LoadStore, 4},
      {"vsqd.y $vf3,(--$vi4)", true, {{3, 4}}, {0, 0}, 1 << 4, 1 << 4, 0, 0, C::LoadStore, 1},
      {"vdiv $Q,$vf1y,$vf2w", true, {{1, 4}, {2, 1}}, {0, 0}, 0, 0, 0, 0, C::Fdiv, 7},
      {"vsqrt $Q,$vf2z", true, {{2, 2}}, {0, 0}, 0, 0, 0, 0, C::Fdiv, 7},
      {"vrsqrt $Q,$vf1x,$vf2x", true, {{1, 8}, {2, 8}}, {0, 0}, 0, 0, 0, 0, C::Fdiv, 13},
      {"vwaitq", true, {}, {0, 0}, 0, 0, 0, 0, C::Fdiv, 0},
      {"vmtir $vi5,$vf6z", true, {{6, 2}}, {0, 0}, 0, 1 << 5, 0, 0, C::Integer, 1},
      {"vmfir.xyzw $vf1,$vi2", true, {}, {1, 15}, 1 << 2, 0, 0, 0, C::Fmac, 4},
      {"vilwr.y $vi1,($vi2)", true, {}, {0, 0}, 1 << 2, 1 << 1, 0, 0, C::LoadStore, 4},
      {"viswr.z $vi1,($vi2)", true, {}, {0, 0}, (1 << 1) | (1 << 2), 0, 0, 0, C::LoadStore, 1},
      {"vrnext.xyzw $vf1,$R", true, {}, {1, 15}, 0, 0, 0, 0, C::Fmac, 4},
      {"vrinit $R,$vf1x", true, {{1, 8}}, {0, 0}, 0, 0, 0, 0, C::Integer, 1},
      {"viadd $vi1,$vi2,$vi3", true, {}, {0, 0}, (1 << 2) | (1 << 3), 1 << 1, 0, 0, C::Integer, 1},
      {"viaddi $vi0,$vi2,-3", true, {}, {0, 0}, 1 << 2, 0, 0, 0, C::Integer, 1},
  };
}

// Reads are compared by position, so a row must list its registers in the order the decoder
// reports them. The source prefix tells which assembler's word failed.
void expectDecoded(const VuDecodedOp& op, const DecodeRow& r, const char* source) {
  EXPECT_FALSE(op.illegal) << source << r.binutils;
  // A wrong count leaves the helper here, before the loop could index reads that do not match the
  // row. The calling test still goes on to its next row.
  ASSERT_EQ(op.vfReadCount, r.reads.size()) << source << r.binutils;
  for (size_t i = 0; i < r.reads.size(); ++i) {
    EXPECT_EQ(op.vfRead[i].reg, r.reads[i].reg) << source << r.binutils;
    EXPECT_EQ(op.vfRead[i].mask, r.reads[i].mask) << source << r.binutils;
  }
  EXPECT_EQ(op.vfWrite.mask, r.write.mask) << source << r.binutils;
  // Rows without a write carry register 0 as filler, so the number means something only with a
  // nonzero mask.
  if (r.write.mask) EXPECT_EQ(op.vfWrite.reg, r.write.reg) << source << r.binutils;
  EXPECT_EQ(op.viRead, r.viRead) << source << r.binutils;
  EXPECT_EQ(op.viWrite, r.viWrite) << source << r.binutils;
  EXPECT_EQ(op.accRead, r.accRead) << source << r.binutils;
  EXPECT_EQ(op.accWrite, r.accWrite) << source << r.binutils;
  EXPECT_EQ(op.unitClass, r.unitClass) << source << r.binutils;
  EXPECT_EQ(op.latency, r.latency) << source << r.binutils;
}

// Drops the leading v and the dollar signs: "vmulq.w $vf7,$vf8,$Q" becomes "mulq.w vf7,vf8,Q". The
// argument must not be empty, since substr(1) would throw.
std::string ourSpelling(const std::string& macro) {
  std::string out;
  for (char c : macro.substr(1)) {
    if (c != '$') out += c;
  }
  return out;
}

TEST(VuDecoder, DecodesBinutilsAndAssemblerWordsAsTheTablesSay) {
  const std::vector<DecodeRow> table = rows();
  std::vector<std::string> lines;
  std::string ours;
  for (const auto& r : table) {
    lines.push_back(r.binutils);
    // Each row becomes one source line with a nop in the other half, which keeps row i at pair i
    // of the assembled image.
    ours += r.lower ? "nop | " + ourSpelling(r.binutils) + "\n" : ourSpelling(r.binutils) + " | nop\n";
  }
  const std::vector<uint32_t> words = assembleWithBinutils(lines);
  const vuasm::AssembleResult assembled = vuasm::assemble(ours);
  ASSERT_TRUE(assembled.ok()) << assembled.errors.front();
  for (size_t i = 0; i < table.size(); ++i) {
    const DecodeRow& r = table[i];
    // Keeps the 25 bits that macro and micro forms share and drops the coprocessor opcode. Lower
    // instructions of this group also need bit 31: vwaitq, 0x4A0003BF in macro form, becomes
    // 0x800003BF.
    const uint32_t micro = (words[i] & 0x01FFFFFFu) | (r.lower ? 0x80000000u : 0u);
    expectDecoded(r.lower ? vuDecodeLower(1, micro) : vuDecodeUpper(micro), r, "binutils: ");
    // A pair takes 8 bytes, so row 2 is found at byte 16.
    const vuasm::PairWords pair = vuasm::pairAt(assembled.image, static_cast<uint32_t>(i * 8));
    expectDecoded(r.lower ? vuDecodeLower(1, pair.lower) : vuDecodeUpper(pair.upper), r, "vuasm: ");
  }
}

// These words have no row in the macro table, so their fields are spelled out by hand. In
// 0x01E11802 bits 21 to 24 are 15 (xyzw), bits 16 to 20 are 1 (vf1), bits 11 to 15 are 3 (vi3) and
// the low 11 bits are the offset 2.
TEST(VuDecoder, MicroOnlyInstructionsFromHandEncodedWords) {
  struct Row {
    uint32_t word;
    VuUnitClass unitClass;
    int latency;
    uint16_t viRead, viWrite;
    int writeReg, writeMask;
    // A readReg of -1 means that no vector register may be reported as read.
    int readReg, readMask;
    // Expected to be true for iaddiu alone; the rows where ilw, a flag test, a link or xtop writes
    // an integer register expect false.
    bool backup;
  };
  using C = VuUnitClass;
  const Row table[] = {
      {0x01E11802, C::LoadStore, 4, 1 << 3, 0, 1, 15, -1, 0, false},        // lq.xyzw vf1, 2(vi3)
      {0x038527FF, C::LoadStore, 1, 1 << 5, 0, 0, 0, 4, 12, false},         // sq.xy vf4, -1(vi5)
      {0x08820804, C::LoadStore, 4, 1 << 1, 1 << 2, 0, 0, -1, 0, false},    // ilw.y vi2, 4(vi1)
      {0x0A273000, C::LoadStore, 1, (1 << 6) | (1 << 7), 0, 0, 0, -1, 0, false},  // isw.w vi7, 0(vi6)
      {0x10411234, C::Integer, 1, 1 << 2, 1 << 1, 0, 0, -1, 0, true},       // iaddiu vi1, vi2, 0x1234
      {0x2400003F, C::Integer, 1, 0, 1 << 1, 0, 0, -1, 0, false},           // fcand vi1, 0x3f
      {0x22123456, C::Fmac, 4, 0, 0, 0, 0, -1, 0, false},                   // fcset
      {0x2C220000, C::Integer, 1, 0, 1 << 2, 0, 0, -1, 0, false},           // fsand vi2, 0x800
      {0x34021800, C::Integer, 1, 1 << 3, 1 << 2, 0, 0, -1, 0, false},      // fmand vi2, vi3
      {0x420F0002, C::Branch, 1, 0, 1 << 15, 0, 0, -1, 0, false},           // bal vi15, 2
      {0x4A0E1000, C::Branch, 1, 1 << 2, 1 << 14, 0, 0, -1, 0, false},      // jalr vi14, vi2
      {0x500117FE, C::Branch, 0, (1 << 1) | (1 << 2), 0, 0, 0, -1, 0, false},  // ibeq vi1, vi2, -2
      {0x58002001, C::Branch, 0, 1 << 4, 0, 0, 0, -1, 0, false},            // ibltz vi4, 1
      {0x81E3067C, C::Fmac, 4, 0, 0, 3, 15, -1, 0, false},                  // mfp.xyzw vf3, p
      {0x800206BC, C::Integer, 1, 0, 1 << 2, 0, 0, -1, 0, false},           // xtop vi2
      {0x80004EFC, C::Xgkick, 2, 1 << 9, 0, 0, 0, -1, 0, false},            // xgkick vi9
      {0x8000273C, C::Efu, 11, 0, 0, 0, 0, 4, 14, false},                   // esadd p, vf4
      {0x80001F7C, C::Efu, 54, 0, 0, 0, 0, 3, 12, false},                   // eatanxy p, vf3
      {0x8000177E, C::Efu, 12, 0, 0, 0, 0, 2, 15, false},                   // esum p, vf2
      {0x80202FBC, C::Efu, 12, 0, 0, 0, 0, 5, 4, false},                    // esqrt p, vf5y
      {0x806037FE, C::Efu, 44, 0, 0, 0, 0, 6, 1, false},                    // eexp p, vf6w
      {0x800007BF, C::Efu, 0, 0, 0, 0, 0, -1, 0, false},                    // waitp
  };
  for (const Row& r : table) {
    const VuDecodedOp op = vuDecodeLower(1, r.word);
    EXPECT_FALSE(op.illegal) << std::hex << r.word;
    EXPECT_EQ(op.unitClass, r.unitClass) << std::hex << r.word;
    EXPECT_EQ(op.latency, r.latency) << std::hex << r.word;
    EXPECT_EQ(op.viRead, r.viRead) << std::hex << r.word;
    EXPECT_EQ(op.viWrite, r.viWrite) << std::hex << r.word;
    EXPECT_EQ(op.vfWrite.mask, r.writeMask) << std::hex << r.word;
    if (r.writeMask) EXPECT_EQ(op.vfWrite.reg, r.writeReg) << std::hex << r.word;
    if (r.readReg >= 0) {
      // Unlike in expectDecoded, a failed ASSERT here ends the whole test, so the remaining rows
      // go unchecked.
      ASSERT_EQ(op.vfReadCount, 1) << std::hex << r.word;
      EXPECT_EQ(op.vfRead[0].reg, r.readReg) << std::hex << r.word;
      EXPECT_EQ(op.vfRead[0].mask, r.readMask) << std::hex << r.word;
    } else {
      EXPECT_EQ(op.vfReadCount, 0) << std::hex << r.word;
    }
    EXPECT_EQ(op.branchBackup, r.backup) << std::hex << r.word;
  }
  EXPECT_TRUE(vuDecodeLower(1, 0x800007BF).waitP);
  EXPECT_TRUE(vuDecodeLower(1, 0x800003BF).waitQ);
  // The low bits 0x37C give second-table index 13 * 4 + 0 = 52, an lqi. Its loaded value takes 4
  // cycles, and this flag sets the address increment apart from that.
  EXPECT_TRUE(vuDecodeLower(1, 0x8000037C).incrementLatency1);
}

TEST(VuDecoder, IllegalAndEmptyWords) {
  // The range stops before 60 because the low six bits 60 to 63 lead into the second table, which
  // the next loop covers.
  for (uint32_t opcode = 48; opcode < 60; ++opcode) EXPECT_TRUE(vuDecodeUpper(opcode).illegal) << opcode;
  // Second-table indices 43 and 49 and above.
  for (uint32_t index : {43u, 49u, 60u, 127u}) {
    // Puts the index back into its two fields: 43 gives (10 << 6) | 0x3C | 3 = 0x2BF.
    const uint32_t word = ((index >> 2) << 6) | 0x3C | (index & 3);
    EXPECT_TRUE(vuDecodeUpper(word).illegal) << index;
  }
  EXPECT_FALSE(vuDecodeUpper(0x0000033C).illegal);  // index 48 does nothing
  // The first four words fail on their top seven bits (2, 3, 65 and 127), the next two on their
  // low six bits (0x33 and 0x3B), and the last three on second-table indices 8, 119 and 72.
  for (uint32_t word : {0x04000000u, 0x06000000u, 0x82000000u, 0xFE000000u, 0x80000033u, 0x8000003Bu,
                        0x800000BCu, 0x8000077Fu, 0x800004BCu}) {
    EXPECT_TRUE(vuDecodeLower(1, word).illegal) << std::hex << word;
  }
  // VU1 only.
  for (uint32_t word : {0x81E3067Cu, 0x80004EFCu, 0x8000273Cu, 0x800007BFu}) {
    // The first argument is the unit number. The same four words must pass as unit 1, which shows
    // that the unit and not the encoding makes them illegal.
    EXPECT_TRUE(vuDecodeLower(0, word).illegal) << std::hex << word;
    EXPECT_FALSE(vuDecodeLower(1, word).illegal) << std::hex << word;
  }
  // Both words have an empty lane mask: zero has the form of a load into vf0, and 0x8000033C, the
  // assembler's lower nop, that of a move. They must take no unit and write nothing.
  for (uint32_t word : {0u, 0x8000033Cu}) {
    const VuDecodedOp op = vuDecodeLower(1, word);
    EXPECT_FALSE(op.illegal);
    EXPECT_EQ(op.unitClass, VuUnitClass::None);
    EXPECT_EQ(op.vfWrite.mask, 0);
  }
  // With the I bit the lower word is an immediate.
  const VuDecodedPair pair = vuDecodeWords(1, 0x04000000u, 0x800002FFu);
  EXPECT_TRUE(pair.iBit);
  // 0x04000000 is in the illegal list above; here it is data and must not be decoded as an
  // instruction.
  EXPECT_FALSE(pair.lowerOp.illegal);
}

// The markers tell the interpreter which register needs its value from before the pair and which
// lower result to drop. ConflictsInsideOnePair in the interpreter tests runs the same two
// situations.
TEST(VuDecoder, PairConflictMarkersAndBits) {
  // add.xyzw vf2, vf3, vf4 | move.xyzw vf1, vf2: the lower reads what the upper writes.
  const VuDecodedPair reads = vuDecodeWords(1, 0x81E1133Cu, 0x01E418A8u | (1u << 30));
  EXPECT_EQ(reads.oldValueReg, 2);
  EXPECT_EQ(reads.discardReg, kVuNoRegister);
  EXPECT_TRUE(reads.eBit);
  EXPECT_FALSE(reads.iBit || reads.dBit || reads.tBit || reads.mBit);
  // add.x vf5, vf1, vf2 | move.y vf5, vf3: both write vf5.
  const VuDecodedPair writes = vuDecodeWords(1, 0x80851B3Cu, 0x01020968u | (1u << 28) | (1u << 27));
  // The upper half writes x and the lower half y, yet vf5 is marked: the comparison goes by
  // register and not by lane.
  EXPECT_EQ(writes.oldValueReg, 5);
  EXPECT_EQ(writes.discardReg, 5);
  EXPECT_TRUE(writes.dBit && writes.tBit);
  // Independent registers: no markers.
  const VuDecodedPair apart = vuDecodeWords(1, 0x81E1133Cu, 0x01E418E8u);
  EXPECT_EQ(apart.oldValueReg, kVuNoRegister);
  EXPECT_EQ(apart.discardReg, kVuNoRegister);
}

}  // namespace
