// The graphics library as a guest program (guest/gs_library_guest.c) calls
// it, as generated code on the real kernel: reset, double buffer, two swaps
// and the wait for the GIF paths, with the privileged registers, the drawing
// registers and the cleared frames they leave; the edge cases of the
// builders and packet helpers; and the stack-passed later arguments.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ee_kernel.h"
#include "game_profile.h"
#include "gs_core.h"
#include "gs_library_calls.h"
#include "gs_local_memory.h"
#include "gs_privileged_registers.h"
#include "guest_runner.h"
#include "handler_harness.h"
#include "kernel_fixture.h"
#include "program_handlers.h"

namespace {

using kernel_test::programLog;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

constexpr uint64_t kDisplay640x448 = 636u | 32u << 12 | uint64_t(639) << 32 | uint64_t(447) << 44;

class GsLibraryCalls : public KernelFixture {
 protected:
  void SetUp() override {
    KernelFixture::SetUp();
    ASSERT_TRUE(kiln_test::loadGuestProgram(runtime, KILN_GUEST_ELF));
    runtime.useGuestPcTable(processGuestPcTable());
    rdram = runtime.memory().rdram();
    GsLibraryState::process().reset();
  }

  std::vector<std::string> runScenario(int32_t scenario) {
    kernel_test::resetProgramLog(scenario);
    runLoadedProgram();
    EXPECT_TRUE(programLog().exited) << "the program did not end; it wrote:\n" << programLog().output;
    EXPECT_EQ(programLog().exitCode, 0) << programLog().output;
    return lines(programLog().output);
  }

