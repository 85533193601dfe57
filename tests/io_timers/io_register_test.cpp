// What a 32-bit write does to each register group of the I/O page and what a
// read returns: the plain words, IPU, D_STAT, the VIF1 register file, the
// GIF_STAT composition and the DMA control words.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gif_queue.h"
#include "ps2_memory.h"

namespace {

class IoRegisterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(mem.initialize(0x2000000)); }
  PS2Memory mem;
};

TEST_F(IoRegisterTest, EachGroupStoresReadsAndAnswersAsItsTableSays) {
  struct Case {
    uint32_t address;
    uint32_t value;
    bool result;
    uint32_t read;
  };
  const Case cases[] = {
      {0x10000000, 0x00051234, true, 0x1234},          // T0_COUNT, stopped
      {0x10001830, 0xDEADBEEF, false, 0xDEADBEEF},     // no HOLD on timer 3: plain word
      {0x10000100, 0x77, false, 0x77},                 // in timer 0's block, no register
      {0x10000204, 0x99, false, 0},                    // reads 0
      {0x10002000, 0x80000001, true, 0x80000001},      // IPU_CMD
      {0x10002010, 0x80000001, true, 0x1},             // IPU_CTRL drops bit 31
      {0x10002008, 0x55, true, 0},                     // inside the IPU block, no register
      {0x10003000, 0xFFFFFFFF, false, 0xFFFFFFFF},     // GIF_CTRL
      {0x10003010, 0x7, false, 0x7},                   // GIF_MODE
      {0x10003810, 0x11223344, true, 0x11223344},      // VIF0 register
      {0x10003C20, 0x3, true, 0x3},                    // VIF1 ERR
      {0x10003E00, 0x3, false, 0x3},                   // past the VIF1 registers
      {0x10004000, 0x1234, false, 0x1234},             // VIF0 FIFO, 32-bit store
      {0x10005000, 0x5678, false, 0x5678},             // VIF1 FIFO, 32-bit store
      {0x10007010, 0xABC, false, 0xABC},               // anything else in the page
      {0x10008010, 0x00100000, true, 0x00100000},      // VIF0 MADR
      {0x1000A000, 0x00000185, true, 0x00000085},      // GIF CHCR reads STR clear
      {0x1000E000, 0x00000101, true, 0x00000001},      // D_CTRL reads bit 8 clear
      {0x1000E020, 0x3FF, true, 0x3FF},                // D_PCR
      {0x1000E060, 0x1234, true, 0x1234},              // D_STADR
      {0x1000F000, 0x4, false, 0x4},                   // INTC_STAT
      {0x1000F010, 0x4, false, 0x4},                   // INTC_MASK
      {0x1000F200, 0x1, false, 0},                     // SIF registers
      {0x1000F230, 0x1, false, 0x60000},
      {0x1000F240, 0x1, false, 0xF0000002},
      {0x1000F260, 0x1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "address 0x" << c.address);
    EXPECT_EQ(mem.writeIORegister(c.address, c.value), c.result);
    EXPECT_EQ(mem.read32(c.address), c.read);
  }
}

TEST_F(IoRegisterTest, IpuResetClearsCommandBitstreamPointerAndTop) {
  mem.write32(0x10002000, 0x11);
  mem.write32(0x10002020, 0x22);
  mem.write32(0x10002030, 0x33);
  mem.write32(0x10002010, 0x00000005);  // no reset bit: the others stay
  EXPECT_EQ(mem.read32(0x10002020), 0x22u);

  mem.write32(0x10002010, 0x40000000);
  EXPECT_EQ(mem.storedIoWord(0x10002010), 0x40000000u);
  for (uint32_t a : {0x10002000u, 0x10002020u, 0x10002030u}) EXPECT_EQ(mem.read32(a), 0u) << std::hex << a;
}

