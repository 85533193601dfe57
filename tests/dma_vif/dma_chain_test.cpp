// Channel starts of the DMA controller: the source-chain walk (every tag id,
// the call/ret stack, IRQ with TIE, wrap, scratchpad tags, the tag limit and
// the cap on looping chains), normal-mode transfers, D_CTRL gating, D_STAT,
// the scratchpad channels and the IPU_TO feed.
//
// The chain cases start the GIF channel with no sink, so the gathered bytes
// stay queued where the test can read them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dma_tag.h"
#include "dma_vif_fixture.h"
#include "guest_access_fault.h"
#include "ipu_byte_source.h"
#include "ps2_memory.h"

namespace {

using namespace dma_vif_test;
using namespace dma_tag_id;
using namespace dma_channel;

class DmaChainTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(mem.initialize(0x2000000)); }

  // Starts a source chain at `tadr` on the GIF channel; true when something
  // was gathered.
  bool startGifChain(uint32_t tadr, uint32_t chcr = 0x104u) {
    // TADR has to be set first, because the CHCR write below starts the channel and walks the
    // chain before it returns.
    mem.write32(kGif + kTadr, tadr);
    mem.write32(kGif, chcr);
    return !mem.pendingGifTransfers.empty();
  }
  // Looks at the first queued transfer only, which is why tests that start several chains clear
  // the queue in between.
  Bytes gathered() const { return mem.pendingGifTransfers.empty() ? Bytes{} : mem.pendingGifTransfers[0].data; }
  uint32_t tadr() const { return mem.storedIoWord(kGif + kTadr); }
  // ASP is the two-bit field at bits 4 and 5 of CHCR and counts the return addresses still on the
  // call stack.
  uint32_t asp() const { return (mem.storedIoWord(kGif) >> 4) & 3u; }

  PS2Memory mem;
};