  uint64_t doubleword(uint32_t address) const {
    uint64_t v = 0;
    std::memcpy(&v, rdram + (address & 0x1FFFFFFu), 8);
    return v;
  }
  uint32_t word(uint32_t address) const { return uint32_t(doubleword(address)); }
  uint64_t privileged(int index) { return runtime.memory().gsPrivileged.words[index]; }
  uint32_t pixel(uint32_t fbp, int x, int y) { return readPixel32(runtime.memory().vram(), fbp * 32, 10, x, y); }
};

TEST_F(GsLibraryCalls, TwoSwapsShowEachHalfDrawIntoTheOtherClearItAndCountTwoFrames) {
  ASSERT_TRUE(runtime.syncCoreSubsystems());
  // Something in both buffers for the clears to replace.
  for (int y = 0; y < 448; y += 37) {
    for (int x = 0; x < 640; x += 53) {
      writePixel32(runtime.memory().vram(), 0, 10, x, y, 0x11111111u);
      writePixel32(runtime.memory().vram(), 0x8C * 32, 10, x, y, 0x22222222u);
    }
  }
  const uint64_t swapsBefore = guestFrameSwapCount().load();
  const std::vector<std::string> out = runScenario(1);
  ASSERT_EQ(out.size(), 3u) << programLog().output;
  uint32_t shown = 0, plain = 0;
  ASSERT_EQ(std::sscanf(out[0].c_str(), "reset 0 init 0 plain 0 shown %x plainbuf %x", &shown, &plain), 2) << out[0];
  EXPECT_EQ(guestFrameSwapCount().load() - swapsBefore, 2u);

  // The reset's mirror: interlace 1, video mode 2, field mode 1, then 3
  // (a later progressive reset rewrote it: interlace 0, field 0).
  const uint8_t* scratch = runtime.memory().scratchpad();
  ASSERT_NE(scratch, nullptr);
  EXPECT_EQ(scratch[0x100], 0);
  EXPECT_EQ(scratch[0x101], 2);
  EXPECT_EQ(scratch[0x102], 0);
  EXPECT_EQ(scratch[0x103], 3);

  // The last swap showed half 1: its display environment, FBP 0x8C (what
  // the guest saw after it; the first reset's packet had landed before).
  uint32_t pmode = 0, smode2 = 0, dispfb1 = 0, dispfb2 = 0;
  uint64_t display1 = 0, display2 = 0;
  ASSERT_EQ(std::sscanf(out[1].c_str(), "swap 1 0 sync 0 pmode %x smode2 %x dispfb %x %x display %" SCNx64 " %" SCNx64,
                        &pmode, &smode2, &dispfb1, &dispfb2, &display1, &display2),
            6)
      << out[1];
  EXPECT_EQ(pmode, 0x8007u);
  EXPECT_EQ(smode2, 3u);
  EXPECT_EQ(dispfb1, 0x1400u | 0x8Cu);
  EXPECT_EQ(dispfb2, 0x1400u | 0x8Cu);
  EXPECT_EQ(display1, kDisplay640x448);
  EXPECT_EQ(display2, kDisplay640x448);
  // The progressive reset at the end: PMODE 0x8005, its SMODE2 (interlace
  // 0, field mode 0), and its packet's display circuits at 640 x 448.
  EXPECT_EQ(privileged(GsPrivilegedRegisters::PMODE), 0x8005u);
  EXPECT_EQ(privileged(GsPrivilegedRegisters::SMODE2), 0u);
  EXPECT_EQ(privileged(GsPrivilegedRegisters::DISPFB1), 0x1400u);
  EXPECT_EQ(privileged(GsPrivilegedRegisters::DISPLAY2), 0x001BF27F00000000ull);
  EXPECT_EQ(privileged(GsPrivilegedRegisters::BGCOLOR), 0u);

  // ...and half 1's draw environment: 640 wide, 32-bit, its own FBP; Z at
  // the interlaced frame's two buffers of 10 x 14 pages.
  const GsStateSnapshot state = runtime.gsCore.snapshotState();
  EXPECT_EQ(state.context1.frame.FBP, 0x8Cu);
  EXPECT_EQ(state.context1.frame.FBW, 10u);
  EXPECT_EQ(state.context1.frame.PSM, 0u);
  EXPECT_EQ(state.context1.zbuf.ZBP, 280u);
  EXPECT_EQ(state.context1.scissor.SCAX1, 639u);
  EXPECT_EQ(state.context1.scissor.SCAY1, 447u);
  EXPECT_EQ(state.context1.xyoffset.OFX, (2048u - 320u) << 4);
  EXPECT_EQ(state.context1.xyoffset.OFY, (2048u - 224u) << 4);
  // The clear's last TEST put Z test 2 back.
  EXPECT_EQ(state.context1.TEST, 1u << 16 | 2u << 17);

  // Each swap cleared the half it draws into with that half's colour.
  for (int y = 0; y < 448; y += 37) {
    for (int x = 0; x < 640; x += 53) {
      ASSERT_EQ(pixel(0, x, y), 0x80302010u) << x << "," << y;
      ASSERT_EQ(pixel(0x8C, x, y), 0x80605040u) << x << "," << y;
    }
  }

  // The records: with clears, 14 loops and two clear sprites; without,
  // 8 loops and zero clear areas; 640 x 448 by default.
  const uint32_t gifTags[2] = {80, 320}, clears[2] = {224, 464};
  for (int half = 0; half < 2; ++half) {
    SCOPED_TRACE(half);
    EXPECT_EQ(doubleword(shown + gifTags[half]), 0x100000000000800Eull);
    EXPECT_EQ(doubleword(shown + gifTags[half] + 8), 0x0E0E0E0E0E0E0E0Eull);
    EXPECT_EQ(doubleword(plain + gifTags[half]), 0x1000000000008008ull);
    EXPECT_EQ(doubleword(shown + clears[half] + 8), 0x47u);  // TEST_1
    EXPECT_EQ(doubleword(shown + clears[half] + 16), 6u);    // PRIM: a sprite
    EXPECT_EQ(doubleword(shown + clears[half] + 24), 0x00u);  // PRIM
    EXPECT_EQ(doubleword(shown + clears[half] + 40), 0x01u);  // RGBAQ
    EXPECT_EQ(doubleword(shown + clears[half] + 48), uint64_t(2048 - 320) << 4 | uint64_t(2048 - 224) << 20);
    EXPECT_EQ(doubleword(shown + clears[half] + 64), uint64_t(2048 + 320) << 4 | uint64_t(2048 + 224) << 20);
    for (uint32_t o = 0; o < 96; o += 8) EXPECT_EQ(doubleword(plain + clears[half] + o), 0u) << "clear +" << o;
    EXPECT_EQ(doubleword(plain + 40 * half + 24), kDisplay640x448);
    EXPECT_EQ(doubleword(plain + 40 * half + 16), 0x1400u);
    EXPECT_EQ(doubleword(plain + 40 * half), 0x8007u);
    EXPECT_EQ(doubleword(plain + 40 * half + 8), 3u);  // SMODE2 of the interlaced reset
  }
  // Z test 0: ZMSK set, the test always passing.
  EXPECT_EQ(doubleword(plain + 96 + 16), 280u | 1ull << 32);
  EXPECT_EQ(doubleword(plain + 96 + 7 * 16), 1u << 16 | 1u << 17);

  // The vertical-blank wait passes -1 after an interlaced reset (the field
  // alternates) and 1 after a progressive one.
  int a = -1, b = -1, c = -1, d = -1;
  ASSERT_EQ(std::sscanf(out[2].c_str(), "vblank %d %d progressive %d %d", &a, &b, &c, &d), 4) << out[2];
  EXPECT_TRUE((a == 0 && b == 1) || (a == 1 && b == 0)) << out[2];
  EXPECT_EQ(c, 1);
  EXPECT_EQ(d, 1);
}

TEST_F(GsLibraryCalls, BuildersPacketsAndThePathWaitKeepTheirEdges) {
  const uint64_t swapsBefore = guestFrameSwapCount().load();
  const std::vector<std::string> out = runScenario(2);
  ASSERT_EQ(out.size(), 6u) << programLog().output;
  // Mode 1 does nothing: the mirror and the privileged block as they were.
  EXPECT_EQ(out[0], "mode1 0 mirror 11223344");
  // Width and height 0: FBW 10, DW 639, DH 447; PMODE left alone.
  EXPECT_EQ(out[1], "display 0 pmode 77 dispfb 11400 display 1bf27f0002200c");

  uint32_t mirror = 0, drawEnv = 0;
  int pages = 0, drawResult = 0;
  ASSERT_EQ(std::sscanf(out[2].c_str(), "mirror %x pages %d draw %d drawenv %x", &mirror, &pages, &drawResult, &drawEnv),
            4)
      << out[2];
  EXPECT_EQ(mirror, 0x03000001u);
  EXPECT_EQ(pages, 10 * 7) << "a 16-bit 640 x 448 buffer in one progressive frame";
  EXPECT_EQ(drawResult, 8);
  // A 320 x 448 draw environment in PSM 2 (dither from bit 1), Z test 3, Z PSM 1.
  EXPECT_EQ(doubleword(drawEnv), 5u << 16 | 2u << 24);
  EXPECT_EQ(doubleword(drawEnv + 8), 0x4Cu);
  EXPECT_EQ(doubleword(drawEnv + 16), 5u * 7u | 1u << 24);
  EXPECT_EQ(doubleword(drawEnv + 32), uint64_t(2048 - 160) << 4 | uint64_t(2048 - 224) << 36);
  EXPECT_EQ(doubleword(drawEnv + 48), uint64_t(319) << 16 | uint64_t(447) << 48);
  EXPECT_EQ(doubleword(drawEnv + 6 * 16), 1u);  // DTHE
  EXPECT_EQ(doubleword(drawEnv + 7 * 16), 1u << 16 | 3u << 17);

  uint32_t packet = 0, cursor = 0, open = 1;
  ASSERT_EQ(std::sscanf(out[3].c_str(), "packet %x cursor %x open %x", &packet, &cursor, &open), 3) << out[3];
  EXPECT_EQ(cursor, packet + 48);
  EXPECT_EQ(open, 0u);
  EXPECT_EQ(word(packet), 0x70000002u) << "the DMA tag 48 bytes before the cursor counts 2 qwords";
  EXPECT_EQ(doubleword(packet + 16), 0x2000000000000001ull) << "one qword of two registers closes one loop";
  EXPECT_EQ(doubleword(packet + 32), 0x123456789Aull);
  EXPECT_EQ(doubleword(packet + 40), 0x4Cu);

  EXPECT_EQ(out[4], "idle 0 wait 0");
  EXPECT_EQ(out[5], "nowhere -1 -1 -1 -1");
  EXPECT_EQ(guestFrameSwapCount().load() - swapsBefore, 1u) << "a swap counts the frame before it reads the record";
}

// Natively: the loop count of a closed tag by kind and a part-loop, the
// later arguments from the stack, and a reset with no heap to send from.
class GsLibraryHandlers : public ::testing::Test {
 protected:
  void SetUp() override { GsLibraryState::process().reset(); }
  kiln_test::HandlerHarness h;
};

TEST_F(GsLibraryHandlers, ClosingATagCountsLoopsByItsKind) {
  struct Case {
    uint64_t tagLow;
    uint32_t qwords;
    uint32_t nloop;
  };
  const Case cases[] = {
      {0x2000000000000000ull, 6, 3},  // PACKED, NREG 2
      {0x2000000000000000ull, 5, 3},  // one loop incomplete
      {0x0000000000000000ull, 16, 1},  // NREG 0 means 16
      {0x2400000000000000ull, 3, 3},  // REGLIST counts 6 words, 2 a loop
      {0x2800000000000000ull, 5, 5},  // IMAGE counts qwords
      {0x2000000000000000ull, 0, 0},  // nothing after the tag
  };
  constexpr uint32_t kRecord = 0x10000, kTag = 0x20000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.qwords);
    std::memset(h.rdram() + kTag, 0, 0x200);
    std::memcpy(h.rdram() + kTag, &c.tagLow, 8);
    const uint32_t record[4] = {kTag + 16 + 16 * c.qwords, 0, 0, kTag};
    std::memcpy(h.rdram() + kRecord, record, sizeof record);
    h.setArgs({kRecord});
    h.call(ps2_stubs::packetCloseGifTag);
    uint64_t tag = 0;
    std::memcpy(&tag, h.rdram() + kTag, 8);
    EXPECT_EQ(tag, c.tagLow | c.nloop);
    uint32_t after[4];
    std::memcpy(after, h.rdram() + kRecord, sizeof after);
    EXPECT_EQ(after[3], 0u);
    EXPECT_EQ(after[0], record[0]);
  }
  // A cursor 8 bytes into a qword is padded with a zero word.
  std::memset(h.rdram() + kTag, 0xAB, 0x40);
  const uint64_t reglist = 0x1400000000000000ull;
  std::memcpy(h.rdram() + kTag, &reglist, 8);
  const uint32_t record[4] = {kTag + 24, 0, 0, kTag};
  std::memcpy(h.rdram() + kRecord, record, sizeof record);
  h.setArgs({kRecord});
  h.call(ps2_stubs::packetCloseGifTag);
  uint64_t tag = 0, pad = 1;
  uint32_t cursor = 0;
  std::memcpy(&tag, h.rdram() + kTag, 8);
  std::memcpy(&pad, h.rdram() + kTag + 24, 8);
  std::memcpy(&cursor, h.rdram() + kRecord, 4);
  EXPECT_EQ(tag, reglist | 1u);
  EXPECT_EQ(pad, 0u);
  EXPECT_EQ(cursor, kTag + 32);
}

