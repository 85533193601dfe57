// The GS dump: a recording replayed into a fresh GsCore re-creates local
// memory byte for byte, also when it starts in the middle of a drawing stream
// that the GS stage thread is parsing; the records, the register blocks, the
// end after the vertical blanks asked for, and the length rule.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "gs_dump.h"
#include "gs_dump_reader.h"
#include "gs_frontend_fixture.h"
#include "gs_psm.h"
#include "gs_stage.h"
#include "gs_thread_backend.h"
#include "scratch_dir.h"

using namespace gs_test;

namespace {

using Clock = std::chrono::steady_clock;

// A drawing stream that touches much of local memory: uploads in three
// formats, Gouraud triangles, sprites with alpha blending and a local copy.
std::vector<GifPacket> drawingStream(uint32_t seed, int packets) {
  std::mt19937 rng(seed);
  const auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
  std::vector<GifPacket> out;
  for (int i = 0; i < packets; ++i) {
    GifPacket p;
    switch (i % 4) {
      case 0: {
        const uint16_t w = uint16_t(8 * (1 + pick(8))), h = uint16_t(1 + pick(30));
        const uint8_t psm = std::vector<uint8_t>{PSMCT32, PSMCT16, PSMT8}[pick(3)];
        std::vector<uint8_t> pixels(size_t(w) * h * (psm == PSMCT32 ? 4 : psm == PSMCT16 ? 2 : 1));
        pixels.resize((pixels.size() + 15) / 16 * 16);
        for (uint8_t& b : pixels) b = uint8_t(rng());
        p = uploadPacket(0x2000 + 0x400 * pick(4), 2, psm, uint16_t(pick(64)), uint16_t(pick(64)), w, h, pixels);
        break;
      }
      case 1: {
        p.tag(4, kGifPacked, {kGifPackedAD})
            .ad(kGsFRAME_1, 10ull << 16)
            .ad(kGsTEST_1, 1ull << 17)
            .ad(kGsZBUF_1, 0x40 | (1ull << 32))
            .ad(kGsPRIM, prim(kGsTriangleStrip, kIIP));
        p.tag(4, kGifPacked, {kGifPackedRGBAQ, kGifPackedXYZ2});
        for (int v = 0; v < 4; ++v) p.rgba(uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 0x80).xyz2(pick(640), pick(448));
        break;
      }
      case 2: {
        p.tag(5, kGifPacked, {kGifPackedAD})
            .ad(kGsALPHA_1, 0x80'00000044ull)
            .ad(kGsPRIM, prim(kGsSprite, kABE))
            .ad(kGsRGBAQ, rgbaq(uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng())))
            .ad(kGsXYZ2, xyz(pick(600), pick(400)))
            .ad(kGsXYZ2, xyz(40 + pick(600), 40 + pick(408)));
        break;
      }
      default: {
        p.tag(4, kGifPacked, {kGifPackedAD})
            .ad(kGsBITBLTBUF, uint64_t(0) | (10ull << 16) | (0x1800ull << 32) | (4ull << 48))
            .ad(kGsTRXPOS, pick(500) | (uint64_t(pick(300)) << 16))
            .ad(kGsTRXREG, (1 + pick(100)) | (uint64_t(1 + pick(100)) << 32))
            .ad(kGsTRXDIR, 2);
        break;
      }
    }
    out.push_back(p);
  }
  return out;
}

std::vector<uint8_t> noiseMemory(uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> m(kGsLocalMemorySize);
  for (uint8_t& b : m) b = uint8_t(rng());
  return m;
}

GsDumpContents readBack(const std::filesystem::path& path) {
  GsDumpContents contents;
  std::string error;
  EXPECT_TRUE(readGsDump(path.string(), contents, error)) << error;
  return contents;
}

// Local memory of a fresh GsCore after the dump's transfer records.
std::vector<uint8_t> replay(const GsDumpContents& contents, size_t records = SIZE_MAX) {
  std::vector<uint8_t> vram(kGsLocalMemorySize, 0);
  GsPrivilegedRegisters privileged;
  GsCore gs(std::make_unique<GSCpuBackend>(), GsFrontEndSettings{});
  gs.attachLocalMemory(vram.data(), uint32_t(vram.size()), &privileged);
  for (size_t i = 0; i < contents.records.size() && i < records; ++i)
    if (contents.records[i].kind == kGsDumpTransfer)
      gs.processGifPacket(contents.records[i].bytes.data(), uint32_t(contents.records[i].bytes.size()));
  std::vector<uint8_t> out;
  gs.copyLocalMemory(out);
  return out;
}

GsDumpSettings settingsFor(const std::filesystem::path& path, const char* value) {
  GsDumpSettings s = GsDumpSettings::fromValue(value);
  s.path = path.string();
  return s;
}

}  // namespace