// One chain per case: tags and data placed in RDRAM, the markers the walk
// must gather in order, and where TADR and ASP end up.
TEST_F(DmaChainTest, EveryTagIdAndTheCallStackGatherInChainOrder) {
  // The start address comes last with a default, so that a case lists it only when its chain
  // begins elsewhere. The build functions capture nothing, which lets them convert to plain
  // function pointers.
  struct Case {
    const char* name;
    void (*build)(PS2Memory&);
    std::vector<uint8_t> markers;
    uint32_t tadr;
    uint32_t asp;
    uint32_t start = 0x1000;
  };
  const Case cases[] = {
      {"cnt next end",
       [](PS2Memory& m) {
         // The two quadwords of data fill 0x1010 to 0x102F, so a cnt tag continues at 0x1030. The
         // end tag leaves TADR on itself, at 0x2000.
         putTag(m, 0x1000, kCnt, 2);
         putMarkedQwords(m.rdram() + 0x1010, 2, 0x10);
         putTag(m, 0x1030, kNext, 0, 0x2000);
         putTag(m, 0x2000, kEnd, 1);
         putMarkedQwords(m.rdram() + 0x2010, 1, 0x20);
       },
       {0x10, 0x11, 0x20}, 0x2000, 0},
      {"refe ends after its data",
       [](PS2Memory& m) {
         // A refe tag has its data elsewhere, so TADR moves only past the tag itself, to 0x1010,
         // unlike an end tag, which leaves TADR in place.
         putTag(m, 0x1000, kRefe, 2, 0x5000);
         putMarkedQwords(m.rdram() + 0x5000, 2, 0x50);
         putTag(m, 0x1010, kEnd, 1);  // never read
       },
       {0x50, 0x51}, 0x1010, 0},
      {"ref and refs read at ADDR and go on behind the tag",
       [](PS2Memory& m) {
         putTag(m, 0x1000, kRef, 1, 0x5000);
         putTag(m, 0x1010, kRefs, 1, 0x6000);
         putTag(m, 0x1020, kEnd, 0);
         putMarkedQwords(m.rdram() + 0x5000, 1, 0x50);
         putMarkedQwords(m.rdram() + 0x6000, 1, 0x60);
       },
       {0x50, 0x60}, 0x1020, 0},
      {"call call ret ret end",
       [](PS2Memory& m) {
         // A call sends the data behind its tag, pushes the address after that data and jumps.
         // Here 0x1020 and then 0x3020 are pushed; the ret at 0x4000 pops 0x3020 and the ret there
         // pops 0x1020, where the end tag finishes with an empty stack.
         putTag(m, 0x1000, kCall, 1, 0x3000);
         putMarkedQwords(m.rdram() + 0x1010, 1, 0x10);
         putTag(m, 0x1020, kEnd, 1);
         putMarkedQwords(m.rdram() + 0x1030, 1, 0x90);
         putTag(m, 0x3000, kCall, 1, 0x4000);
         putMarkedQwords(m.rdram() + 0x3010, 1, 0x30);
         putTag(m, 0x3020, kRet, 1);
         putMarkedQwords(m.rdram() + 0x3030, 1, 0x32);
         putTag(m, 0x4000, kRet, 1);
         putMarkedQwords(m.rdram() + 0x4010, 1, 0x40);
       },
       {0x10, 0x30, 0x40, 0x32, 0x90}, 0x1020, 0},
      {"a third nested call pushes nothing",
       [](PS2Memory& m) {
         // The first two calls push 0x1010 and 0x2010, which fills the stack. The third still
         // jumps to 0x4000, but 0x3010 is not kept as a return address.
         putTag(m, 0x1000, kCall, 0, 0x2000);
         putTag(m, 0x1010, kEnd, 1);
         putMarkedQwords(m.rdram() + 0x1020, 1, 0x11);
         putTag(m, 0x2000, kCall, 0, 0x3000);
         putTag(m, 0x2010, kRet, 1);
         putMarkedQwords(m.rdram() + 0x2020, 1, 0x21);
         putTag(m, 0x3000, kCall, 0, 0x4000);
         putTag(m, 0x3010, kCnt, 1);  // behind the third call: never reached
         putMarkedQwords(m.rdram() + 0x3020, 1, 0x31);
         putTag(m, 0x4000, kRet, 1);
         putMarkedQwords(m.rdram() + 0x4010, 1, 0x41);
       },
       // 4000's ret goes behind the second call, 2010's ret behind the first.
       {0x41, 0x21, 0x11}, 0x1010, 0},
      {"ret with an empty stack ends at the ret tag",
       [](PS2Memory& m) {
         // The ret tag's own data is still gathered before the walk finds nothing to pop and ends.
         putTag(m, 0x1000, kCnt, 1);
         putMarkedQwords(m.rdram() + 0x1010, 1, 0x10);
         putTag(m, 0x1020, kRet, 1);
         putMarkedQwords(m.rdram() + 0x1030, 1, 0x20);
       },
       {0x10, 0x20}, 0x1020, 0},
      {"IRQ without TIE goes on",
       [](PS2Memory& m) {
         putTag(m, 0x1000, kCnt, 1, 0, true);
         putMarkedQwords(m.rdram() + 0x1010, 1, 0x10);
         putTag(m, 0x1020, kEnd, 1);
         putMarkedQwords(m.rdram() + 0x1030, 1, 0x20);
       },
       {0x10, 0x20}, 0x1020, 0},
      {"data at the end of RDRAM goes on at its start",
       [](PS2Memory& m) {
         // The first quadword ends exactly at 0x2000000, the size of RDRAM, so the second one is
         // read from offset 0.
         putTag(m, 0x1000, kRefe, 2, 0x1FFFFF0);
         putMarkedQwords(m.rdram() + 0x1FFFFF0, 1, 0xE0);
         putMarkedQwords(m.rdram(), 1, 0xE1);
       },
       {0xE0, 0xE1}, 0x1010, 0},
      {"a tag at 0x80001000 is RDRAM's",
       [](PS2Memory& m) {
         // Only the memory access folds the address; TADR keeps its upper bit and advances from
         // 0x80001000 to 0x80001010.
         putTag(m, 0x1000, kRefe, 1, 0x80005000);
         putMarkedQwords(m.rdram() + 0x5000, 1, 0x55);
       },
       {0x55}, 0x80001010, 0, 0x80001000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The tags and call stack of the previous case must not leak into this one.
    ASSERT_TRUE(mem.initialize(0x2000000));
    mem.pendingGifTransfers.clear();  // queues outlive a re-initialisation
    c.build(mem);
    ASSERT_TRUE(startGifChain(c.start));
    EXPECT_EQ(markersOf(gathered()), c.markers);
    EXPECT_EQ(tadr(), c.tadr);
    EXPECT_EQ(asp(), c.asp);
    EXPECT_EQ(mem.storedIoWord(kGif) & kStr, kStr);  // until the channel completes
  }
}

// The chain ends inside the called part without a ret, so the pushed address 0x1020 (tag at
// 0x1000, 16 bytes of tag, 16 bytes of data) stays in ASR0 and ASP stays 1.
TEST_F(DmaChainTest, TheWalkKeepsTheLastTagsUpperHalfAndTheStackRegisters) {
  putTag(mem, 0x1000, kCall, 1, 0x2000, false, 0, 0, 0x0ABC0000u);
  putTag(mem, 0x2000, kEnd, 0, 0, false, 0, 0, 0x05670000u);
  mem.write32(kGif + kMadr, 0x1234);
  mem.write32(kGif + kQwc, 7);
  ASSERT_TRUE(startGifChain(0x1000));
  const uint32_t chcr = mem.storedIoWord(kGif);
  // The end tag gives 0x7000 + 0x0567; nothing of the call tag's 0x0ABC is left.
  EXPECT_EQ(chcr >> 16, 0x7567u);  // end tag: id 7 over the extra bits
  EXPECT_EQ(asp(), 1u);
  EXPECT_EQ(mem.storedIoWord(kGif + kAsr0), 0x1020u);
  // The walk does not write its working address and count back: MADR and QWC still hold what was
  // stored before the start.
  EXPECT_EQ(mem.storedIoWord(kGif + kMadr), 0x1234u);
  EXPECT_EQ(mem.storedIoWord(kGif + kQwc), 7u);
}

TEST_F(DmaChainTest, IrqWithTieStopsAfterTheTagsData) {
  putTag(mem, 0x1000, kCnt, 1, 0, true);
  putMarkedQwords(mem.rdram() + 0x1010, 1, 0x10);
  putTag(mem, 0x1020, kEnd, 1);
  // 0x184 is the usual chain start 0x104 plus 0x80, the TIE bit. With it the IRQ flag of the cnt
  // tag ends the walk, and TADR is left on the tag that would have come next.
  ASSERT_TRUE(startGifChain(0x1000, 0x184u));
  EXPECT_EQ(markersOf(gathered()), std::vector<uint8_t>{0x10});
  EXPECT_EQ(tadr(), 0x1020u);
}

TEST_F(DmaChainTest, ScratchpadTagsWithAndWithoutBit31) {
  for (uint32_t address : {0x70000100u, 0xF0000100u}) {
    ASSERT_TRUE(mem.initialize(0x2000000));
    mem.pendingGifTransfers.clear();
    uint8_t* spr = mem.scratchpad();
    // Built by hand because the scratchpad is a separate buffer from RDRAM: the id goes to bit 28
    // and up, the quadword count into the low bits.
    const uint32_t tag[4] = {(kCnt << 28) | 1, 0, 0, 0};
    std::memcpy(spr + 0x100, tag, 16);
    putMarkedQwords(spr + 0x110, 1, 0x77);
    const uint32_t end[4] = {kEnd << 28, 0, 0, 0};
    std::memcpy(spr + 0x120, end, 16);
    ASSERT_TRUE(startGifChain(address)) << std::hex << address;
    EXPECT_EQ(markersOf(gathered()), std::vector<uint8_t>{0x77});
    // One tag and one quadword of data make 0x20; the end tag adds nothing, and TADR keeps the
    // address form it was given.
    EXPECT_EQ(tadr(), address + 0x20);
  }
}

// The VIF sees one continuous stream: mark, stcycl, strow, 1, 2, 3, and then 4 and nop from the
// end tag. The strow is complete only if the second tag's words follow the data directly and in
// order.
TEST_F(DmaChainTest, TtePutsTheTagsUpperWordsIntoTheStream) {
  // On VIF0 the tag's words 2 and 3 are VIF codes of their own.
  putTag(mem, 0x1000, kCnt, 1, 0, false, vif::mark(0x1234), vif::stcycl(4, 4));
  Stream s;
  s.words({vif::strow(), 1, 2, 3});
  std::memcpy(mem.rdram() + 0x1010, s.data(), 16);
  putTag(mem, 0x1020, kEnd, 0, 0, false, 4, vif::nop());  // 4 is the fourth row word
  mem.write32(kVif0 + kTadr, 0x1000);
  // 0x145 contains the chain start 0x104 and adds 0x40, the TTE bit, which sends the tags' upper
  // words along.
  mem.write32(kVif0, 0x145);
  EXPECT_EQ(mem.vif0Regs.mark, 0x1234u);
  EXPECT_EQ(mem.vif0Regs.cycle, 0x0404u);
  EXPECT_EQ(mem.vif0Regs.row[0], 1u);
  EXPECT_EQ(mem.vif0Regs.row[3], 4u);
  // Bit 0 of D_STAT is the completion status of channel 0, VIF0.
  EXPECT_EQ(mem.storedIoWord(kDStat) & 1u, 1u);
}

TEST_F(DmaChainTest, UnreadableTagsEndTheWalkWithTadrUnchanged) {
  // One address in the I/O page, then one 8 bytes before the end of RDRAM and one 8 bytes before
  // the end of the scratchpad. The last two leave room for only half of a 16-byte tag; unlike
  // data, a tag does not wrap.
  for (uint32_t address : {0x10000100u, 0x1FFFFF8u, 0x70003FF8u}) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(startGifChain(address)) << std::hex << address;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(tadr(), address);
    EXPECT_NE(err.find("no tag can be read"), std::string::npos) << err;
  }
}