TEST_F(GsLibraryHandlers, LaterArgumentsComeFromTheStackWhenTheRegistersAreAllZero) {
  constexpr uint32_t kEnv = 0x10000, kSp = 0x30000;
  const uint32_t stacked[2] = {2, 0xA};  // Z test 2, Z PSM 0xA
  std::memcpy(h.rdram() + kSp + 16, stacked, sizeof stacked);
  h.ctx.gpr[29] = _mm_set_epi64x(0, kSp);
  EXPECT_EQ(h.run(ps2_stubs::gsInitDrawEnv, {kEnv, 0, 640, 448, 0, 0, 0}), 8);
  uint64_t zbuf = 0, test = 0;
  std::memcpy(&zbuf, h.rdram() + kEnv + 16, 8);
  std::memcpy(&test, h.rdram() + kEnv + 7 * 16, 8);
  EXPECT_EQ(zbuf >> 24, 0xAu) << "Z PSM from sp + 20, ZMSK clear";
  EXPECT_EQ(test, 1u << 16 | 2u << 17);

  // Registers that carry something win over the stack.
  EXPECT_EQ(h.run(ps2_stubs::gsInitDrawEnv, {kEnv, 0, 640, 448, 1, 0, 0}), 8);
  std::memcpy(&zbuf, h.rdram() + kEnv + 16, 8);
  std::memcpy(&test, h.rdram() + kEnv + 7 * 16, 8);
  EXPECT_EQ(zbuf >> 24, 0u);
  EXPECT_EQ(test, 1u << 16 | 1u << 17);
}

