// Register writes through A+D: where each register group's fields land (the
// primitive handed to the backend, the transfer setup, the privileged block),
// the calls some of them make, and the writes from outside the packet path.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gs_frontend_fixture.h"

using namespace gs_test;

namespace {

// The primitive drawn by one point after the writes.
GsPrimitive probePoint(FrontEnd& f, uint64_t primValue = prim(kGsPoint)) {
  // Drops everything logged so far, so a check that needs calls made by its own writes must read
  // them before it probes. The probe also writes PRIM, which replaces the type and flags.
  f.log->clear();
  f.write({{kGsPRIM, primValue}, {kGsXYZ2, xyz(1, 1)}});
  const std::vector<BackendCall> d = f.draws();
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function has
  // one to return. The next line then gives a default primitive instead of indexing an empty list.
  EXPECT_EQ(d.size(), 1u);
  return d.empty() ? GsPrimitive{} : d[0].primitive;
}

// The writes go out in list order in a single A+D tag, and the check runs afterwards on the same
// front end, reading the log, the privileged block or a probe point.
struct RegisterCase {
  const char* name;
  std::vector<std::pair<uint8_t, uint64_t>> writes;
  std::function<void(FrontEnd&)> check;
};

std::vector<RegisterCase> registerCases() {
  std::vector<RegisterCase> cases;
  // Writing all ones shows a field's width: what comes back is its mask, for example 0x1FF for
  // nine bits.
  const uint64_t allOnes = ~uint64_t(0);

  // The second value splits into low bits 0x123, 0x3A from bit 16, a zero format from bit 24, and
  // the high word 0x12345678 as the mask.
  cases.push_back({"FRAME_1 and FRAME_2, masked to their fields", {{kGsFRAME_1, allOnes}, {kGsFRAME_2, 0x12345678'003A0123ull}},
                   [](FrontEnd& f) {
                     const GsPrimitive a = probePoint(f);
                     EXPECT_EQ(a.context.frame, (GsFrame{0x1FF, 0x3F, 0x3F, 0xFFFFFFFF}));
                     // A primitive carries a copy of one context, and CTXT in PRIM picks which, so
                     // the second probe reads what went to FRAME_2.
                     const GsPrimitive b = probePoint(f, prim(kGsPoint, kCTXT));
                     EXPECT_EQ(b.context.frame, (GsFrame{0x123, 0x3A, 0x00, 0x12345678}));
                   }});
  // The register holds only the low part of the format, 2 in bits 24-27, and the context keeps
  // 0x32, that is 0x30 | 2. Bit 32 lands as the last field.
  cases.push_back({"ZBUF keeps the Z format as its PSM code", {{kGsZBUF_1, (2ull << 24) | 0x55 | (1ull << 32)}},
                   [](FrontEnd& f) { EXPECT_EQ(probePoint(f).context.zbuf, (GsZbuf{0x55, 0x32, 1})); }});
  // The scissor fields keep eleven bits each and the offsets sixteen. The 0xFFFF groups lie
  // between the offset fields and must not reach them.
  cases.push_back({"SCISSOR and XYOFFSET", {{kGsSCISSOR_2, allOnes}, {kGsXYOFFSET_2, 0xFFFF'1234'FFFF'8008ull}},
                   [](FrontEnd& f) {
                     const GsPrimitive p = probePoint(f, prim(kGsPoint, kCTXT));
                     EXPECT_EQ(p.context.scissor, (GsScissor{0x7FF, 0x7FF, 0x7FF, 0x7FF}));
                     EXPECT_EQ(p.context.xyoffset, (GsXyOffset{0x8008, 0x1234}));
                   }});
  // These are kept as written, without being split into fields. TEX1 also feeds a derived value:
  // 0x20 is bit 5, so linearFilter becomes 1.
  cases.push_back({"the raw registers of a context",
                   {{kGsTEX1_1, 0x20}, {kGsCLAMP_1, 0x111}, {kGsMIPTBP1_1, 0x222}, {kGsMIPTBP2_1, 0x333},
                    {kGsALPHA_1, 0x80'00000064ull}, {kGsTEST_1, 0x555}, {kGsFBA_1, 1}},
                   [](FrontEnd& f) {
                     const GsPrimitive p = probePoint(f);
                     EXPECT_EQ(p.context.TEX1, 0x20u);
                     EXPECT_EQ(p.linearFilter, 1);  // MMAG
                     EXPECT_EQ(p.context.CLAMP, 0x111u);
                     EXPECT_EQ(p.context.MIPTBP1, 0x222u);
                     EXPECT_EQ(p.context.MIPTBP2, 0x333u);
                     EXPECT_EQ(p.context.ALPHA, 0x80'00000064ull);
                     EXPECT_EQ(p.context.TEST, 0x555u);
                     EXPECT_EQ(p.context.FBA, 1u);
                     EXPECT_EQ(probePoint(f, prim(kGsPoint, kCTXT)).context.TEX1, 0u) << "context 2 untouched";
                   }});
  // TEXA splits into 0x7F in the low byte, bit 15 as AEM and 0xAB from bit 32. PABE is written as
  // 3 and read as 1, since only its lowest bit counts.
  cases.push_back({"the shared registers",
                   {{kGsTEXA, 0x000000AB'0000807Full}, {kGsFOGCOL, 0xFF332211}, {kGsPABE, 3}, {kGsSCANMSK, 2},
                    {kGsDIMX, 0x1234}, {kGsDTHE, 1}, {kGsCOLCLAMP, 1}, {kGsTEXCLUT, allOnes}},
                   [](FrontEnd& f) {
                     const GsPrimitive p = probePoint(f);
                     EXPECT_EQ(p.TA0, 0x7F);
                     EXPECT_EQ(p.AEM, 1);
                     EXPECT_EQ(p.TA1, 0xAB);
                     EXPECT_EQ(p.FCR, 0x11);
                     EXPECT_EQ(p.FCG, 0x22);
                     EXPECT_EQ(p.FCB, 0x33);
                     EXPECT_EQ(p.PABE, 1);
                     EXPECT_EQ(p.SCANMSK, 2u);
                     EXPECT_EQ(p.DIMX, 0x1234u);
                     EXPECT_EQ(p.DTHE, 1u);
                     EXPECT_EQ(p.COLCLAMP, 1u);
                     EXPECT_EQ(p.texclut, (GsTexClut{0x3F, 0x3F, 0x3FF}));
                   }});
  // TEXCLUT is written first because the CLUT load hands its current fields to the backend along
  // with TEX0.
  cases.push_back({"TEX0 in every field, its texture size at most 1024, then a CLUT load",
                   {{kGsTEXCLUT, 0x5 | (2 << 6) | (3 << 12)},
                    {kGsTEX0_2, 0x1234ull | (9ull << 14) | (0x13ull << 20) | (15ull << 26) | (11ull << 30) |
                                    (1ull << 34) | (2ull << 35) | (0x2ABCull << 37) | (0xAull << 51) | (1ull << 55) |
                                    (0x15ull << 56) | (5ull << 61)}},
                   [](FrontEnd& f) {
                     // Read before the probe, which clears the log.
                     const std::vector<BackendCall> cluts = f.log->of(BackendCall::kLoadClut);
                     ASSERT_EQ(cluts.size(), 1u);
                     const GsTex0 want{0x1234, 9, 0x13, 15, 11, 1, 2, 0x2ABC, 0xA, 1, 0x15, 5};
                     EXPECT_EQ(cluts[0].tex0, want);
                     EXPECT_EQ(cluts[0].texclut, (GsTexClut{5, 2, 3}));
                     const GsPrimitive p = probePoint(f, prim(kGsPoint, kCTXT));
                     EXPECT_EQ(p.context.tex0, want);
                     // The size exponents are 15 and 11, or 32768 and 2048 texels, and both are
                     // cut to 1024. The tex0 fields themselves keep 15 and 11.
                     EXPECT_EQ(p.textureWidth, 1024);
                     EXPECT_EQ(p.textureHeight, 1024);
                   }});
  // TEX2 replaces the format and the fields from bit 37 up; the address, width, size, TCC and TFX
  // stay as TEX0 set them.
  cases.push_back({"TEX2 changes the format and CLUT fields of TEX0 and loads the CLUT",
                   {{kGsTEX0_1, 0x1234ull | (9ull << 14) | (8ull << 26) | (7ull << 30) | (1ull << 34) | (2ull << 35)},
                    {kGsTEX2_1, (0x14ull << 20) | (0x100ull << 37) | (2ull << 51) | (1ull << 55) | (3ull << 56) |
                                    (1ull << 61) | 0xFFFFF}},  // TBP0 and TBW bits are not TEX2's
                   [](FrontEnd& f) {
                     const std::vector<BackendCall> cluts = f.log->of(BackendCall::kLoadClut);
                     // Both writes hand over a load, even the TEX0 write whose CLD field is 0, so
                     // the front end does not filter the calls by that field.
                     ASSERT_EQ(cluts.size(), 2u);
                     const GsTex0 merged{0x1234, 9, 0x14, 8, 7, 1, 2, 0x100, 2, 1, 3, 1};
                     EXPECT_EQ(cluts[1].tex0, merged);
                     EXPECT_EQ(probePoint(f).context.tex0, merged);
                   }});
  cases.push_back({"TEXFLUSH", {{kGsTEXFLUSH, 0}},
                   [](FrontEnd& f) { EXPECT_EQ(f.log->lines(), std::vector<std::string>{"texflush"}); }});
  // TRXDIR has to come last, since its write starts the transfer with the setup as it stands at
  // that moment.
  cases.push_back({"the transfer registers reach beginTransfer when TRXDIR is written",
                   {{kGsBITBLTBUF, allOnes}, {kGsTRXPOS, allOnes}, {kGsTRXREG, allOnes}, {kGsTRXDIR, 6}},
                   [](FrontEnd& f) {
                     const std::vector<BackendCall> b = f.log->of(BackendCall::kBeginTransfer);
                     ASSERT_EQ(b.size(), 1u);
                     const GsTransferSetup& s = b[0].setup;
                     EXPECT_EQ(s.SBP, 0x3FFFu);
                     EXPECT_EQ(s.SBW, 0x3F);
                     EXPECT_EQ(s.SPSM, 0x3F);
                     EXPECT_EQ(s.DBP, 0x3FFFu);
                     EXPECT_EQ(s.DBW, 0x3F);
                     EXPECT_EQ(s.DPSM, 0x3F);
                     EXPECT_EQ(s.SSAX, 0x7FF);
                     EXPECT_EQ(s.SSAY, 0x7FF);
                     EXPECT_EQ(s.DSAX, 0x7FF);
                     EXPECT_EQ(s.DSAY, 0x7FF);
                     EXPECT_EQ(s.DIR, 3);
                     EXPECT_EQ(s.RRW, 0xFFF);
                     EXPECT_EQ(s.RRH, 0xFFF);
                     // TRXDIR was written as 6, and only its low two bits are kept: 6 & 3 is 2.
                     EXPECT_EQ(s.XDIR, 2u);
                   }});
  cases.push_back({"HWREG hands its eight bytes to the transfer, low byte first", {{kGsHWREG, 0x0807060504030201ull}},
                   [](FrontEnd& f) {
                     const std::vector<BackendCall> d = f.log->of(BackendCall::kWriteData);
                     ASSERT_EQ(d.size(), 1u);
                     EXPECT_EQ(d[0].bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
                   }});
  cases.push_back({"the pseudo registers go into the privileged block",
                   {{kGsDISPFB1, 0x11}, {kGsDISPLAY1, 0x22}, {kGsDISPFB2, 0x33}, {kGsDISPLAY2, 0x44}, {kGsBGCOLOR, 0x55}},
                   [](FrontEnd& f) {
                     using W = GsPrivilegedRegisters;
                     EXPECT_EQ(f.word(W::DISPFB1), 0x11u);
                     EXPECT_EQ(f.word(W::DISPLAY1), 0x22u);
                     EXPECT_EQ(f.word(W::DISPFB2), 0x33u);
                     EXPECT_EQ(f.word(W::DISPLAY2), 0x44u);
                     EXPECT_EQ(f.word(W::BGCOLOR), 0x55u);
                     // Display registers only change words in the block; nothing is sent to the
                     // backend for them.
                     EXPECT_TRUE(f.log->lines().empty());
                   }});
  // The high word is the mask. 0x99999999 with the low half of 0x12345678 gives 0x99995678; the
  // other half of the word takes only the top byte of 0xABCDEF01, giving 0xAB999999.
  cases.push_back({"SIGNAL changes SIGID under IDMSK only, then sets CSR's SIGNAL bit; LABEL changes LBLID",
                   {{kGsSIGNAL, 0x0000FFFF'12345678ull}, {kGsLABEL, 0xFF000000'ABCDEF01ull}},
                   [](FrontEnd& f) {
                     // SIGLBLID was 0x99999999'99999999 before (set in the case's set-up below).
                     EXPECT_EQ(f.word(GsPrivilegedRegisters::SIGLBLID), 0xAB999999'99995678ull);
                     // The seeded bit 0x8000 is still there: SIGNAL adds bit 0 and leaves the rest
                     // of the word alone.
                     EXPECT_EQ(f.word(GsPrivilegedRegisters::CSR), 0x8001u);
                   }});
  cases.push_back({"FINISH flushes and syncs, then sets CSR's FINISH bit", {{kGsFINISH, 0}},
                   [](FrontEnd& f) {
                     EXPECT_EQ(f.log->lines(), (std::vector<std::string>{"flush", "sync 0"}));
                     EXPECT_EQ(f.word(GsPrivilegedRegisters::CSR), 0x8002u);
                   }});
  cases.push_back({"numbers without a register write nothing",
                   {{0x0B, allOnes}, {0x21, allOnes}, {0x5D, allOnes}, {0x63, allOnes}, {0xFF, allOnes}},
                   [](FrontEnd& f) {
                     EXPECT_TRUE(f.log->lines().empty());
                     // CSR and SIGLBLID are left out because the test seeds them with non-zero
                     // values before the writes.
                     for (int w = 0; w < GsPrivilegedRegisters::kWordCount; ++w)
                       if (w != GsPrivilegedRegisters::CSR && w != GsPrivilegedRegisters::SIGLBLID)
                         EXPECT_EQ(f.privileged.words[w], 0u) << w;
                     const GsPrimitive p = probePoint(f);
                     // A fresh core supplies the defaults, so the check follows them if they
                     // change. The probe writes only PRIM and XYZ2, which leave the context as it
                     // was.
                     EXPECT_EQ(p.context, GsCore().snapshotState().context1) << "context 1 at its defaults";
                   }});
  return cases;
}

}  // namespace

TEST(GsFrontEndRegisters, EachRegisterGroupLandsWhereItBelongs) {
  for (RegisterCase& c : registerCases()) {
    SCOPED_TRACE(c.name);
    FrontEnd f;
    // Non-zero starting values make visible which bits a write changes and which it must keep.
    f.privileged.words[GsPrivilegedRegisters::SIGLBLID] = 0x99999999'99999999ull;
    f.privileged.words[GsPrivilegedRegisters::CSR] = 0x8000;
    GifPacket p;
    // NLOOP equals the number of writes, so all of them travel in one tag and take effect in
    // order.
    p.tag(uint32_t(c.writes.size()), kGifPacked, {kGifPackedAD});
    for (const auto& [reg, value] : c.writes) p.ad(reg, value);
    f.send(p);
    c.check(f);
  }
}

TEST(GsFrontEndRegisters, PackedFormsOfTheRegisters) {
  FrontEnd f;
  GifPacket p;
  // PACKED PRIM keeps eleven bits; TEX0_1 as PACKED descriptor 6; FOG from hi bits 36-43.
  p.tag(1, kGifPacked, {kGifPackedPRIM}).qword(~uint64_t(0) & ~uint64_t(0x7) | kGsSprite, 0);
  // All ones in the high half and 0x55 in the low half go to context 1. The draw uses context 2,
  // so the write is confirmed by its CLUT load and by the zero TBP0 at the end.
  p.tag(1, kGifPacked, {0x6}).qword(0x55, ~uint64_t(0));
  // The low half is all ones to show that F is taken from the high half only.
  p.tag(1, kGifPacked, {kGifPackedFOG}).qword(~uint64_t(0), 0x77ull << 36);
  p.tag(1, kGifPacked, {0xB}).qword(~uint64_t(0), ~uint64_t(0));  // reserved: nothing
  p.tag(2, kGifPacked, {kGifPackedXYZ2}).xyz2(0, 0, 0x89ABCDEF).xyz2(8, 8, 0x12345678);
  f.send(p);
  const std::vector<BackendCall> d = f.draws();
  ASSERT_EQ(d.size(), 1u);
  const GsPrimitive& s = d[0].primitive;
  EXPECT_EQ(s.type, kGsSprite);
  // Each flag is a single bit, so a sum of 8 means all eight are set.
  EXPECT_EQ(s.IIP + s.TME + s.FGE + s.ABE + s.AA1 + s.FST + s.CTXT + s.FIX, 8) << "all eight flags";
  EXPECT_EQ(s.context.tex0.TBP0, 0u) << "CTXT 1 draws with context 2";
  EXPECT_EQ(s.vertices[0].z, double(0x89ABCDEF)) << "XYZ2 keeps all 32 bits of Z";
  EXPECT_EQ(s.vertices[1].fog, 0x77) << "XYZ2 takes F from the FOG register";
  // Exactly one load, from the TEX0_1 write sent through descriptor 6.
  EXPECT_EQ(f.log->of(BackendCall::kLoadClut).size(), 1u);
}

TEST(GsFrontEndRegisters, PrmodecontChoosesWhereTheFlagsComeFromButNeverTheType) {
  FrontEnd f;
  // AC 0: PRMODE gives every flag, CTXT among them; PRIM still gives the type.
  f.write({{kGsPRMODECONT, 0}, {kGsPRMODE, prim(kGsSprite, kIIP)}, {kGsPRIM, prim(kGsPoint, kCTXT | kTME)}});
  f.write({{kGsXYZ2, xyz(1, 1)}});
  // AC 1 again: PRIM's flags come back.
  f.write({{kGsPRMODECONT, 1}, {kGsXYZ2, xyz(2, 2)}});
  // PRMODE written while AC is 1 changes nothing until AC goes to 0.
  f.write({{kGsPRMODE, prim(0, kFST)}, {kGsXYZ2, xyz(3, 3)}, {kGsPRMODECONT, 0}, {kGsXYZ2, xyz(4, 4)}});
  // One point for each XYZ2 written so far, in order, so an index stands for the register state at
  // that write.
  const std::vector<BackendCall> d = f.draws();
  ASSERT_EQ(d.size(), 4u);
  const auto flags = [](const GsPrimitive& p) {
    return std::to_string(p.type) + " iip" + std::to_string(p.IIP) + " tme" + std::to_string(p.TME) + " fst" +
           std::to_string(p.FST) + " ctxt" + std::to_string(p.CTXT);
  };
  // PRMODE's value names a sprite, yet the type is 0, the point from PRIM; PRIM's TME and CTXT are
  // ignored while AC is 0.
  EXPECT_EQ(flags(d[0].primitive), "0 iip1 tme0 fst0 ctxt0");
  EXPECT_EQ(flags(d[1].primitive), "0 iip0 tme1 fst0 ctxt1");
  EXPECT_EQ(flags(d[2].primitive), "0 iip0 tme1 fst0 ctxt1");
  // The FST flag written while AC was 1 was kept and takes effect now, without another PRMODE
  // write.
  EXPECT_EQ(flags(d[3].primitive), "0 iip0 tme0 fst1 ctxt0");
  // With AC 0, the context copied is the one PRMODE's CTXT names.
  f.write({{kGsFRAME_2, 0x77}, {kGsPRMODE, prim(0, kCTXT)}, {kGsPRIM, prim(kGsPoint)}, {kGsXYZ2, xyz(5, 5)}});
  // AC is still 0 here. PRIM names context 1 and PRMODE context 2, and the frame is the one
  // written to FRAME_2.
  EXPECT_EQ(f.draws().back().primitive.context.frame.FBP, 0x77u);
}

TEST(GsFrontEndRegisters, ThePrivilegedWritesNeedAnAttachedBlock) {
  auto log = std::make_shared<BackendLog>();
  // Built directly and not through the fixture, so that no privileged block is attached.
  GsCore gs(std::make_unique<RecordingBackend>(log));
  GifPacket p;
  p.tag(3, kGifPacked, {kGifPackedAD}).ad(kGsDISPFB1, 1).ad(kGsSIGNAL, ~uint64_t(0)).ad(kGsFINISH, 0);
  // Leaves only the calls made by the packet for the check below.
  log->clear();
  gs.processGifPacket(p.data(), p.size());
  // Nothing to write into, and no crash; FINISH still flushes.
  EXPECT_EQ(log->lines(), (std::vector<std::string>{"flush", "sync 0"}));
}

TEST(GsFrontEndRegisters, FinishSetsItsBitOnlyAfterTheBackendFlushed) {
  FrontEnd f;
  std::vector<uint64_t> csrAtFlush;
  // The callback reads CSR while the backend call is being made; a look after the write could not
  // tell which came first.
  f.log->onCall = [&](const BackendCall& c) {
    if (c.kind == BackendCall::kFlush || c.kind == BackendCall::kSyncPoint)
      csrAtFlush.push_back(f.privileged.csr().load());
  };
  f.write({{kGsFINISH, 0}});
  // Two samples, one at the flush and one at the sync point, both taken before the bit is set. The
  // last check then finds bit 1, value 2.
  EXPECT_EQ(csrAtFlush, (std::vector<uint64_t>{0, 0}));
  EXPECT_EQ(f.privileged.csr().load(), 2u);
}

TEST(GsFrontEndRegisters, WritesAndClearsFromOutsideThePacketPathWaitFirst) {
  FrontEnd f;
  std::vector<std::string> order;
  // The wait and the backend calls are added to one list, which gives their order relative to each
  // other.
  f.gs.setIdleWait([&] { order.push_back("wait"); });
  f.log->onCall = [&](const BackendCall& c) { order.push_back(describe(c)); };
  f.gs.writeRegisterLocked(kGsTEXFLUSH, 0);
  f.gs.writeRegisterLocked(kGsFRAME_2, 0x42 | (4ull << 16));
  f.gs.writeRegisterLocked(kGsSCISSOR_2, 5 | (9ull << 16) | (6ull << 32) | (7ull << 48));
  // The first argument selects context 2, as the frame and scissor in the logged call show; the
  // result is the backend's answer.
  EXPECT_TRUE(f.gs.clearFrame(true, 0x11223344));
  // Four waits for three register writes and one clear. The FRAME and SCISSOR writes only change
  // state, so their waits have no backend call after them.
  EXPECT_EQ(order, (std::vector<std::string>{"wait", "texflush", "wait", "wait", "wait", "clear"}));
  const std::vector<BackendCall> clears = f.log->of(BackendCall::kClearFrame);
  ASSERT_EQ(clears.size(), 1u);
  EXPECT_EQ(clears[0].context.frame.FBP, 0x42u);
  EXPECT_EQ(clears[0].context.scissor, (GsScissor{5, 9, 6, 7}));
  EXPECT_EQ(clears[0].colour, 0x11223344u);
}

TEST(GsFrontEndRegisters, ResetRestoresTheDefaultsAndResetsTheBackend) {
  FrontEnd f;
  // Moves the state away from its defaults on purpose, including AC 0, a new colour and one queued
  // vertex, so that a value the reset misses is noticed.
  f.write({{kGsFRAME_1, 0x1FF}, {kGsTEXA, 0xFF}, {kGsPRMODECONT, 0}, {kGsRGBAQ, rgbaq(1, 2, 3, 4, 5)},
           {kGsPRIM, prim(kGsTriangle)}, {kGsXYZ2, xyz(1, 1)}});
  f.gs.setHistoryPaused(false);
  f.write({{kGsTEXA, 0}});
  f.log->clear();
  f.gs.reset();
  // The old work is flushed and synced before the backend is reset.
  EXPECT_EQ(f.log->lines(), (std::vector<std::string>{"flush", "sync 4", "reset"}));
  EXPECT_TRUE(f.gs.copyHistory().empty());
  EXPECT_FALSE(f.gs.isHistoryPaused()) << "reset keeps the pause flag";
  const GsStateSnapshot s = f.gs.snapshotState();
  // A frame width of 10 is in units of 64 pixels, so 640 pixels, which agrees with the default
  // scissor of 0 to 639.
  EXPECT_EQ(s.context1.frame, (GsFrame{0, 10, 0, 0}));
  EXPECT_EQ(s.context1.scissor, (GsScissor{0, 639, 0, 447}));
  EXPECT_EQ(s.context2, s.context1);
  EXPECT_EQ(s.TA0, 0);
  // XDIR 3 is the setting in which no transfer is active.
  EXPECT_EQ(s.transfer.XDIR, 3u);
  // The queue is empty (two more vertices draw nothing), AC is 1, the colour 128s.
  f.write({{kGsPRIM, prim(kGsTriangle, kIIP)}, {kGsXYZ2, xyz(1, 1)}, {kGsXYZ2, xyz(2, 1)}});
  EXPECT_TRUE(f.draws().empty());
  f.write({{kGsXYZ2, xyz(1, 2)}});
  ASSERT_EQ(f.draws().size(), 1u);
  const GsPrimitive p = f.draws()[0].primitive;
  // IIP was set through PRIM, so it can only show here if the reset put AC back to 1; PRMODE would
  // have supplied the flag otherwise.
  EXPECT_EQ(p.IIP, 1);
  // The colour written before the reset was 1, 2, 3, 4, so 128 must come from the reset.
  EXPECT_EQ(p.vertices[0].r, 128);
  EXPECT_EQ(p.vertices[0].a, 128);
  EXPECT_EQ(p.vertices[0].q, 1.0f);
}

TEST(GsFrontEndRegisters, ASwappedBackendLeavesWhatTheOldOneDrewInTheSharedBuffer) {
  FrontEnd f;
  // A backend that keeps its own copy of local memory, as a renderer with
  // render targets would: it hands its contents back when it goes.
  class PrivateCopy final : public GSRasterBackend {
   public:
    // Ignores the shared pointer and takes only the size, so its drawing cannot reach the shared
    // buffer until it is copied out.
    void attachLocalMemory(uint8_t*, uint32_t size) override { memory_.assign(size, 0); }
    void reset() override {}
    // Any draw marks the first 64 bytes with 0xAB, whatever the primitive, which gives the test a
    // pattern with a known end.
    void drawPrimitive(const GsPrimitive&) override { std::fill(memory_.begin(), memory_.begin() + 64, 0xAB); }
    void loadClut(const GsTex0&, const GsTexClut&) override {}
    void beginTransfer(const GsTransferSetup&) override {}
    void writeTransferData(const uint8_t*, uint32_t) override {}
    void flush() override {}
    void textureFlush() override {}
    void syncPoint(uint8_t) override {}
    GsDisplayImage present(const GsDisplayRequest&) override { return {}; }
    bool clearFrame(const GsDrawContext&, uint32_t) override { return false; }
    uint32_t readTransferData(void*, uint32_t) override { return 0; }
    uint32_t readPixel(uint8_t, uint32_t, uint32_t, uint32_t, uint32_t) override { return 0; }
    void writePixel(uint8_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override {}
    // The way its contents leave this backend: the whole private buffer replaces what the
    // destination held.
    void copyLocalMemory(std::vector<uint8_t>& destination) override { destination = memory_; }
    GsTransferStatus transferStatus() override { return {}; }

   private:
    std::vector<uint8_t> memory_;
  };
  // Swapping drains the old backend first and copies its memory last, so that drawing still
  // pending is part of the copy.
  f.gs.setBackend(std::make_unique<PrivateCopy>());
  EXPECT_EQ(f.log->lines(), (std::vector<std::string>{"flush", "sync 4", "copy"})) << "the old backend's hand-over";
  f.log->clear();
  f.write({{kGsPRIM, prim(kGsPoint)}, {kGsXYZ2, xyz(0, 0)}});
  EXPECT_EQ(f.vram[0], 0) << "drawn into the backend's own copy";
  f.gs.setBackend(std::make_unique<RecordingBackend>(f.log));
  // The second swap brought the private bytes over: 0 to 63 hold the mark and 64 is still 0, so
  // the pattern arrived at its own place and length.
  EXPECT_EQ(f.vram[0], 0xAB);
  EXPECT_EQ(f.vram[63], 0xAB);
  EXPECT_EQ(f.vram[64], 0);
  // The private backend logs nothing, so the only line is the new recorder being given the shared
  // memory.
  EXPECT_EQ(f.log->lines(), std::vector<std::string>{"attach"});
}

TEST(GsFrontEndRegisters, TheDeveloperSwitchesDrainEveryPacketAndLogTheFirstTransfers) {
  // Stands in for the environment: the lookup answers two names and returns null for others, so
  // the test does not depend on the variables of the process.
  const auto settingsOf = [](const char* drain, const char* log) {
    return GsFrontEndSettings::fromLookup([&](const char* name) -> const char* {
      return std::string(name) == "KILN_GS_DRAIN_PACKET" ? drain : std::string(name) == "BMQAC_GSLOG" ? log : nullptr;
    });
  };
  EXPECT_FALSE(settingsOf(nullptr, nullptr).drainEveryPacket);
  EXPECT_TRUE(settingsOf("0", nullptr).drainEveryPacket) << "presence is enough";
  EXPECT_EQ(settingsOf(nullptr, "3").transferLogLines, 3u);
  // Text that is no number gives 0, and so does a negative one, which would otherwise become a
  // huge unsigned count.
  EXPECT_EQ(settingsOf(nullptr, "x").transferLogLines, 0u);
  EXPECT_EQ(settingsOf(nullptr, "-2").transferLogLines, 0u);

  FrontEnd f(false, settingsOf("", "2"));
  ::testing::internal::CaptureStderr();
  // Three transfers against a limit of two lines. The destination address rises by one each time,
  // so the captured text shows that the first two were logged and the third was not.
  for (int i = 0; i < 3; ++i)
    f.write({{kGsBITBLTBUF, 0x1234 | (uint64_t(0x3F80 + i) << 32) | (5ull << 48) | (2ull << 56) | (1ull << 24)},
             {kGsTRXPOS, 0x10 | (7ull << 32) | (9ull << 48)},
             {kGsTRXREG, 64 | (32ull << 32)},
             {kGsTRXDIR, 0}});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[gsxfer] dir=0 DBP=0x3f80 DBW=5 DPSM=0x2 pos=(7,9) size=64x32 SBP=0x1234 SPSM=0x1\n"
            "[gsxfer] dir=0 DBP=0x3f81 DBW=5 DPSM=0x2 pos=(7,9) size=64x32 SBP=0x1234 SPSM=0x1\n");
  const std::vector<std::string> lines = f.log->lines();
  // The line limit affects only the text on stderr: all three transfers still reach the backend,
  // and with the drain switch on there is one flush for each of the three writes.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "flush");
  EXPECT_EQ(lines[1], "begin 0");
  EXPECT_EQ(lines[2], "flush");
}
