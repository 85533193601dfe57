// Transfers through the front end (the whole-upload fast path against the
// ordinary parse, local to host), the preferred picture source, the display
// refresh, and the history ring and snapshot that record them.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "gs_frontend_fixture.h"
#include "gs_psm.h"

using namespace gs_test;

namespace {

// Each byte is the low eight bits of one generator draw, so the same size and seed give the same
// data on every run and a mismatch can be reproduced.
std::vector<uint8_t> noise(size_t bytes, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(bytes);
  for (uint8_t& b : out) b = uint8_t(rng());
  return out;
}

size_t countKind(const std::vector<GsHistoryEntry>& entries, uint8_t kind) {
  size_t n = 0;
  for (const GsHistoryEntry& e : entries) n += e.kind == kind;
  return n;
}

}  // namespace

// The upload packet as the fast path takes it, and with one byte more, which
// sends it through the ordinary parser: the same local memory either way, for
// formats whose pixels are whole words, half words and nibbles.
TEST(GsFrontEndTransfers, TheFastUploadLeavesTheSameMemoryAsTheOrdinaryParse) {
  struct Case {
    uint8_t psm;
    uint16_t w, h;
    uint32_t bitsPerPixel;
  };
  // The three uploads come to 960, 960 and 288 bytes: 24 * 10 * 4, 40 * 12 * 2, and 64 * 9 / 2 for
  // the nibbles. Image data travels in quadwords, so a new case needs a size that divides by 16,
  // which the assertion below enforces.
  for (const Case& c : {Case{PSMCT32, 24, 10, 32}, Case{PSMCT16, 40, 12, 16}, Case{PSMT4, 64, 9, 4}}) {
    SCOPED_TRACE(int(c.psm));
    const std::vector<uint8_t> pixels = noise(size_t(c.w) * c.h * c.bitsPerPixel / 8, c.psm + 1);
    ASSERT_EQ(pixels.size() % 16, 0u);
    GifPacket exact = uploadPacket(0x1A0, 2, c.psm, 37, 21, c.w, c.h, pixels);
    // The first tag's PRE and PRIM are not looked at by the fast path.
    std::vector<uint8_t> bytes = exact.bytes();
    // PRE is bit 46 of the tag and PRIM starts at bit 47. With a sprite, type 6, this comes to
    // 0x40 in byte 5 and 0x03 in byte 6. The bytes are merged with OR so that the tag's NLOOP,
    // format and NREG stay as they were.
    const uint64_t prePrim = (1ull << 46) | (uint64_t(kGsSprite) << 47);
    for (int i = 0; i < 8; ++i) bytes[i] |= uint8_t(prePrim >> (8 * i));
    std::vector<uint8_t> longer = bytes;
    longer.push_back(0);

    FrontEnd fast(true), ordinary(true);
    fast.gs.setHistoryPaused(false);
    ordinary.gs.setHistoryPaused(false);
    fast.gs.processGifPacket(bytes.data(), uint32_t(bytes.size()));
    ordinary.gs.processGifPacket(longer.data(), uint32_t(longer.size()));
    EXPECT_EQ(countKind(fast.gs.copyHistory(), kGsHistoryGifTag), 0u) << "the fast path parses no tags";
    // One tag carries the transfer registers, the other announces the image data. These counts are
    // what proves that the two packets really took different paths; equal memory alone would not.
    EXPECT_EQ(countKind(ordinary.gs.copyHistory(), kGsHistoryGifTag), 2u);
    for (FrontEnd* f : {&fast, &ordinary}) {
      const std::vector<BackendCall> data = f->log->of(BackendCall::kWriteData);
      ASSERT_EQ(data.size(), 1u);
      EXPECT_EQ(data[0].bytes, pixels) << "every byte in one call";
    }
    EXPECT_TRUE(fast.vram == ordinary.vram);
    // Two untouched memories would also compare equal, so this makes sure that something other
    // than zero was written.
    EXPECT_NE(std::count(fast.vram.begin(), fast.vram.end(), 0), ptrdiff_t(fast.vram.size()));

    // Only the ordinary parse wrote the tag's PRIM: one more vertex draws a
    // point there, and waits for a second corner of a sprite here.
    for (FrontEnd* f : {&fast, &ordinary}) f->write({{kGsXYZ2, xyz(1, 1)}});
    // PRIM is still 0 here, a point, which is complete with a single vertex. In the other front
    // end PRIM holds the sprite from the tag, and one vertex draws nothing yet.
    EXPECT_EQ(fast.draws().size(), 1u);
    EXPECT_EQ(ordinary.draws().size(), 0u);
  }
}