TEST_F(GsLibraryHandlers, AResetWithoutHeapAnswersMinusOneAndStartsNoTransfer) {
  // A heap too small for the 128-byte block.
  h.runtime.configureGuestHeap(0x100000, 0x100040);
  EXPECT_EQ(h.run(ps2_stubs::gsResetGraphics, {0, 1, 2, 1}), -1);
  EXPECT_EQ(h.runtime.memory().readIORegister(0x1000A000) & 0x100u, 0u);
  EXPECT_EQ(h.runtime.memory().storedIoWord(0x1000A010), 0u);
  // The display mode still changed; mode 1 changes nothing.
  EXPECT_EQ(GsLibraryState::process().displayMode.interlace, 1);
  EXPECT_EQ(h.run(ps2_stubs::gsResetGraphics, {1, 0, 0, 0}), 0);
  EXPECT_EQ(GsLibraryState::process().displayMode.interlace, 1);
}

TEST(GsLibraryRecords, BufferPagesFollowTheFormatTheModeWordAndSixteenBitArithmetic) {
  struct Case {
    uint32_t psm, width, height;
    uint64_t modeWord;
    int32_t pages;
  };
  const Case cases[] = {
      {0, 640, 448, 1, 140},                      // 32-bit: 32-row pages
      {2, 640, 448, 1, 70},                       // 16-bit: 64-row pages
      {0xA, 640, 448, 1, 70},                     // any PSM with bit 1
      {0, 640, 448, 0x03020101, 280},             // interlaced, video mode 2: two buffers
      {0, 640, 448, 0x03FF0001, 140},             // bytes 2 and 3 are not compared
      {0, 640, 448, 0x100000001ull, 280},         // bytes 4 and 5 are
      {0, 0, 448, 1, 0},
      {0, 640, 0x18000, 1, -10230},               // height as 16-bit signed, division toward zero
      {0, 0x7FFF, 0x1020, 1, 512},                // 512 x 129 pages cut to 16 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.psm << " " << c.width << "x" << c.height << " " << std::hex << c.modeWord);
    EXPECT_EQ(gsBufferPages(c.psm, c.width, c.height, c.modeWord), c.pages);
  }
}