TEST_F(IoRegisterTest, DStatClearsStatusTogglesMaskAndDerivesBit31) {
  struct Step {
    uint32_t write;
    uint32_t after;
  };
  // From a never-written D_STAT, with statuses set the way channel
  // completions set them in between.
  mem.ioWord(0x1000E010) = 0x00000006;
  const Step steps[] = {
      {0x00020002, 0x00020004},  // status 1 cleared, mask 17 set
      {0x00040000, 0x80060004},  // mask 18 meets status 2
      {0x80000000, 0x80060004},  // bit 31 of the value plays no part
      {0x00000004, 0x00060000},  // status 2 cleared: bit 31 goes
      {0x00060000, 0x00000000},  // both masks toggled back off
  };
  for (const Step& s : steps) {
    EXPECT_TRUE(mem.writeIORegister(0x1000E010, s.write));
    EXPECT_EQ(mem.read32(0x1000E010), s.after) << std::hex << "write 0x" << s.write;
  }

  // Bits 10-15 and 26-30 are not the guest's to change.
  mem.ioWord(0x1000E010) = 0x7C00FC00u;
  mem.write32(0x1000E010, 0xFFFFFFFFu);
  EXPECT_EQ(mem.read32(0x1000E010), 0x7FFFFC00u);
}

TEST_F(IoRegisterTest, Vif1RegisterWritesReachTheRegisterFileMasked) {
  struct Case {
    uint32_t address;
    uint32_t VifRegisters::*field;
    uint32_t value;
    uint32_t expected;
  };
  const Case cases[] = {
      {0x10003C40, &VifRegisters::cycle, 0xFFFFFFFF, 0xFFFF},
      {0x10003C50, &VifRegisters::mode, 0xFFFFFFFF, 0x3},
      {0x10003C60, &VifRegisters::num, 0xFFFFFFFF, 0xFF},
      {0x10003C70, &VifRegisters::mask, 0xFFFFFFFF, 0xFFFFFFFF},
      {0x10003C80, &VifRegisters::code, 0x6000ABCD, 0x6000ABCD},
      {0x10003C90, &VifRegisters::itops, 0xFFFFFFFF, 0x3FF},
      {0x10003CA0, &VifRegisters::base, 0xFFFFFFFF, 0x3FF},
      {0x10003CB0, &VifRegisters::ofst, 0xFFFFFFFF, 0x3FF},
      {0x10003CC0, &VifRegisters::tops, 0xFFFFFFFF, 0x3FF},
      {0x10003CD0, &VifRegisters::itop, 0xFFFFFFFF, 0x3FF},
      {0x10003CE0, &VifRegisters::top, 0xFFFFFFFF, 0x3FF},
  };
  for (const Case& c : cases) {
    mem.write32(c.address, c.value);
    EXPECT_EQ(mem.vif1Regs.*c.field, c.expected) << std::hex << c.address;
    EXPECT_EQ(mem.storedIoWord(c.address), c.value) << std::hex << c.address;
  }

  // MARK also clears the MARK bit of STAT; STAT and ERR writes change only
  // the stored word; VIF0's file is left alone by its registers.
  mem.vif1Regs.stat = 0x41;
  mem.write32(0x10003C30, 0x12345);
  EXPECT_EQ(mem.vif1Regs.mark, 0x2345u);
  EXPECT_EQ(mem.vif1Regs.stat, 0x01u);
  mem.write32(0x10003C00, 0xFFFFFFFF);
  mem.write32(0x10003C20, 0xFFFFFFFF);
  EXPECT_EQ(mem.vif1Regs.stat, 0x01u);
  EXPECT_EQ(mem.vif1Regs.err, 0u);
  mem.write32(0x10003840, 0xFFFF);
  EXPECT_EQ(mem.vif0Regs.cycle, 0u);
}

TEST_F(IoRegisterTest, VifRegisterWritesAreCountedAndOthersAreNot) {
  mem.write32(0x10003800, 1);
  mem.write32(0x100039FC, 1);
  mem.write32(0x10003C00, 1);
  mem.write32(0x10003DFC, 1);
  mem.write8(0x10003C31, 1);  // a narrow store reaches the register write once
  mem.write32(0x10003A00, 1);
  mem.write32(0x10003000, 1);
  mem.write32(0x10003E00, 1);
  EXPECT_EQ(mem.vifRegisterWriteCount.load(), 5u);
}