TEST(GsFrontEndTransfers, PacketsThatAreNotOneWholeUploadTakeTheOrdinaryPath) {
  const std::vector<uint8_t> pixels = noise(64, 3);
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> change;
  };
  // The offsets follow the packet's layout: the first tag at byte 0, four A+D quadwords at 16, 32,
  // 48 and 64, the image tag at 80. In an A+D quadword the value comes first and the register
  // number is at byte 8, so 24 and 40 are the first two register numbers. Byte 7 of a tag holds
  // NREG in its high nibble and the format in bits 2 and 3.
  const Case cases[] = {
      {"local to local", [](std::vector<uint8_t>& b) { b[64] = 2; }},
      {"TRXREG width 0", [](std::vector<uint8_t>& b) { b[48] = 0; }},
      {"registers out of order", [](std::vector<uint8_t>& b) { std::swap(b[24], b[40]); }},
      {"a REGLIST image tag", [](std::vector<uint8_t>& b) { b[87] = uint8_t((b[87] & ~0x0C) | (kGifReglist << 2)); }},
      {"NREG 2", [](std::vector<uint8_t>& b) { b[7] = uint8_t((b[7] & 0x0F) | 0x20); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = uploadPacket(0, 1, PSMCT32, 0, 0, 4, 4, pixels).bytes();
    c.change(bytes);
    FrontEnd f(true);
    f.gs.setHistoryPaused(false);
    f.gs.processGifPacket(bytes.data(), uint32_t(bytes.size()));
    // Only a lower bound is checked, because the changed packets parse differently from one
    // another. A single tag entry is enough, since the fast path records none.
    EXPECT_GE(countKind(f.gs.copyHistory(), kGsHistoryGifTag), 1u);
  }
}

TEST(GsFrontEndTransfers, AnUploadOfNoBytesChangesNoRegister) {
  FrontEnd f;
  const uint8_t byte = 0;
  // All register values are ones, so a write that slipped through would show in the transfer
  // state. The first call has a pointer but no size, the second a size but a null pointer; both
  // have to return before touching anything.
  f.gs.uploadImage(~uint64_t(0), ~uint64_t(0), ~uint64_t(0), 0, &byte, 0);
  f.gs.uploadImage(~uint64_t(0), ~uint64_t(0), ~uint64_t(0), 0, nullptr, 16);
  EXPECT_TRUE(f.log->lines().empty());
  EXPECT_EQ(f.gs.snapshotState().transfer.DBP, 0u);
  // Direction 3 means that no transfer is active, which is the state after construction.
  EXPECT_EQ(f.gs.snapshotState().transfer.XDIR, 3u);
}

TEST(GsFrontEndTransfers, ALocalToHostTransferIsPreparedAndRecorded) {
  FrontEnd f(true);
  f.gs.setHistoryPaused(false);
  // The source fields are the low halves of BITBLTBUF and TRXPOS: SBP at bit 0, SBW at 16, the
  // source format at 24, SSAX at 0 and SSAY at 16. TRXDIR has to come last, because writing it
  // starts the transfer with whatever the other three hold.
  f.write({{kGsBITBLTBUF, 0x40 | (2ull << 16) | (uint64_t(PSMCT32) << 24)},
           {kGsTRXPOS, 3 | (5ull << 16)},
           {kGsTRXREG, 8 | (4ull << 32)},
           {kGsTRXDIR, 1}});
  const std::vector<BackendCall> begins = f.log->of(BackendCall::kBeginTransfer);
  ASSERT_EQ(begins.size(), 1u);
  const GsTransferSetup& s = begins[0].setup;
  EXPECT_EQ(s.SBP, 0x40u);
  EXPECT_EQ(s.SBW, 2);
  EXPECT_EQ(s.SSAX, 3);
  EXPECT_EQ(s.SSAY, 5);
  EXPECT_EQ(s.RRW, 8);
  EXPECT_EQ(s.RRH, 4);
  EXPECT_EQ(s.XDIR, 1u);

  const std::vector<GsHistoryEntry> h = f.gs.copyHistory();
  ASSERT_GE(h.size(), 2u);
  // The TRXDIR write starts the transfer before the write itself is recorded, so the transfer
  // entry stands just before the last one.
  const GsHistoryEntry& transfer = h[h.size() - 2];
  EXPECT_EQ(transfer.kind, kGsHistoryTransfer);
  EXPECT_EQ(transfer.transferDirection, 1u);
  EXPECT_EQ(transfer.transferTotalPixels, 32u);
  EXPECT_EQ(transfer.transfer.RRW, 8);
  EXPECT_EQ(h.back().kind, kGsHistoryRegisterWrite);
  EXPECT_EQ(h.back().registerNumber, kGsTRXDIR);

  const GsStateSnapshot snap = f.gs.snapshotState();
  EXPECT_EQ(snap.transferDirection, 1u);
  EXPECT_EQ(snap.transferTotalPixels, 32u);
  // 8 x 4 pixels of PSMCT32 make 32 * 4 = 128 bytes, waiting for the host to read them.
  EXPECT_EQ(snap.localToHostBytesPending, 32u * 4) << "the backend's prepared bytes";
  EXPECT_EQ(snap.transfer.SBP, 0x40u);
}

// The record names the buffer the game copies over the whole screen; the next
// primitive drawn into that frame drops it unless it is such a copy too.
TEST(GsFrontEndTransfers, AFullScreenCopySpriteBecomesThePreferredSource) {
  // The vertices carry the offset (100, 50) that XYOFFSET_2 takes away again, so the sprite covers
  // (0, 0) to (x1, y1) in the frame. A size check that forgot the offset would measure from the
  // wrong corner.
  const auto copySprite = [](FrontEnd& f, uint64_t alpha, uint64_t flags, uint32_t x1, uint32_t y1) {
    f.write({{kGsFRAME_2, 0x80 | (10ull << 16)},
             {kGsTEX0_2, 0x1000 | (10ull << 14)},
             {kGsALPHA_2, alpha},
             {kGsXYOFFSET_2, (100ull << 4) | ((50ull << 4) << 32)},
             {kGsPRIM, prim(kGsSprite, flags)},
             {kGsXYZ2, xyz(100, 50)},
             {kGsXYZ2, xyz(100 + x1, 50 + y1)}});
  };
  // CTXT selects context 2, whose registers copySprite writes; FST makes the sprite use UV
  // coordinates.
  const uint64_t copyFlags = kTME | kABE | kFST | kCTXT;
  struct Case {
    const char* name;
    uint64_t alpha, flags;
    uint32_t width, height;
    bool recorded;
  };
  // ALPHA 0x64 selects (Cs - Cd) * FIX + Cd, with FIX in bits 32 and up; 0x44 takes source alpha
  // in place of FIX. The rows for 0x60, 0x7F and 0x80 show that FIX is matched against particular
  // values, not a minimum. Every rejected row differs from the first in one respect only.
  const Case cases[] = {
      {"FIX 0x80", 0x80'00000064ull, copyFlags, 640, 448, true},
      {"FIX 0x60", 0x60'00000064ull, copyFlags, 640, 448, true},
      {"FIX 0x7F", 0x7F'00000064ull, copyFlags, 640, 448, false},
      {"another blend", 0x80'00000044ull, copyFlags, 640, 448, false},
      {"context 1", 0x80'00000064ull, kTME | kABE | kFST, 640, 448, false},
      {"no FST", 0x80'00000064ull, kTME | kABE | kCTXT, 640, 448, false},
      {"639 wide", 0x80'00000064ull, copyFlags, 639, 448, false},
      {"447 high", 0x80'00000064ull, copyFlags, 640, 447, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrontEnd f;
    copySprite(f, c.alpha, c.flags, c.width, c.height);
    const GsPreferredSource p = f.gs.snapshotState().preferred;
    EXPECT_EQ(p.valid, c.recorded ? 1u : 0u);
    if (!c.recorded) continue;
    // TBP0 is handed over as written, in blocks of 256 bytes, although the field is called FBP.
    // The target below is in FRAME's unit, pages of 8192 bytes, so the two numbers cannot be
    // compared directly.
    EXPECT_EQ(p.source.FBP, 0x1000u);
    EXPECT_EQ(p.source.FBW, 10u);
    EXPECT_EQ(p.targetFBP, 0x80u);
    // Drawing into another frame keeps it, into FBP 0x80 drops it, and a copy
    // sprite records it again.
    f.write({{kGsPRIM, prim(kGsPoint)}, {kGsXYZ2, xyz(1, 1)}});
    EXPECT_EQ(f.gs.snapshotState().preferred.valid, 1u);
    // FRAME_2 still holds FBP 0x80 from copySprite, so setting CTXT is enough to aim the point at
    // the recorded target.
    f.write({{kGsPRIM, prim(kGsPoint, kCTXT)}, {kGsXYZ2, xyz(1, 1)}});
    EXPECT_EQ(f.gs.snapshotState().preferred.valid, 0u);
    copySprite(f, c.alpha, c.flags, c.width, c.height);
    EXPECT_EQ(f.gs.snapshotState().preferred.valid, 1u);
  }
}

TEST(GsFrontEndTransfers, TheDisplayRefreshPresentsWhatTheRegistersSay) {
  {
    // No privileged block: no picture, and nothing reaches the backend.
    auto log = std::make_shared<BackendLog>();
    GsCore gs(std::make_unique<RecordingBackend>(log, true));
    log->clear();
    gs.refreshDisplay();
    // The outputs start with values that a failed copy must not leave behind: the size has to come
    // back as 0 x 0 and the vector empty.
    std::vector<uint32_t> pixels(5, 1);
    uint32_t w = 9, h = 9, displayFbp = 9, sourceFbp = 9;
    bool preferred = true;
    EXPECT_FALSE(gs.copyDisplayImage(pixels, w, h, displayFbp, sourceFbp, preferred));
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(h, 0u);
    EXPECT_TRUE(pixels.empty());
    EXPECT_TRUE(log->lines().empty());
  }
  FrontEnd f(true);
  f.gs.setHistoryPaused(false);
  using W = GsPrivilegedRegisters;
  f.privileged.words[W::PMODE] = 1;
  f.privileged.words[W::DISPFB1] = 8ull << 9;  // 512 wide, FBP 0
  // The size follows from the display registers. DW + 1 = 2560 clock units divided by MAGH + 1 = 5
  // gives 512 pixels, and DH + 1 gives 448 lines.
  f.privileged.words[W::DISPLAY1] = (4ull << 23) | (2559ull << 32) | (447ull << 44);
  f.privileged.words[W::BGCOLOR] = 0x123456;
  f.privileged.words[W::VBLANK_COUNT] = 7;
  // FRAME_1 is written twice. The second write, FBP 0, comes before the vertices, so the red
  // sprite lands in the buffer that DISPFB1 shows, and the request must carry that later value.
  f.write({{kGsFRAME_1, 0x10 | (8ull << 16)},
           {kGsFRAME_2, 0x20},
           {kGsZBUF_1, 1ull << 32},  // no Z writes
           {kGsTEST_1, 1ull << 17},  // Z test always passes
           {kGsPRIM, prim(kGsSprite)},
           {kGsRGBAQ, rgbaq(255, 0, 0, 128)},
           {kGsFRAME_1, 8ull << 16},
           {kGsXYZ2, xyz(500, 0)},
           {kGsXYZ2, xyz(512, 448)}});
  f.log->clear();
  f.gs.refreshDisplay();
  // The order matters: pending drawing has to be finished and synchronised before the picture is
  // taken, or the sprite could be absent from it.
  EXPECT_EQ(f.log->lines(), (std::vector<std::string>{"flush", "sync 2", "present"}));
  const GsDisplayRequest q = f.log->of(BackendCall::kPresent)[0].request;
  EXPECT_EQ(q.PMODE, 1u);
  EXPECT_EQ(q.DISPFB1, 8ull << 9);
  EXPECT_EQ(q.BGCOLOR, 0x123456u);
  EXPECT_EQ(q.vblankCount, 7u);
  EXPECT_EQ(q.frame1, (GsFrame{0, 8, 0, 0}));
  EXPECT_EQ(q.frame2, (GsFrame{0x20, 0, 0, 0}));

  // A picture of width 512: rows of 2048 bytes packed one after another.
  std::vector<uint32_t> pixels;
  uint32_t w = 0, h = 0, displayFbp = 9, sourceFbp = 9;
  bool preferred = true;
  ASSERT_TRUE(f.gs.copyDisplayImage(pixels, w, h, displayFbp, sourceFbp, preferred));
  EXPECT_EQ(w, 512u);
  EXPECT_EQ(h, 448u);
  ASSERT_EQ(pixels.size(), size_t(512) * 448);
  // Column 511 of the last row lies in the sprite, which covers columns 500 to 511, and column 499
  // just outside it. Red is the low byte, and alpha reads 0xFF although the sprite was drawn with
  // 128.
  EXPECT_EQ(pixels[size_t(447) * 512 + 511], 0xFF0000FFu);
  EXPECT_EQ(pixels[size_t(447) * 512 + 499], 0xFF000000u);
  EXPECT_EQ(displayFbp, 0u);
  EXPECT_FALSE(preferred);

  const std::vector<GsHistoryEntry> hist = f.gs.copyHistory();
  ASSERT_FALSE(hist.empty());
  EXPECT_EQ(hist.back().kind, kGsHistoryDisplayRefresh);
  EXPECT_EQ(hist.back().width, 512u);
  EXPECT_EQ(hist.back().height, 448u);
  EXPECT_EQ(hist.back().tick, 7u);
  const GsStateSnapshot snap = f.gs.snapshotState();
  EXPECT_EQ(snap.hasPicture, 1);
  EXPECT_EQ(snap.displayWidth, 512u);

  // A reset empties the kept picture.
  f.gs.reset();
  EXPECT_FALSE(f.gs.copyDisplayImage(pixels, w, h, displayFbp, sourceFbp, preferred));
  EXPECT_EQ(f.gs.snapshotState().hasPicture, 0);
}

TEST(GsFrontEndHistory, TheRingKeepsTheLast512EntriesOldestFirst) {
  FrontEnd f;
  EXPECT_TRUE(f.gs.isHistoryPaused()) << "capture starts paused";
  f.write({{kGsTEXA, 1}});
  EXPECT_TRUE(f.gs.copyHistory().empty());

  f.gs.setHistoryPaused(false);
  GsHistoryEntry e;
  e.kind = kGsHistoryRegisterWrite;
  // One entry more than the ring holds. Sequence numbers start at 1, so value i gets sequence i +
  // 1; the entry with value 0 is overwritten and the oldest left is value 1, sequence 2.
  for (uint32_t i = 0; i < 513; ++i) {
    e.registerValue = i;
    f.gs.recordHistory(e);
  }
  std::vector<GsHistoryEntry> h = f.gs.copyHistory();
  ASSERT_EQ(h.size(), 512u);
  EXPECT_EQ(h.front().sequence, 2u);
  EXPECT_EQ(h.front().registerValue, 1u);
  EXPECT_EQ(h.back().sequence, 513u);
  EXPECT_EQ(h.back().registerValue, 512u);
  for (size_t i = 1; i < h.size(); ++i) ASSERT_EQ(h[i].sequence, h[i - 1].sequence + 1);

  // Paused: nothing recorded, and the sequence does not move.
  f.gs.setHistoryPaused(true);
  f.gs.recordHistory(e);
  f.gs.setHistoryPaused(false);
  f.gs.recordHistory(e);
  EXPECT_EQ(f.gs.copyHistory().back().sequence, 514u);

  // Frames count tick changes since the clear; the first entry after it is frame 0.
  f.gs.clearHistory();
  f.privileged.words[GsPrivilegedRegisters::VBLANK_COUNT] = 5;
  // The tick has moved to 5 since the ring was last used, yet this entry must still be frame 0:
  // clearing also forgets the tick that frames are counted from, and restarts the sequence at 1.
  f.gs.recordHistory(e);
  f.gs.recordHistory(e);
  f.privileged.words[GsPrivilegedRegisters::VBLANK_COUNT] = 6;
  f.gs.recordHistory(e);
  h = f.gs.copyHistory();
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[0].sequence, 1u);
  EXPECT_EQ(h[0].tick, 5u);
  EXPECT_EQ(h[0].frame, 0u);
  EXPECT_EQ(h[1].frame, 0u);
  EXPECT_EQ(h[2].tick, 6u);
  EXPECT_EQ(h[2].frame, 1u);
}

TEST(GsFrontEndHistory, PacketsLeaveTagRegisterAndDrawEntries) {
  FrontEnd f;
  f.gs.setHistoryPaused(false);
  GifPacket p;
  // The triangle is spread over three tags: this one sets its state, the second brings two
  // vertices and the third the last one, so drawing state has to survive from tag to tag.
  p.tag(3, kGifPacked, {kGifPackedAD}).ad(kGsTEST_2, 0x7).ad(kGsPRIM, prim(kGsTriangle, kCTXT)).ad(kGsRGBAQ, rgbaq(0, 0, 0, 9));
  p.tag(2, kGifPacked, {kGifPackedXYZ2}).xyz2(4, 8, 100).xyz2(12, 2, 50);
  p.tag(1, kGifPacked, {kGifPackedRGBAQ, kGifPackedXYZ2}).rgba(0, 0, 0, 200).xyz2(6, 20, 70);
  f.send(p);
  const std::vector<GsHistoryEntry> h = f.gs.copyHistory();
  std::vector<std::string> kinds;
  for (const GsHistoryEntry& e : h) kinds.push_back(std::to_string(e.kind) + ":" + std::to_string(e.registerNumber));
  // RGBAQ is not among the recorded registers.
  EXPECT_EQ(kinds, (std::vector<std::string>{"0:0", "1:72", "1:0", "0:0", "0:0", "2:0"}));
  // The length is that of the whole packet, not of the part the tag governs.
  EXPECT_EQ(h[0].packetLength, p.size());
  EXPECT_EQ(h[0].NLOOP, 3u);
  EXPECT_EQ(h[0].NREG, 1);
  const GsHistoryEntry& draw = h.back();
  EXPECT_EQ(draw.type, kGsTriangle);
  EXPECT_EQ(draw.CTXT, 1);
  EXPECT_EQ(draw.TEST, 0x7u) << "the context CTXT selects";
  EXPECT_EQ(draw.vertexCount, 3u);
  // The bounds run over the vertices (4, 8, 100), (12, 2, 50) and (6, 20, 70). No single vertex
  // supplies all the minima or all the maxima.
  EXPECT_EQ(draw.xMin, 4.0f);
  EXPECT_EQ(draw.xMax, 12.0f);
  EXPECT_EQ(draw.yMin, 2.0f);
  EXPECT_EQ(draw.yMax, 20.0f);
  EXPECT_EQ(draw.zMin, 50.0);
  EXPECT_EQ(draw.zMax, 100.0);
  // The first two vertices take alpha 9 from the A+D write and the third takes 200 from its own
  // packed RGBAQ, so each vertex must keep the colour current when it arrived.
  EXPECT_EQ(draw.alphaMin, 9);
  EXPECT_EQ(draw.alphaMax, 200);
  EXPECT_EQ(draw.transferDirection, 3u);
}
