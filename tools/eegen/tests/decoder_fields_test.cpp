// Fields and flags of decoded instructions, the parts of the record the
// text comparison with objdump does not see.
#include <gtest/gtest.h>

#include "eegen/r5900_decoder.h"
#include "eegen/r5900_encoding.h"

namespace eegen {
namespace {

// One word decoded at one address, with the facts expected of it. A flag named in neither mask is
// left unchecked, so 0 in both, as for ori, says nothing about the flags.
struct FieldCase {
  const char* what;
  uint32_t word;
  uint32_t address;
  Opcode opcode;
  uint32_t flagsSet;    // must all be set
  uint32_t flagsClear;  // must all be clear
  uint8_t memoryWidth;
  // ori and lui expect 0x8000 where addi expects -32768 from the same low half. The immediate of
  // viaddi has only five bits: the field 10000 gives -16.
  int32_t imm;
  // Branches give address + 4 + imm * 4 modulo 2^32: at address 0 with imm -32768 that is 4 -
  // 0x20000 = 0xFFFE0004. Jumps shift their 26-bit field left by two and take the top four bits
  // from address + 4: for the jal at 0x1FFFFFFC that is 0x20000000, hence 0x20400000. Register
  // jumps expect 0, as their target is known only at run time.
  uint32_t target;
  // A number carried in the word outside the immediate: syscall has 0x12345 in bits 25 to 6, teq
  // has 0x3FF in bits 15 to 6, cache has 0x1F in the rt field, and vcallms has a 15-bit field
  // times 8, 0x7FFF * 8 = 0x3FFF8.
  uint32_t code;
};

// Selects the instructions whose fall-through lies past a delay slot. kFlagBlockEnd is not part of
// it: syscall ends its block yet falls through to address + 4.
constexpr uint32_t kCtl = kFlagBranch | kFlagJump | kFlagRegisterJump | kFlagDelaySlot;

const FieldCase kCases[] = {
    {"beql backwards", 0x512AFFFF, 0x100010, Opcode::BEQL,
     kFlagBranch | kFlagLikely | kFlagDelaySlot | kFlagConditional | kFlagBlockEnd | kFlagPcObserver,
     kFlagLink | kFlagJump, 0, -1, 0x100010, 0},
    {"beq wraps below address 0", 0x10008000, 0, Opcode::BEQ, kFlagBranch, kFlagLikely, 0, -32768, 0xFFFE0004, 0},
    {"jal takes the region of the delay slot", 0x0C100000, 0x1FFFFFFC, Opcode::JAL,
     kFlagJump | kFlagLink | kFlagDelaySlot | kFlagBlockEnd, kFlagConditional | kFlagBranch, 0, 0, 0x20400000, 0},
    {"j", 0x08040002, 0x100000, Opcode::J, kFlagJump | kFlagDelaySlot, kFlagLink, 0, 0, 0x100008, 0},
    {"jalr rd,rs", 0x00E03009, 0x100000, Opcode::JALR, kFlagRegisterJump | kFlagLink | kFlagBlockEnd,
     kFlagConditional, 0, 0, 0, 0},
    {"jr ra", 0x03E00008, 0x100000, Opcode::JR, kFlagRegisterJump | kFlagDelaySlot, kFlagLink, 0, 0, 0, 0},
    {"bgezall", 0x04F3FFFE, 0x100000, Opcode::BGEZALL, kFlagBranch | kFlagLink | kFlagLikely, 0, 0, -2, 0xFFFFC, 0},
    {"bc1tl", 0x4503FFFF, 0x100000, Opcode::BC1TL, kFlagBranch | kFlagLikely | kFlagCop1, 0, 0, -1, 0x100000, 0},
    {"lq is a 16-byte load", 0x7AF60010, 0x100000, Opcode::LQ, kFlagLoad | kFlagWide | kFlagPcObserver,
     kFlagStore | kFlagPartialWord, 16, 16, 0, 0},
    {"lwl is a partial word", 0x89AC0003, 0x100000, Opcode::LWL, kFlagLoad | kFlagPartialWord, kFlagStore, 4, 3, 0, 0},
    {"sdr", 0xB5490000, 0x100000, Opcode::SDR, kFlagStore | kFlagPartialWord, kFlagLoad, 8, 0, 0, 0},
    {"sqc2", 0xFA1FFFF0, 0x100000, Opcode::SQC2, kFlagStore | kFlagCop2, kFlagLoad, 16, -16, 0, 0},
    {"lwc1", 0xC5A00004, 0x100000, Opcode::LWC1, kFlagLoad | kFlagCop1, 0, 4, 4, 0, 0},
    {"cache moves nothing", 0xBE5FFFFC, 0x100000, Opcode::CACHE, 0, kFlagLoad | kFlagStore, 0, -4, 0, 0x1F},
    {"syscall ends its block", 0x0048D14C, 0x100000, Opcode::SYSCALL, kFlagBlockEnd | kFlagMayTrap | kFlagPcObserver,
     kFlagDelaySlot, 0, 0, 0, 0x12345},
    {"break code halves", 0x00030E4D, 0x100000, Opcode::BREAK, kFlagMayTrap, kFlagBlockEnd, 0, 0, 0, (3u << 10) | 0x39},
    {"teq code", 0x0064FFF4, 0x100000, Opcode::TEQ, kFlagMayTrap, 0, 0, 0, 0, 0x3FF},
    {"sync.p stype", 0x0000040F, 0x100000, Opcode::SYNC, 0, kFlagPcObserver, 0, 0, 0, 0x10},
    {"addi traps", 0x20418000, 0x100000, Opcode::ADDI, kFlagMayTrap, 0, 0, -32768, 0, 0},
    {"addiu does not", 0x24A6FFFF, 0x100000, Opcode::ADDIU, 0, kFlagMayTrap | kFlagPcObserver, 0, -1, 0, 0},
    {"ori zero-extends", 0x34028000, 0x100000, Opcode::ORI, 0, 0, 0, 0x8000, 0, 0},
    {"lui keeps the raw immediate", 0x3C138000, 0x100000, Opcode::LUI, 0, 0, 0, 0x8000, 0, 0},
    {"mtsab sign-extends", 0x0418FFFF, 0x100000, Opcode::MTSAB, kFlagMmi, 0, 0, -1, 0, 0},
    {"eret ends its block without a slot", 0x42000018, 0x100000, Opcode::ERET, kFlagBlockEnd | kFlagCop0,
     kFlagDelaySlot, 0, 0, 0, 0},
    {"mtpc counter register", 0x4094C83F, 0x100000, Opcode::MTPC, kFlagCop0, 0, 0, 0, 0, 31},
    {"mult1 is pipeline 1", 0x70220818, 0x100000, Opcode::MULT1, kFlagHiLo | kFlagPipeline1, 0, 0, 0, 0, 0},
    {"paddw is a wide MMI op", 0x70430808, 0x100000, Opcode::PADDW, kFlagMmi | kFlagWide, 0, 0, 0, 0, 0},
    {"viaddi negative immediate", 0x4A074432, 0x100000, Opcode::VIADDI, kFlagCop2, 0, 0, -16, 0, 0},
    {"vcallms micro address", 0x4A1FFFF8, 0x100000, Opcode::VCALLMS, kFlagCop2, 0, 0, 0, 0, 0x3FFF8},
    {"add.s observes pc", 0x460110C0, 0x100000, Opcode::ADD_S, kFlagCop1 | kFlagPcObserver, 0, 0, 0, 0, 0},
    {"mov.s does not", 0x46009446, 0x100000, Opcode::MOV_S, kFlagCop1, kFlagPcObserver, 0, 0, 0, 0},
};

TEST(DecoderFields, TableOfInstructions) {
  for (const FieldCase& c : kCases) {
    const Instruction in = decode(c.word, c.address);
    SCOPED_TRACE(c.what);
    EXPECT_EQ(opcodeName(in.opcode), opcodeName(c.opcode));
    EXPECT_EQ(in.flags & c.flagsSet, c.flagsSet);
    EXPECT_EQ(in.flags & c.flagsClear, 0u);
    EXPECT_EQ(in.memoryWidth, c.memoryWidth);
    EXPECT_EQ(in.imm, c.imm);
    EXPECT_EQ(in.target, c.target);
    EXPECT_EQ(in.code, c.code);
    if (!(in.flags & kCtl)) {
      EXPECT_EQ(in.fallThroughAddress(), c.address + 4);
    } else {
      EXPECT_EQ(in.fallThroughAddress(), c.address + 8);
    }
  }
}

TEST(DecoderFields, RegisterFieldsAndVectorSelectors) {
  Instruction in = decode(0x4B862901, 0);  // vaddy.xy $vf4,$vf5,$vf6
  EXPECT_EQ(in.opcode, Opcode::VADDbc);
  // The low two bits of the word pick the broadcast component, here 1 for y.
  EXPECT_EQ(in.bc, 1);
  // One bit per component with x highest, so xy is 8 + 4 = 0xC.
  EXPECT_EQ(in.dest, 0xC);
  EXPECT_EQ(in.fd(), 4);
  EXPECT_EQ(in.fs(), 5);
  EXPECT_EQ(in.ft(), 6);
  EXPECT_TRUE(in.has(kFlagBroadcast));

  in = decode(0x4B641BBC, 0);  // vdiv $Q,$vf3w,$vf4z
  EXPECT_EQ(in.opcode, Opcode::VDIV);
  EXPECT_EQ(in.fs(), 3);
  // Component numbers run from x = 0 to w = 3, so the w of fs is 3 and the z of ft is 2.
  EXPECT_EQ(in.fsf, 3);
  EXPECT_EQ(in.ft(), 4);
  EXPECT_EQ(in.ftf, 2);

  in = decode(0x48232001, 0);  // qmfc2.i $3,$vf4
  EXPECT_EQ(in.opcode, Opcode::QMFC2);
  EXPECT_EQ(in.interlock, 1);
  EXPECT_EQ(in.rt, 3);
  EXPECT_EQ(in.rd, 4);
  EXPECT_EQ(decode(0x48232000, 0).interlock, 0);

  in = decode(0x00E03009, 0);  // jalr $6,$7
  EXPECT_EQ(in.rs, 7);
  EXPECT_EQ(in.rd, 6);
}

TEST(DecoderFields, SqrtAcceptsBothOperandEncodings) {
  const Instruction gnu = decode(0x46007344, 0);      // operand in fs
  const Instruction r5900 = decode(0x46070344, 0);    // operand in ft
  EXPECT_EQ(gnu.opcode, Opcode::SQRT_S);
  EXPECT_EQ(r5900.opcode, Opcode::SQRT_S);
  // Reads the register from whichever field is in use: 0x7344 has 01110 = 14 in bits 15 to 11,
  // while the other word has 7 in bits 20 to 16 and zero in fs.
  EXPECT_EQ(gnu.sqrtOperand(), 14);
  EXPECT_EQ(r5900.sqrtOperand(), 7);
  EXPECT_EQ(gnu.fd(), 13);
  EXPECT_FALSE(decode(0x46077344, 0).valid());  // both set: no instruction
}

TEST(DecoderFields, InvalidWordsKeepTheirRawFields) {
  const Instruction in = decode(0x74A5F00F, 0x100);
  EXPECT_FALSE(in.valid());
  // With no flags set, code that tests for loads, branches or traps passes an invalid word by. The
  // raw fields are still cut out: 0xF00F >> 11 = 30 for rd.
  EXPECT_EQ(in.flags, 0u);
  EXPECT_EQ(in.rs, 5);
  EXPECT_EQ(in.rt, 5);
  EXPECT_EQ(in.rd, 30);
  EXPECT_EQ(in.word, 0x74A5F00Fu);
  EXPECT_EQ(in.address, 0x100u);
}

// Every encoding of one instruction carries the same facts, and every
// opcode has an encoding.
TEST(DecoderFields, OpcodeInfoAgreesWithEveryEncoding) {
  for (const EncodingRow& row : encodingRows()) {
    const OpcodeInfo& info = opcodeInfo(row.opcode);
    EXPECT_EQ(info.opcode, row.opcode);
    EXPECT_EQ(info.flags, row.flags) << row.spelling;
    EXPECT_EQ(info.memoryWidth, row.memoryWidth) << row.spelling;
    EXPECT_EQ(info.spelling, row.spelling);
    // A match bit outside the mask could never equal word & mask, which has that bit clear, so the
    // row would accept no word.
    EXPECT_EQ(row.match & ~row.mask, 0u) << row.spelling;
    // Loads and stores have a width, nothing else has one.
    EXPECT_EQ(row.memoryWidth != 0, (row.flags & (kFlagLoad | kFlagStore)) != 0) << row.spelling;
  }
  for (int i = 1; i < kOpcodeCount; ++i) {
    EXPECT_NE(opcodeInfo(static_cast<Opcode>(i)).spelling, "invalid") << opcodeName(static_cast<Opcode>(i));
  }
  // The spelling differs from the enumerator's name here, so text meant to agree with objdump must
  // come from spelling and not from the name.
  EXPECT_EQ(opcodeInfo(Opcode::CVT_W_S).spelling, "trunc.w.s");
  EXPECT_EQ(opcodeInfo(Opcode::Invalid).flags, 0u);
}

}  // namespace
}  // namespace eegen