TEST_F(DmaChainTest, DataOutsideMemoryIsSkippedAndTheWalkGoesOn) {
  putTag(mem, 0x1000, kRef, 2, 0x10000000);  // the I/O page: no memory behind it
  putTag(mem, 0x1010, kEnd, 1);
  putMarkedQwords(mem.rdram() + 0x1020, 1, 0x42);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(startGifChain(0x1000));
  const std::string err = testing::internal::GetCapturedStderr();
  // The two quadwords that could not be read leave no gap or filler in the stream; only the end
  // tag's data is there.
  EXPECT_EQ(markersOf(gathered()), std::vector<uint8_t>{0x42});
  EXPECT_NE(err.find("outside memory"), std::string::npos) << err;
}

TEST_F(DmaChainTest, ATlbMissOnChainDataLeavesTheStoreAndQueuesNothing) {
  // The tag sits at the end of a mapped page; its data is in the next page,
  // which no TLB entry maps.
  ASSERT_TRUE(mem.writeTlbEntry(0, 0xC0000000u, 0x10, 0, true));
  // Page frame 0x10 starts at physical 0x10000, so this tag is seen at 0xC0000FF0 and its data
  // would begin at 0xC0001000.
  putTag(mem, 0x10FF0, kCnt, 1);
  mem.write32(kGif + kTadr, 0xC0000FF0u);
  // The fault comes out of the register write itself, since the walk runs inside it.
  EXPECT_THROW(mem.write32(kGif, 0x104), GuestAccessFault);
  EXPECT_TRUE(mem.pendingGifTransfers.empty());
}