TEST(GsDump, SettingsComeFromTheDelayAndTheVerticalBlankCount) {
  struct Case {
    const char* value;
    bool enabled;
    double delay;
    uint32_t vsyncs;
  };
  const Case cases[] = {
      {nullptr, false, 0, 120}, {"0", true, 0, 120},     {"0,3", true, 0, 3},   {"2.5,7", true, 2.5, 7},
      {"4", true, 4, 120},      {"junk", true, 0, 120},  {"1,x", true, 1, 120}, {"-3,-2", true, 0, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    const GsDumpSettings s = GsDumpSettings::fromValue(c.value);
    EXPECT_EQ(s.enabled, c.enabled);
    EXPECT_EQ(s.delaySeconds, c.delay);
    EXPECT_EQ(s.vsyncs, c.vsyncs);
    EXPECT_EQ(s.path, "../out/port.gs");
  }
}

// A recording from the first packet, replayed into a fresh GsCore, gives the
// producer's local memory byte for byte.
TEST(GsDump, ARecordingFromTheFirstPacketReCreatesLocalMemory) {
  kiln_test::ScratchDir dir;
  const std::filesystem::path path = dir / "port.gs";
  FrontEnd producer(true);
  producer.vram = noiseMemory(11);  // what was there before the recording
  producer.gs.attachLocalMemory(producer.vram.data(), uint32_t(producer.vram.size()), &producer.privileged);
  producer.privileged.words[GsPrivilegedRegisters::DISPFB1] = 0x1400;
  ::testing::internal::CaptureStderr();
  {
    GsDump dump(settingsFor(path, "0,3"));
    const std::vector<GifPacket> stream = drawingStream(5, 60);
    for (size_t i = 0; i < stream.size(); ++i) {
      const int gifPath = int(1 + i % 3);
      dump.transfer(gifPath, stream[i].data(), stream[i].size());
      producer.send(stream[i]);
      if (i % 20 == 19) {
        if (i == 39) producer.privileged.words[GsPrivilegedRegisters::DISPFB1] = 0x2800;
        dump.vsync(i / 20);
      }
    }
    EXPECT_TRUE(dump.finished());
    EXPECT_FALSE(dump.recording());
    // After the last vertical blank nothing more is written.
    dump.transfer(3, stream[0].data(), stream[0].size());
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[gsdump] wrote " + path.string() + "\n");

  const GsDumpContents contents = readBack(path);
  ASSERT_EQ(contents.registers.size(), kGsDumpRegisterBlockBytes);
  uint64_t dispfb1 = 0;
  std::memcpy(&dispfb1, contents.registers.data() + 0x70, 8);
  EXPECT_EQ(dispfb1, 0x1400u);

  std::vector<std::string> shape;
  for (const GsDumpRecord& r : contents.records) {
    if (r.kind == kGsDumpTransfer) {
      if (shape.empty() || shape.back()[0] != 'T') shape.push_back("T");
      shape.back() += std::to_string(r.pathIndex);
    } else {
      shape.push_back(r.kind == kGsDumpVsync ? "V" + std::to_string(r.field) : "R");
    }
  }
  // The local-memory record, 20 packets (path indices 3 1 2 for PATH1 2 3),
  // a blank, 20 more, the register change, a blank, 20 more and the last blank.
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += std::to_string(int(gsDumpPathIndex(1 + i % 3)));
  std::string twentyFrom20;
  for (int i = 20; i < 40; ++i) twentyFrom20 += std::to_string(int(gsDumpPathIndex(1 + i % 3)));
  std::string twentyFrom40;
  for (int i = 40; i < 60; ++i) twentyFrom40 += std::to_string(int(gsDumpPathIndex(1 + i % 3)));
  EXPECT_EQ(shape, (std::vector<std::string>{"T2" + twenty, "V0", "T" + twentyFrom20, "R", "V1", "T" + twentyFrom40, "V0"}));
  ASSERT_EQ(contents.records[0].bytes.size(), kGsDumpLocalMemoryRecordBytes);

  // The first record alone re-creates the memory before the stream; all of
  // them the memory after it.
  EXPECT_TRUE(replay(contents, 1) == noiseMemory(11));
  std::vector<uint8_t> produced;
  producer.gs.copyLocalMemory(produced);
  EXPECT_TRUE(replay(contents) == produced);
  EXPECT_FALSE(produced == noiseMemory(11));
}

// The recording starts at the packet that comes due while a drawing stream
// runs on the stage thread (through a worker-thread backend that defers its
// drawing): the first record holds everything submitted before that packet,
// drawn.
TEST(GsDump, ARecordingStartedMidStreamHoldsTheProducersMemoryAtThatPacket) {
  kiln_test::ScratchDir dir;
  const std::filesystem::path path = dir / "late.gs";
  GsStage stage(GsStageSettings{true});
  std::vector<uint8_t> vram = noiseMemory(3);
  GsPrivilegedRegisters privileged;
  GsCore producer(std::make_unique<GsThreadBackend>(), GsFrontEndSettings{});
  producer.attachLocalMemory(vram.data(), uint32_t(vram.size()), &privileged);

  constexpr int kStart = 37;
  int calls = 0;
  const Clock::time_point t0 = Clock::now();
  // Each packet one second later than the one before; the delay comes due
  // at packet kStart.
  auto dump = std::make_unique<GsDump>(settingsFor(path, "36.5"), [&] { return t0 + std::chrono::seconds(calls++); });
  const std::vector<GifPacket> stream = drawingStream(9, 80);
  for (const GifPacket& p : stream) {
    dump->transfer(3, p.data(), p.size());
    stage.submit(producer, p.data(), p.size());
  }
  stage.waitIdle();
  EXPECT_TRUE(dump->recording());
  dump.reset();  // closes the file

  // The same packets parsed in order on this thread, up to the one before the start.
  std::vector<uint8_t> referenceVram = noiseMemory(3);
  GsPrivilegedRegisters referencePrivileged;
  GsCore reference(std::make_unique<GSCpuBackend>(), GsFrontEndSettings{});
  reference.attachLocalMemory(referenceVram.data(), uint32_t(referenceVram.size()), &referencePrivileged);
  for (int i = 0; i < kStart; ++i) reference.processGifPacket(stream[i].data(), stream[i].size());
  std::vector<uint8_t> atStart;
  reference.copyLocalMemory(atStart);
  for (size_t i = kStart; i < stream.size(); ++i) reference.processGifPacket(stream[i].data(), stream[i].size());
  std::vector<uint8_t> atEnd;
  reference.copyLocalMemory(atEnd);
  std::vector<uint8_t> produced;
  producer.copyLocalMemory(produced);
  ASSERT_TRUE(produced == atEnd) << "the stage drew what the reference drew";

  const GsDumpContents contents = readBack(path);
  ASSERT_EQ(contents.records.size(), 1 + stream.size() - kStart);
  ASSERT_EQ(contents.records[0].bytes.size(), kGsDumpLocalMemoryRecordBytes);
  EXPECT_TRUE(replay(contents, 1) == atStart);
  EXPECT_TRUE(replay(contents) == atEnd);
}

TEST(GsDump, VerticalBlanksCountOnlyOnceTheFileIsOpen) {
  kiln_test::ScratchDir dir;
  const std::filesystem::path path = dir / "blanks.gs";
  FrontEnd f(true);
  GifPacket p;
  p.tag(1, kGifPacked, {kGifPackedAD}).ad(kGsTEXFLUSH, 0);
  ::testing::internal::CaptureStderr();
  {
    GsDump dump(settingsFor(path, "0,2"));
    dump.vsync(1);
    dump.vsync(2);
    EXPECT_FALSE(std::filesystem::exists(path));
    dump.transfer(2, p.data(), p.size());
    dump.vsync(3);
    EXPECT_TRUE(dump.recording());
    dump.vsync(4);
    EXPECT_TRUE(dump.finished());
  }
  ::testing::internal::GetCapturedStderr();
  const GsDumpContents contents = readBack(path);
  std::vector<int> kinds;
  for (const GsDumpRecord& r : contents.records) kinds.push_back(r.kind);
  // The core has local memory, so the local-memory record comes first.
  EXPECT_EQ(kinds, (std::vector<int>{kGsDumpTransfer, kGsDumpTransfer, kGsDumpVsync, kGsDumpVsync}));
  EXPECT_EQ(contents.records[1].pathIndex, 1);
  EXPECT_EQ(contents.records[1].bytes, p.bytes());
  EXPECT_EQ(contents.records[2].field, 1);
  EXPECT_EQ(contents.records[3].field, 0);
}

TEST(GsDump, WithoutItsFolderTheRunGoesOnWithoutADumpOrAMessage) {
  kiln_test::ScratchDir dir;
  const std::filesystem::path path = dir / "missing" / "port.gs";
  FrontEnd f;
  GifPacket p;
  p.tag(1, kGifPacked, {kGifPackedAD}).ad(kGsTEXFLUSH, 0);
  ::testing::internal::CaptureStderr();
  GsDump dump(settingsFor(path, "0"));
  dump.transfer(1, p.data(), p.size());
  dump.vsync(1);
  dump.transfer(1, p.data(), p.size());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(dump.finished());
  EXPECT_FALSE(dump.recording());
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(GsDump, ARecordKeepsThePacketUpToATrailingTagWhoseDataIsElsewhere) {
  struct Case {
    const char* name;
    GifPacket packet;
    uint32_t kept;
  };
  std::vector<Case> cases;
  {
    GifPacket p;
    p.tag(1, kGifPacked, {kGifPackedAD}).ad(kGsTEXFLUSH, 0);
    p.tag(2, kGifReglist, {kGsXYZ2});
    cases.push_back({"a REGLIST tag of NLOOP 2 with no data after it", p, 32});
  }
  {
    GifPacket p;
    p.tag(3, kGifImage, {});
    cases.push_back({"an IMAGE tag alone", p, 0});
  }
  {
    GifPacket p;
    p.tag(1, kGifPacked, {kGifPackedAD}, true).ad(kGsTEXFLUSH, 0);
    p.tag(2, kGifReglist, {kGsXYZ2});
    cases.push_back({"EOP before the trailing tag", p, 48});
  }
  {
    GifPacket p;
    p.tag(1, kGifPacked, {kGifPackedAD}).ad(kGsTEXFLUSH, 0);
    p.tag(0, kGifPacked, {kGifPackedAD});
    cases.push_back({"a trailing tag without data", p, 48});
  }
  {
    GifPacket p;
    p.tag(4, kGifImage, {}).qword(1, 2);
    cases.push_back({"an IMAGE tag with part of its data", p, 32});
  }
  {
    GifPacket p;
    p.tag(3, kGifReglist, {kGsXYZ2, kGsXYZ2}).dword(1).dword(2).dword(3).dword(4).dword(5).dword(6);
    p.tag(1, kGifImage, {});
    cases.push_back({"REGLIST data of three qwords, then an IMAGE tag at the end", p, 64});
  }
  {
    GifPacket p;
    p.tag(1, kGifPacked, {kGifPackedAD}).ad(kGsTEXFLUSH, 0);
    p.dword(7);
    cases.push_back({"eight bytes after the data", p, 40});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gsDumpRecordedLength(c.packet.data(), c.packet.size()), c.kept);
  }
  const uint8_t shortPacket[12] = {};
  EXPECT_EQ(gsDumpRecordedLength(shortPacket, 12), 12u);
}