TEST_F(IoRegisterTest, FbrstStallClearAndReset) {
  mem.vif1Regs.stat = 0x3FFF;
  mem.write32(0x10003C10, 0x8);
  EXPECT_EQ(mem.vif1Regs.stat, 0xFFu);

  uint32_t* words = reinterpret_cast<uint32_t*>(&mem.vif1Regs);
  for (int i = 0; i < 23; ++i) words[i] = 0x100u + uint32_t(i);
  mem.pendingImageQwords = 7;
  mem.pendingImageDirectHL = true;
  mem.write32(0x10003C10, 0x1);
  for (int i = 0; i < 23; ++i) EXPECT_EQ(words[i], 0u) << "word " << i;
  EXPECT_EQ(mem.pendingImageQwords, 0u);
  EXPECT_FALSE(mem.pendingImageDirectHL);
  EXPECT_EQ(mem.storedIoWord(0x10003C10), 0x1u);
}

TEST_F(IoRegisterTest, FbrstResetWhileMaskedReleasesAndFlushesTheHeldPackets) {
  GifQueue queue(GifQueueSettings{});
  std::vector<std::vector<uint8_t>> submitted;
  queue.setSubmitCallback([&](const uint8_t* d, uint32_t n) { submitted.emplace_back(d, d + n); });
  mem.gifQueue = &queue;

  std::vector<uint8_t> first(32, 0xA1), second(16, 0xB2);
  mem.path3Masked = true;
  mem.submitGifPacket(3, first.data(), 32, false, false);
  mem.submitGifPacket(3, second.data(), 16, false, false);
  ASSERT_EQ(mem.heldPath3Packets.size(), 2u);
  mem.vif1Regs.stat = 0x3F00;

  mem.write32(0x10003C10, 0x9);
  EXPECT_FALSE(mem.path3Masked);
  EXPECT_EQ(mem.vif1Regs.stat, 0u);
  EXPECT_TRUE(mem.heldPath3Packets.empty());
  EXPECT_EQ(queue.heldPacketCount(), 0u);
  EXPECT_EQ(submitted, (std::vector<std::vector<uint8_t>>{first, second}));
}

TEST_F(IoRegisterTest, GifStatComposesMaskCtrlAndModeBits) {
  struct Case {
    uint32_t stat, ctrl, mode;
    bool masked;
    uint32_t read;
  };
  const Case cases[] = {
      {0x10000005, 0x0, 0x0, false, 0x10000000},
      {0x10000005, 0xF, 0x7, true, 0x1000000F},
      {0x00000000, 0x8, 0x0, false, 0x00000008},
      {0x00000000, 0x0, 0xA, false, 0x00000000},
      {0xFFFFFFFF, 0x0, 0x0, false, 0xFFFFFFF0},
      {0x00000000, 0x0, 0x0, true, 0x00000002},
  };
  for (const Case& c : cases) {
    mem.write32(0x10003020, c.stat);
    mem.write32(0x10003000, c.ctrl);
    mem.write32(0x10003010, c.mode);
    mem.path3Masked = c.masked;
    EXPECT_EQ(mem.read32(0x10003020), c.read) << std::hex << c.stat << ' ' << c.ctrl << ' ' << c.mode;
  }

  // Composing creates no words.
  ASSERT_TRUE(mem.initialize(0x2000000));
  mem.path3Masked = true;
  EXPECT_EQ(mem.read32(0x10003020), 2u);
  EXPECT_TRUE(mem.ioRegisters.empty());
}

TEST_F(IoRegisterTest, EveryChannelControlWordReadsAndStoresBackWithStrClear) {
  // A chain start reads its first tag at TADR 0: an end tag whose upper half
  // is all ones leaves CHCR's TAG field as written.
  mem.write32(0, 0xFFFF0000u);
  for (uint32_t base : {0x10008000u, 0x10009000u, 0x1000A000u, 0x1000B000u, 0x1000B400u, 0x1000C000u,
                        0x1000C400u, 0x1000C800u, 0x1000D000u, 0x1000D400u}) {
    mem.write32(base, 0xFFFF0145u);
    EXPECT_EQ(mem.read32(base), 0xFFFF0045u) << std::hex << base;
    EXPECT_EQ(mem.storedIoWord(base), 0xFFFF0045u) << std::hex << base;
  }
}

}  // namespace