TEST_F(DmaChainTest, TheTagLimitEndsAChainAtTheNextTag) {
  // A next tag pointing at itself never ends.
  putTag(mem, 0x1000, kNext, 0, 0x1000);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(startGifChain(0x1000));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(tadr(), 0x1000u);
  EXPECT_NE(err.find("[dma] longest chain so far: 1048576 tags (channel 1000a000)"), std::string::npos) << err;
}

TEST_F(DmaChainTest, TheLongestChainLineAppearsAbove2048Tags) {
  // Tags without data lie 16 bytes apart, so the chain is one block of cnt tags closed by an end
  // tag. Building 2049 over 2048 turns the old end tag into a cnt and puts the new one behind it.
  auto chainOf = [&](int tags) {
    for (int i = 0; i < tags - 1; ++i) putTag(mem, 0x10000 + 16 * i, kCnt, 0);
    putTag(mem, 0x10000 + 16 * (tags - 1), kEnd, 0);
  };
  chainOf(2048);
  testing::internal::CaptureStderr();
  startGifChain(0x10000);
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("longest chain"), std::string::npos);
  chainOf(2049);
  testing::internal::CaptureStderr();
  startGifChain(0x10000);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("longest chain so far: 2049 tags (channel 1000a000)"),
            std::string::npos);
}

