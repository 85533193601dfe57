// The EE DMA library's native handlers: channel designators, the controller
// environment and reset, normal and chain sends with their interrupts and
// log, the sync handler's record and the status stub.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "dma_tag.h"
#include "dma_vif_fixture.h"
#include "ee_dma_library.h"
#include "library_handlers.h"
#include "ps2_runtime.h"

namespace {

using namespace dma_vif_test;
using namespace dma_channel;
using namespace ee_dma_library;

// Each case drives the handlers as guest code would: call() loads the argument registers, runs one
// handler against the fixture's runtime and returns v0. Effects are then read from three places:
// the stored controller words, the packets gathered in gif and the channel numbers gathered in
// interrupts. Both lists grow for the whole case, so loops that compare them exactly clear them
// first. SetUp has to install the interrupt hook and the GIF sink before the first send, or there
// would be nothing to compare.
class DmaLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rt.memory().initialize(0x2000000));
    EeKernelEntries entries;
    entries.raiseDmacInterrupt = [this](uint8_t*, PS2Runtime&, int channel) { interrupts.push_back(channel); };
    rt.setKernelEntries(entries);
    gif.attach(rt.memory());
    // The record of sends is the process's: each case starts without one.
    DmaSendRecord& record = dmaSendRecord();
    // The log limit and the busy reports depend on earlier sends, so state left by another case
    // would change line counts and sync results here.
    std::lock_guard<std::mutex> lock(record.mutex);
    record.reset();
  }

  int64_t call(RecompiledFunction handler, uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0) {
    // Filling all 128 bits with ones first exposes a handler that writes only the low half of v0:
    // the upper half would stay -1 and fail the check below.
    ctx.gpr[2] = _mm_set_epi64x(-1, -1);
    ctx.gpr[4] = _mm_set_epi64x(0, a0);
    ctx.gpr[5] = _mm_set_epi64x(0, a1);
    ctx.gpr[6] = _mm_set_epi64x(0, a2);
    handler(rdram(), &ctx, &rt);
    EXPECT_EQ(_mm_extract_epi64(ctx.gpr[2], 1), 0);  // v0 is replaced whole
    return _mm_cvtsi128_si64(ctx.gpr[2]);
  }
  uint8_t* rdram() { return rt.memory().rdram(); }
  PS2Memory& mem() { return rt.memory(); }
  // Sums over all packets, so a size check does not depend on how a transfer is split on its way
  // to the sink.
  size_t gifBytes() const {
    size_t n = 0;
    for (const Bytes& p : gif.packets) n += p.size();
    return n;
  }

  PS2Runtime rt;
  R5900Context ctx;
  GifRecorder gif;
  std::vector<int> interrupts;
};

TEST_F(DmaLibraryTest, ChannelDesignators) {
  // The channel base is the record's second word, at offset 4. The first word is filler that names
  // no channel, so reading the wrong one fails.
  const uint32_t record[2] = {0x12345678, kGif};
  std::memcpy(rdram() + 0x2000, record, 8);
  struct Case {
    uint32_t designator;
    uint32_t base;
  };
  // A small number is a channel index, and an address inside a channel's register block, such as
  // 0x10009010, resolves to the block's base. For 0x01FFFFFE the word at offset 4 would start at
  // 0x02000002, beyond the 0x02000000 bytes of RDRAM, so the answer is 0.
  const Case cases[] = {
      {1, kVif1},           {kVif1, kVif1}, {0x10009010, kVif1}, {9, kToSpr},
      {0x2000, kGif},       {0x80002000, kGif},  // a record, also through KSEG0
      {12, 0},              {0x1000E000, 0}, {0x01FFFFFE, 0},  // a word that does not fit RDRAM
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(getDmaChannel, c.designator), int64_t(int32_t(c.base))) << std::hex << c.designator;
  }
  // Unlike getDmaChannel, this predicate takes exact bases only and does not round a register
  // address down.
  EXPECT_TRUE(isDmaChannelBase(kIpuTo));
  EXPECT_FALSE(isDmaChannelBase(kIpuTo + 0x10));
  EXPECT_EQ(call(sendDmaChain, 12, 0x1000), -1);
  EXPECT_EQ(call(syncDmaChannel, 12, 0), -1);
}