TEST(GsLibraryPaths, TheQueryNamesEachBusyPathByItsBit) {
  // The DMA controller finishes a transfer inside the store that starts it,
  // so a running channel is only seen through a register file that says so.
  struct Case {
    uint32_t address, value;
    int32_t bits;
  };
  const Case cases[] = {
      {0x1000A000, 0x100, 2},          // GIF channel running
      {0x10009000, 0x100, 1},          // VIF1 channel running
      {0x10003C00, 0x01000000, 4},     // VIF1_STAT: FQC
      {0x10003C00, 0x00000002, 4},     // VIF1_STAT: waiting
      {0x10003020, 0x00000800, 16},    // GIF_STAT: a path active
      {0x1000A000, 0x0FF, 0},          // CHCR without STR
      {0x10003020, 0x000003FF, 0},     // GIF_STAT's other bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.address << " " << c.value);
    EXPECT_EQ(gifPathBusyBits([&c](uint32_t address) { return address == c.address ? c.value : 0u; }), c.bits);
  }
}

TEST(GsLibraryPaths, TheWaitSharesOneBudgetOfBusyPolls) {
  // Each condition busy for 3 polls: 12 in all.
  std::map<uint32_t, int> busyLeft;
  auto read = [&busyLeft](uint32_t address) -> uint32_t {
    int& left = busyLeft.try_emplace(address, 3).first->second;
    return left-- > 0 ? 0xFFFFFFFFu : 0u;
  };
  EXPECT_EQ(waitGifPathsIdle(read, 12), 0);
  EXPECT_EQ(busyLeft.size(), 4u);
  busyLeft.clear();
  EXPECT_EQ(waitGifPathsIdle(read, 11), -1) << "the budget is shared, not per condition";
}

}  // namespace