TEST_F(DmaChainTest, ALoopingChainStopsAtTheByteCapWithAMessage) {
  // 1 MiB of data per pass: without a cap this would gather a terabyte.
  putTag(mem, 0x100000, kNext, 0xFFFF, 0x100000);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(startGifChain(0x100000));
  const std::string err = testing::internal::GetCapturedStderr();
  const size_t perTag = 0xFFFF * 16;
  // Only whole tags are gathered: 0x4000000 / 1048560 is 64, and 64 * 1048560 = 67107840 bytes,
  // 1024 short of the cap. A 65th tag would go over it.
  EXPECT_EQ(gathered().size(), (size_t(0x4000000) / perTag) * perTag);
  EXPECT_EQ(tadr(), 0x100000u);
  EXPECT_NE(err.find("does not end"), std::string::npos) << err;
}

// ---- starts, completions and gating ----

TEST_F(DmaChainTest, DctrlWithDmaeClearIgnoresStarts) {
  GifRecorder gif;
  gif.attach(mem);
  putMarkedQwords(mem.rdram() + 0x1000, 1, 1);
  // Address and count are set again for every start, because a completed transfer leaves QWC at 0.
  auto start = [&] {
    mem.write32(kGif + kMadr, 0x1000);
    mem.write32(kGif + kQwc, 1);
    mem.write32(kGif, 0x100);
  };
  start();  // D_CTRL never written: starts run
  EXPECT_EQ(gif.packets.size(), 1u);
  mem.write32(kDCtrl, 0);
  start();
  EXPECT_EQ(gif.packets.size(), 1u);
  // An ignored start is not counted either.
  EXPECT_EQ(mem.dmaStartCount.load(), 1u);
  mem.write32(kDCtrl, 1);
  start();
  EXPECT_EQ(gif.packets.size(), 2u);
}

// 0x800 quadwords are 0x8000 bytes, and only 0x4000 of them fit before the end of RDRAM. The
// transfer is delivered as two packets, the second one from offset 0.
TEST_F(DmaChainTest, AGifNormalStartWrapsAtTheEndOfRdramAndCompletes) {
  GifRecorder gif;
  gif.attach(mem);
  putMarkedQwords(mem.rdram() + 0x1FFC000, 1, 0xA0);
  putMarkedQwords(mem.rdram(), 1, 0xB0);
  mem.write32(kGif + kMadr, 0x1FFC000);
  mem.write32(kGif + kQwc, 0x800);
  mem.write32(kGif, 0x101);
  ASSERT_EQ(gif.packets.size(), 2u);
  EXPECT_EQ(gif.packets[0].size(), 0x4000u);
  EXPECT_EQ(gif.packets[0][0], 0xA0);
  EXPECT_EQ(gif.packets[1].size(), 0x4000u);
  EXPECT_EQ(gif.packets[1][0], 0xB0);
  EXPECT_EQ(mem.gifPacketCount.load(), 2u);
  EXPECT_EQ((mem.storedIoWord(0x10003020) >> 24) & 0x1Fu, 16u);
  EXPECT_EQ(mem.storedIoWord(kGif) & kStr, 0u);
  EXPECT_EQ(mem.storedIoWord(kGif + kQwc), 0u);
  // Completion clears STR and QWC but leaves MADR at the start address.
  EXPECT_EQ(mem.storedIoWord(kGif + kMadr), 0x1FFC000u);
  // Bit 2 is the status of channel 2, the GIF, the same number the completion list gives.
  EXPECT_EQ(mem.storedIoWord(kDStat) & 4u, 4u);
  EXPECT_EQ(mem.takeCompletedChannels(), std::vector<int>{2});
}