TEST_F(DmaLibraryTest, TheEnvironmentBlockGoesIntoDctrlAndTheControllerWords) {
  mem().writeIORegister(kDCtrl, 1);
  // Four one-byte fields come first, then four little-endian words at offsets 4, 8, 12 and 16 for
  // D_PCR, D_SQWC, D_RBOR and D_RBSR.
  const uint8_t block[20] = {8, 1, 2, 3, 0x11, 0, 0, 0, 0x22, 0, 0, 0, 0x33, 0, 0, 0, 0x44, 0, 0, 0};
  std::memcpy(rdram() + 0x3000, block, 20);
  EXPECT_EQ(call(applyDmaEnvironment, 0x3000), 0);
  // Channel 8 becomes stall source 2 (0x20), channel 1 stall drain 1 (0x40), channel 2 memory FIFO
  // drain 3 (0x0C), and release 3 becomes the enable 0x02 plus cycle 2 (0x200). With the DMA
  // enable already set, that adds up to 0x26F.
  EXPECT_EQ(mem().storedIoWord(kDCtrl), 0x26Fu);
  EXPECT_EQ(mem().storedIoWord(kDPcr), 0x11u);
  EXPECT_EQ(mem().storedIoWord(kDSqwc), 0x22u);
  EXPECT_EQ(mem().storedIoWord(kDRbor), 0x33u);
  EXPECT_EQ(mem().storedIoWord(kDRbsr), 0x44u);

  // Bad fields change nothing.
  struct Bad {
    uint8_t index, value;
    int64_t result;
  };
  // Each pass spoils one byte of a valid block, and the result is minus the byte's index minus
  // one. The unchanged D_CTRL shows that checking comes before writing.
  for (const Bad& b : {Bad{0, 10, -1}, Bad{1, 10, -2}, Bad{2, 10, -3}, Bad{3, 7, -4}}) {
    uint8_t bad[20];
    std::memcpy(bad, block, 20);
    bad[b.index] = b.value;
    std::memcpy(rdram() + 0x3100, bad, 20);
    EXPECT_EQ(call(applyDmaEnvironment, 0x3100), b.result);
    EXPECT_EQ(mem().storedIoWord(kDCtrl), 0x26Fu);
  }
  // 0x70003FF0 plus 20 bytes ends at 0x70004004, four bytes past the 16 KB scratchpad.
  EXPECT_EQ(call(applyDmaEnvironment, 0x70003FF0), -1);  // the block runs past the scratchpad

  // Release cycle 0 clears the enable and keeps the cycle; a later block's
  // cycle replaces an earlier one.
  uint8_t r[20] = {};
  r[3] = 6;
  std::memcpy(rdram() + 0x3200, r, 20);
  call(applyDmaEnvironment, 0x3200);
  EXPECT_EQ((mem().storedIoWord(kDCtrl) >> 8) & 7u, 5u);
  // The stored cycle is the block's value minus one. Merging the new 1 into the old 5 by OR would
  // leave 5, so the field must be cleared first.
  r[3] = 2;
  std::memcpy(rdram() + 0x3200, r, 20);
  call(applyDmaEnvironment, 0x3200);
  EXPECT_EQ((mem().storedIoWord(kDCtrl) >> 8) & 7u, 1u);
  // (D_CTRL is read like a control word, bit 8 cleared, so the kept cycle
  // shows with one whose low bit is clear.)
  r[3] = 3;
  std::memcpy(rdram() + 0x3200, r, 20);
  call(applyDmaEnvironment, 0x3200);
  r[3] = 0;
  std::memcpy(rdram() + 0x3200, r, 20);
  call(applyDmaEnvironment, 0x3200);
  EXPECT_EQ(mem().storedIoWord(kDCtrl) & 2u, 0u);
  EXPECT_EQ((mem().storedIoWord(kDCtrl) >> 8) & 7u, 2u);

  EXPECT_EQ(call(resetDmaController, 0), 0);
  EXPECT_EQ(mem().storedIoWord(kDCtrl), 1u);
  EXPECT_EQ(mem().storedIoWord(kDPcr), 0u);
  EXPECT_EQ(mem().storedIoWord(kDStadr), 0u);
}

TEST_F(DmaLibraryTest, NormalSendsCountQwordsOrBytes) {
  struct Case {
    uint32_t size;
    size_t bytes;
  };
  // 0x20 counts quadwords, giving 0x200 bytes, while 0x10000 is already a byte size. 0x1FFFFF
  // bytes is 0x1FFFF quadwords, more than the 16-bit count holds; 0xFFFF quadwords go out, which
  // is 0xFFFF0 bytes.
  for (const Case& c : {Case{0x20, 0x200}, Case{0x10000, 0x10000}, Case{0x1FFFFF, 0xFFFF0}}) {
    gif.packets.clear();
    interrupts.clear();
    EXPECT_EQ(call(sendDmaNormal, kGif, 0x100000, c.size), 0);
    EXPECT_EQ(gifBytes(), c.bytes) << std::hex << c.size;
    EXPECT_EQ(interrupts, std::vector<int>{2});
    EXPECT_EQ(mem().storedIoWord(kGif + kMadr), 0x100000u);
  }
}

TEST_F(DmaLibraryTest, ChainSendsReadScratchpadTagsWithOrWithoutBit31) {
  for (uint32_t a1 : {0xF0000100u, 0x70000100u}) {
    gif.packets.clear();
    interrupts.clear();
    // An end tag's data follows the tag itself, so its single quadword is placed at 0x110.
    const uint32_t tag[4] = {(dma_tag_id::kEnd << 28) | 1, 0, 0, 0};
    std::memcpy(mem().scratchpad() + 0x100, tag, 16);
    putMarkedQwords(mem().scratchpad() + 0x110, 1, 0x5A);
    EXPECT_EQ(call(sendDmaChain, kGif, a1), 0);
    ASSERT_EQ(gif.packets.size(), 1u) << std::hex << a1;
    EXPECT_EQ(gif.packets[0][0], 0x5A);
    EXPECT_EQ(interrupts, std::vector<int>{2});
    EXPECT_EQ(mem().storedIoWord(kGif + kTadr), a1 & 0x7FFFFFFFu);
  }
}