TEST_F(DmaChainTest, TransfersOutsideMemoryAreSkippedButTheChannelCompletes) {
  GifRecorder gif;
  gif.attach(mem);
  testing::internal::CaptureStderr();
  mem.write32(kGif + kMadr, 0x10000000);
  mem.write32(kGif + kQwc, 4);
  mem.write32(kGif, 0x101);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(gif.packets.empty());
  EXPECT_NE(err.find("outside memory"), std::string::npos) << err;
  // The channel completes even though no packet was sent, so a guest waiting for it does not hang.
  EXPECT_EQ(mem.takeCompletedChannels(), std::vector<int>{2});
}

TEST_F(DmaChainTest, QwcIsASixteenBitCount) {
  GifRecorder gif;
  gif.attach(mem);
  mem.write32(kGif + kMadr, 0x1000);
  // Only the low 16 bits count: 0x10002 becomes 2 quadwords, or 32 bytes.
  mem.write32(kGif + kQwc, 0x10002);
  mem.write32(kGif, 0x101);
  ASSERT_EQ(gif.packets.size(), 1u);
  EXPECT_EQ(gif.packets[0].size(), 32u);
}

TEST_F(DmaChainTest, AMaskedPath3HoldsTheGifTransferAndTheChannelStillCompletes) {
  GifRecorder gif;
  gif.attach(mem);
  mem.setPath3Masked(true);
  mem.write32(kGif + kMadr, 0x1000);
  mem.write32(kGif + kQwc, 2);
  mem.write32(kGif, 0x101);
  EXPECT_TRUE(gif.packets.empty());
  EXPECT_EQ(mem.heldPath3Packets.size(), 1u);
  EXPECT_EQ(mem.takeCompletedChannels(), std::vector<int>{2});
  // Lifting the mask delivers the held packet right away, without another channel start.
  mem.setPath3Masked(false);
  EXPECT_EQ(gif.packets.size(), 1u);
}

// Status bits lie at the channel number and mask bits 16 above it, so channel 1 uses bits 1 and
// 17. Bit 31 is set while a channel has both.
TEST_F(DmaChainTest, DstatSummaryBitFollowsStatusAndMask) {
  mem.write32(kDStat, 1u << 17);  // toggles mask bit 17 on
  mem.setDmaChannelStatus(1);
  EXPECT_EQ(mem.storedIoWord(kDStat) & 0x80000000u, 0x80000000u);
  // One write does both jobs: a 1 in the upper half toggles a mask bit, a 1 in the lower half
  // clears a status bit. Channel 2 then gets its status with no mask bit set, so bit 31 stays
  // clear.
  mem.write32(kDStat, (1u << 17) | 2u);  // mask off, status 1 cleared
  mem.setDmaChannelStatus(2);
  EXPECT_EQ(mem.storedIoWord(kDStat) & 0x80000000u, 0u);
}

TEST_F(DmaChainTest, ScratchpadChannelsCopyAtOnceAndOtherChannelsNeverComplete) {
  putMarkedQwords(mem.rdram() + 0x2000, 2, 0x30);
  mem.write32(kToSpr + kMadr, 0x2000);
  mem.write32(kToSpr + kQwc, 2);
  // 0x3FF0 is the last quadword of the 16 KiB scratchpad, so the second quadword lands at offset
  // 0.
  mem.write32(kToSpr + kSadr, 0x3FF0);
  mem.write32(kToSpr, 0x100);
  EXPECT_EQ(mem.scratchpad()[0x3FF0], 0x30);
  EXPECT_EQ(mem.scratchpad()[0], 0x31);  // the scratchpad side wraps
  EXPECT_EQ(mem.takeCompletedChannels(), std::vector<int>{9});

  for (uint32_t base : {kIpuFrom, kSif0, kSif1, kSif2}) {
    mem.write32(base + kQwc, 1);
    mem.write32(base, 0x100);
  }
  EXPECT_TRUE(mem.takeCompletedChannels().empty());
  // 0xE8 covers bits 3, 5, 6 and 7, the status bits of the four channels started above.
  EXPECT_EQ(mem.storedIoWord(kDStat) & 0xE8u, 0u);
}

// ---- the IPU_TO feed ----

TEST_F(DmaChainTest, IpuNormalModeCompletesOnTheRequestThatFindsNoData) {
  putMarkedQwords(mem.rdram() + 0x3000, 2, 0x60);
  auto start = [&] {
    mem.write32(kIpuTo + kMadr, 0x3000);
    mem.write32(kIpuTo + kQwc, 2);
    mem.write32(kIpuTo, 0x100);
  };
  start();
  std::vector<uint8_t> in;
  // After 32 bytes a limit of 40 leaves 8, too little for another quadword. The feed is not asked
  // again and does not yet notice that it is empty, so the source stays active.
  EXPECT_EQ(ipuPull(in, 40), 32u);
  EXPECT_EQ(in.size(), 32u);
  EXPECT_EQ(in[16], 0x61);
  EXPECT_TRUE(ipuSourceSlot().active());
  EXPECT_TRUE(mem.takeCompletedChannels().empty());
  // This request finds nothing left, and only now does the channel complete, with its status bit
  // set and STR and QWC cleared.
  EXPECT_EQ(ipuPull(in, 40), 0u);
  EXPECT_FALSE(ipuSourceSlot().active());
  EXPECT_EQ(mem.takeCompletedChannels(), std::vector<int>{4});
  EXPECT_EQ(mem.storedIoWord(kDStat) & 0x10u, 0x10u);
  EXPECT_EQ(mem.storedIoWord(kIpuTo) & kStr, 0u);
  EXPECT_EQ(mem.storedIoWord(kIpuTo + kQwc), 0u);

  start();
  in.clear();
  // The 16 bytes left after the data are enough for one more quadword, so the same call asks again
  // and finds the end.
  EXPECT_EQ(ipuPull(in, 48), 32u);  // room for a further step: completes now
  EXPECT_EQ(mem.takeCompletedChannels(), std::vector<int>{4});
}

TEST_F(DmaChainTest, IpuChainModeFollowsTagsAndStopsAtCall) {
  putTag(mem, 0x4000, kCnt, 1);
  putMarkedQwords(mem.rdram() + 0x4010, 1, 0x70);
  putTag(mem, 0x4020, kRef, 1, 0x5000);
  putMarkedQwords(mem.rdram() + 0x5000, 1, 0x71);
  // This feed does not follow a call as the GIF walk does: the tag ends it, and none of its 4
  // quadwords are delivered. The ref tag before it has its data elsewhere, so this tag comes just
  // 16 bytes later.
  putTag(mem, 0x4030, kCall, 4, 0x6000);
  mem.write32(kIpuTo + kTadr, 0x4000);
  mem.write32(kIpuTo, 0x104);
  std::vector<uint8_t> in;
  // The limit is far above the 32 bytes available, so a single pull runs through both data tags,
  // reaches the call and completes the channel.
  EXPECT_EQ(ipuPull(in, 1024), 32u);
  EXPECT_EQ(markersOf(in), (std::vector<uint8_t>{0x70, 0x71}));
  EXPECT_EQ(mem.takeCompletedChannels(), std::vector<int>{4});
}

}  // namespace