TEST_F(DmaLibraryTest, ASendThatCannotBeCarriedOutIsLoggedAndStillInterrupts) {
  for (uint32_t channel : {0u, 2u}) {
    interrupts.clear();
    testing::internal::CaptureStderr();
    // A 16-byte tag at 0x01FFFFF8 would end at 0x02000008, past RDRAM. The handler still returns 0
    // and raises the interrupt, since a guest waiting for it would otherwise never go on.
    EXPECT_EQ(call(sendDmaChain, channel, 0x01FFFFF8), 0);  // no whole tag there
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("no tag can be read"), std::string::npos) << err;
    EXPECT_EQ(interrupts, std::vector<int>{int(channel)});
  }
  interrupts.clear();
  EXPECT_EQ(call(sendDmaNormal, kToSpr, 0x1000, 1), 0);  // completes itself: channel 9
  EXPECT_EQ(interrupts, std::vector<int>{9});
}

TEST_F(DmaLibraryTest, SyncReportsBusyOnceAfterEachSend) {
  call(sendDmaNormal, kGif, 0x1000, 1);
  EXPECT_EQ(call(syncDmaChannel, kGif, 1), 1);
  EXPECT_EQ(call(syncDmaChannel, kGif, 1), 0);
  call(sendDmaNormal, kGif, 0x1000, 1);
  // A sync with a1 of 0 returns 0 at once and also uses up the pending busy report, so the query
  // after it gets 0 rather than 1.
  EXPECT_EQ(call(syncDmaChannel, kGif, 0), 0);
  EXPECT_EQ(call(syncDmaChannel, kGif, 1), 0);
  EXPECT_EQ(call(syncDmaChannel, kVif0, 1), 0);  // never sent on
}

TEST_F(DmaLibraryTest, OnlyTheFirst64SendsAreLogged) {
  testing::internal::CaptureStdout();
  putTag(mem(), 0x5000, dma_tag_id::kEnd, 1, 0, false, 0x77, 0x88);
  call(sendDmaChain, kGif, 0x5000);
  // With the chain send before it, this loop makes 65 sends, one over the limit. The chain goes
  // first so that its lines fall within the logged part.
  for (int i = 1; i < 65; ++i) call(sendDmaNormal, kGif, 0x1000, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  size_t lines = 0;
  // The closing bracket and space in the pattern keep the "[sceDmaSend:head]" lines out of the
  // count.
  for (size_t at = out.find("[sceDmaSend] "); at != std::string::npos; at = out.find("[sceDmaSend] ", at + 1))
    ++lines;
  EXPECT_EQ(lines, 64u);
  // 0x185 is start (0x100), tag interrupt enable (0x80), chain mode (0x04) and direction from
  // memory (0x01). MADR and QWC are 0 because a chain takes them from its tags.
  EXPECT_NE(out.find("[sceDmaSend] ch=0x1000a000 madr=0x0 qwc=0x0 tadr=0x5000 chcr=0x185\n"), std::string::npos)
      << out.substr(0, 400);
  EXPECT_NE(out.find("[sceDmaSend:head] ch=0x1000a000 tagQwc=0x1 id=0x7 irq=0x0 addr=0x0 w2=0x77 w3=0x88\n"),
            std::string::npos);
}

TEST_F(DmaLibraryTest, TheStatusStubZeroesItsResultWordOnRequestOne) {
  const uint32_t ones = 0xFFFFFFFF;
  // Starting from all ones makes both outcomes visible: request 2 must leave the word alone,
  // request 1 must clear it.
  std::memcpy(rdram() + 0x100000, &ones, 4);
  EXPECT_EQ(call(zeroStatusWordStub, 0, 2, 0x00100000), 0);
  EXPECT_EQ(word32(rdram() + 0x100000), ones);
  EXPECT_EQ(call(zeroStatusWordStub, 0, 1, 0x00100000), 0);
  EXPECT_EQ(word32(rdram() + 0x100000), 0u);
  EXPECT_EQ(call(zeroStatusWordStub, 0, 1, 0x10000000), -1);  // not memory
}

TEST_F(DmaLibraryTest, TheHandlersAreInTheCatalogueAndBoundAtTheGamesAddresses) {
  for (const char* name : {"getDmaChannel", "applyDmaEnvironment", "resetDmaController", "sendDmaChain",
                           "sendDmaNormal", "syncDmaChannel", "zeroStatusWordStub"}) {
    EXPECT_NE(findLibraryHandler(name), nullptr) << name;
  }
  // Comparing the pointer catches a name that is present but bound to a different handler, which
  // the loop above would let through.
  EXPECT_EQ(findLibraryHandler("sendDmaChain"), &sendDmaChain);
}

}  // namespace
