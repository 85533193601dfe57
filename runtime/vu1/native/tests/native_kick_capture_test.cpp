// The runtime's kick sink of native programs, the zero-vertex report, the
// capture file and the check mode's reports.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "native_vu1_lookup.h"
#include "native_vu1_rig.h"
#include "scratch_dir.h"
#include "vu1_capture.h"
#include "vu1_native_check.h"
#include "vu1_native_run.h"
#include "vu1_zero_kick.h"
#include "vu_assembler.h"

namespace {

using namespace native_vu1_test;

// Writes a GIF tag over the 16 bytes at `qword`. NREG has four bits, so 16 registers are encoded
// as 0. Data after the tag is left as it was, which lets a test fill memory first and place tags
// afterwards.
void putTag(std::vector<uint8_t>& data, uint32_t qword, uint32_t nloop, bool eop, uint32_t flg, uint32_t nreg,
            uint64_t regs = 0) {
  const uint64_t low = (nloop & 0x7FFF) | (eop ? 0x8000ull : 0) | (uint64_t{flg} << 58) | (uint64_t{nreg & 15} << 60);
  std::memcpy(&data[qword * 16], &low, 8);
  std::memcpy(&data[qword * 16 + 8], &regs, 8);
}

// Runs the kick with no link and a capture vector, so the packet's bytes land in `captured`. The
// result is the packet's length in quadwords, tags included.
uint32_t kick(std::vector<uint8_t>& data, uint32_t qword, std::vector<uint8_t>& captured, uint32_t size = kMemoryBytes) {
  KickTarget target{data.data(), size, nullptr, &captured};
  return vu1NativeKick(&target, qword);
}

TEST(NativeKick, CopiesTheChainUpToItsEndOfPacket) {
  struct Case {
    const char* what;
    void (*fill)(std::vector<uint8_t>&);
    uint32_t qword;
    uint32_t expectedBytes;
  };
  // The expected size is 16 bytes for each tag plus its data. PACKED with 2 registers and 3 loops
  // gives 6 quadwords, 96 bytes; REGLIST with 1 register and 3 loops gives 3 items, padded to 4,
  // 32 bytes.
  const Case cases[] = {
      {"PACKED: NREG x NLOOP quadwords", [](std::vector<uint8_t>& d) { putTag(d, 10, 3, true, 0, 2); }, 10, 16 + 96},
      {"REGLIST: NREG x NLOOP rounded up to even, 8 bytes each",
       [](std::vector<uint8_t>& d) { putTag(d, 10, 3, true, 1, 1); }, 10, 16 + 32},
      {"IMAGE: NLOOP quadwords", [](std::vector<uint8_t>& d) { putTag(d, 10, 5, true, 2, 0); }, 10, 16 + 80},
      {"NREG 0 means 16", [](std::vector<uint8_t>& d) { putTag(d, 10, 1, true, 0, 0); }, 10, 16 + 256},
      {"a chain of two tags", [](std::vector<uint8_t>& d) {
         // The first tag has one quadword of data at 11, so the next tag must sit at 12. Without
         // EOP on the first, the chain goes on to the second.
         putTag(d, 10, 1, false, 0, 1);
         putTag(d, 12, 2, true, 0, 1);
       }, 10, 16 + 16 + 16 + 32},
      {"4095 loops of one register: exactly 64 KiB, sent whole",
       [](std::vector<uint8_t>& d) { putTag(d, 0, 4095, true, 0, 1); }, 0, 65536},
      {"one quadword more: the tag alone", [](std::vector<uint8_t>& d) { putTag(d, 0, 4096, true, 0, 1); }, 0, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> data(kMemoryBytes);
    // 7 is odd, so the bytes take all 256 values before they repeat, and a copy displaced by less
    // than 256 bytes is noticed. The fill has to come before the tags, which it would overwrite.
    for (uint32_t i = 0; i < kMemoryBytes; ++i) data[i] = static_cast<uint8_t>(i * 7);
    c.fill(data);
    std::vector<uint8_t> captured;
    EXPECT_EQ(kick(data, c.qword, captured), c.expectedBytes / 16);
    ASSERT_EQ(captured.size(), c.expectedBytes);
    for (uint32_t i = 0; i < captured.size(); ++i) {
      // The modulo follows the chain round the end of data memory. The 64 KiB case passes over the
      // 16 KiB four times, so its own tag turns up again as data.
      ASSERT_EQ(captured[i], data[(c.qword * 16 + i) % kMemoryBytes]) << i;
    }
  }
}

TEST(NativeKick, AKickAtTheLastQuadwordWrapsItsDataToTheStart) {
  std::vector<uint8_t> data(kMemoryBytes);
  for (uint32_t i = 0; i < 64; ++i) data[i] = static_cast<uint8_t>(0xA0 + i);
  // Quadword 1023 is the last one, at byte 16368. Only the tag fits there, and its two quadwords
  // of data come from bytes 0 to 31.
  putTag(data, 1023, 2, true, 0, 1);
  std::vector<uint8_t> captured;
  EXPECT_EQ(kick(data, 1023, captured), 3u);
  ASSERT_EQ(captured.size(), 48u);
  EXPECT_TRUE(std::equal(captured.begin(), captured.begin() + 16, data.begin() + 16368));
  EXPECT_TRUE(std::equal(captured.begin() + 16, captured.end(), data.begin()));
  // A quadword index beyond data memory wraps the same way.
  std::vector<uint8_t> again;
  // 1023 + 1024 is 2047, which is 1023 again modulo the 1024 quadwords of data memory.
  EXPECT_EQ(kick(data, 1023 + 1024, again), 3u);
  EXPECT_EQ(again, captured);
}

TEST(NativeKick, DataMemoryBelowOneQuadwordSendsNothing) {
  std::vector<uint8_t> data(kMemoryBytes);
  putTag(data, 0, 1, true, 0, 1);
  std::vector<uint8_t> captured;
  // The tag itself is complete and has EOP, so only the size of 15 can account for a result of 0.
  EXPECT_EQ(kick(data, 0, captured, 15), 0u);
  EXPECT_TRUE(captured.empty());
}

TEST(NativeKick, PacketsGoToTheLinkUnlessCaptured) {
  std::vector<uint8_t> data(kMemoryBytes);
  putTag(data, 4, 1, true, 0, 1);
  std::vector<std::vector<uint8_t>> sent;
  VuHostLink link;
  // Keeps a copy of each packet, so the comparison further down does not depend on how long the
  // passed pointer stays valid.
  link.submitPath1 = [&](const uint8_t* d, uint32_t n) { sent.emplace_back(d, d + n); };
  KickTarget toLink{data.data(), kMemoryBytes, &link, nullptr};
  EXPECT_EQ(vu1NativeKick(&toLink, 4), 2u);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size(), 32u);
  std::vector<uint8_t> captured;
  // Link and capture vector are both set here: the vector takes the packet and the link's count
  // stays at 1.
  KickTarget toCapture{data.data(), kMemoryBytes, &link, &captured};
  EXPECT_EQ(vu1NativeKick(&toCapture, 4), 2u);
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(captured, sent[0]);
}

// Builds a 48-byte packet of one loop with two registers: the tag, a zero colour quadword, then
// the vertex quadword at byte 32. The colour comes first so that finding the vertex takes a walk
// through the register list, not just a look at the first quadword.
std::vector<uint8_t> xyzPacket(uint32_t descriptor, uint16_t x, uint16_t y, bool adc, uint32_t flg = 0) {
  std::vector<uint8_t> p(48);
  const uint64_t low = 1 | 0x8000 | (uint64_t{flg} << 58) | (2ull << 60);
  const uint64_t regs = 0x1 | (uint64_t{descriptor} << 4);  // RGBAQ, then the vertex register
  std::memcpy(&p[0], &low, 8);
  std::memcpy(&p[8], &regs, 8);
  // In PACKED format X is in bits 0-15 and Y in bits 32-47 of the vertex quadword. ADC is bit 111,
  // which is bit 47 of the upper half.
  const uint64_t vertexLow = x | (uint64_t{y} << 32);
  const uint64_t vertexHigh = adc ? (1ull << 47) : 0;
  std::memcpy(&p[32], &vertexLow, 8);
  std::memcpy(&p[40], &vertexHigh, 8);
  return p;
}

TEST(NativeZeroKick, APackedVertexAtTheOriginIsFound) {
  struct Case {
    const char* what;
    std::vector<uint8_t> packet;
    bool draws;
  };
  // X counts sixteenths of a pixel, so 16 is one pixel from the origin. In the REGLIST case items
  // are 8 bytes, so the second item, at byte 24, is zero as well; the expected false comes from
  // skipping the format, not from the values.
  const Case cases[] = {
      {"XYZ2 at (0,0)", xyzPacket(4, 0, 0, false), true},
      {"XYZF2 at (0,0)", xyzPacket(5, 0, 0, false), true},
      {"XYZ2 at (0,0) with ADC set: no drawing", xyzPacket(4, 0, 0, true), false},
      {"XYZ2 at (16,0)", xyzPacket(4, 16, 0, false), false},
      {"a zero in another register", xyzPacket(3, 0, 0, false), false},
      {"a REGLIST tag is skipped", xyzPacket(4, 0, 0, false, 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(vu1PacketDrawsZeroVertex(c.packet.data(), static_cast<uint32_t>(c.packet.size())), c.draws);
  }
}

TEST(NativeZeroKick, AtMostSixReportsAreMade) {
  std::vector<uint8_t> data(kMemoryBytes);
  const std::vector<uint8_t> packet = xyzPacket(4, 0, 0, false);
  // Quadword 32 is the 0x20 that the report text below names.
  std::copy(packet.begin(), packet.end(), data.begin() + 32 * 16);
  Vu1NativeSwitches& switches = Vu1NativeSwitches::instance();
  // The switch is process-wide, so its old value is kept and put back before the results are
  // judged.
  const bool saved = switches.zeroKick.exchange(true);
  VuHostLink link;
  link.submitPath1 = [](const uint8_t*, uint32_t) {};
  KickTarget target{data.data(), kMemoryBytes, &link, nullptr};
  ::testing::internal::CaptureStderr();
  // Eight kicks of the same packet are two more than the limit, so the last two must stay silent.
  for (int i = 0; i < 8; ++i) vu1NativeKick(&target, 32);
  const std::string err = ::testing::internal::GetCapturedStderr();
  switches.zeroKick = saved;
  size_t reports = 0;
  for (size_t at = err.find("[zerokick] program "); at != std::string::npos; at = err.find("[zerokick]", at + 1)) {
    ++reports;
  }
  EXPECT_EQ(reports, 6u) << err;
  EXPECT_NE(err.find("kick qw 0x20: drawing vertex at (0,0)\n"), std::string::npos) << err;
}

TEST(NativeCapture, TheRequestGivesPathStartAndCount) {
  struct Case {
    const char* text;
    const char* path;
    double start;
    int count;
  };
  // The text is the path, then optionally the start in seconds and the number of runs; left out,
  // they are 0 and 300.
  const Case cases[] = {{"cap.bin", "cap.bin", 0, 300}, {"cap.bin,5", "cap.bin", 5, 300}, {"cap.bin,0,1", "cap.bin", 0, 1}};
  for (const Case& c : cases) {
    const Vu1CaptureRequest request = parseVu1CaptureRequest(c.text);
    EXPECT_EQ(request.path, c.path) << c.text;
    EXPECT_EQ(request.startSeconds, c.start) << c.text;
    EXPECT_EQ(request.count, c.count) << c.text;
  }
}

// The process's capture, closed again whatever the test does.
class CaptureFile : public ::testing::Test {
 protected:
  // The capture outlives the fixture, so it is closed here. A destructor's body runs before the
  // members are destroyed, so the file is closed before `scratch` goes.
  ~CaptureFile() override { Vu1Capture::instance().close(); }
  std::vector<uint8_t> contents() const {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Reads a word in host byte order; memcpy allows any alignment. The caller makes sure that `at`
  // + 4 lies within the file.
  static uint32_t word(const std::vector<uint8_t>& f, size_t at) {
    uint32_t v;
    std::memcpy(&v, &f[at], 4);
    return v;
  }
  kiln_test::ScratchDir scratch;
  // Has to be declared after `scratch`, because members are initialised in declaration order and
  // the path is built from it.
  const std::string path = (scratch.path() / "cap.bin").string();
};

TEST_F(CaptureFile, RecordsEachNativeRunWithItsKicksAndCloses) {
  Vu1CaptureRequest request = parseVu1CaptureRequest(path + ",0,2");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(Vu1Capture::instance().open(request, std::chrono::steady_clock::now()));
  ScopedNativeSwitches on(true, false);

  NativeVu1Rig quiet;  // no XGKICK
  ASSERT_TRUE(quiet.loadProgram("fdiv_efu"));
  quiet.seed(2);
  // The run changes registers and data memory in place, so both are copied beforehand to compare
  // with the record's "before" parts.
  const Vu1State quietBefore = quiet.state();
  const std::vector<uint8_t> quietData(quiet.data(), quiet.data() + kMemoryBytes);
  quiet.start(0);
  // Flushed with its record: the file holds it while still open.
  std::vector<uint8_t> f = contents();
  // The file header takes 12 bytes. A record without kicks is 16 bytes of header, 664 of state
  // before, 16384 of code, 16384 of data before, 664 of state after and 16384 of data after: 50496
  // in all. The parts therefore start at 16, 680, 17064, 33448 and 34112.
  ASSERT_EQ(f.size(), 12u + 50496u);
  EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "BVU1");
  EXPECT_EQ(word(f, 4), 1u);
  EXPECT_EQ(word(f, 8), 664u);
  EXPECT_EQ(std::string(f.begin() + 12, f.begin() + 16), "RUN1");
  EXPECT_EQ(word(f, 16), 0u);  // start
  EXPECT_EQ(word(f, 20), 1u);  // ended
  EXPECT_EQ(word(f, 24), 0u);  // kicks
  Vu1State recordedBefore;
  std::memcpy(&recordedBefore, &f[12 + 16], 664);
  EXPECT_EQ(recordedBefore.vf[5][2], quietBefore.vf[5][2]);
  EXPECT_TRUE(std::equal(quiet.code().begin(), quiet.code().end(), f.begin() + 12 + 680));
  EXPECT_TRUE(std::equal(quietData.begin(), quietData.end(), f.begin() + 12 + 17064));
  EXPECT_EQ(std::memcmp(&f[12 + 33448], &quiet.state(), 664), 0);
  EXPECT_TRUE(std::equal(quiet.data(), quiet.data() + kMemoryBytes, f.begin() + 12 + 34112));

  NativeVu1Rig kicking;  // one XGKICK of 1 + 2n quadwords
  ASSERT_TRUE(kicking.loadProgram("transform"));
  kicking.seed(3);
  kicking.start(0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The request allowed two runs, so the second one closes the capture without a call to close().
  EXPECT_FALSE(Vu1Capture::instance().isOpen());
  f = contents();
  // The first run had no kicks, so the second record follows its fixed part directly. Each kick
  // then adds 8 bytes, its quadword and its length in quadwords, and the packet itself.
  const size_t second = 12 + 50496;
  ASSERT_GE(f.size(), second + 50496 + 8);
  EXPECT_EQ(word(f, second + 12), 1u);
  const uint32_t qwords = word(f, second + 50496 + 4);
  EXPECT_EQ(word(f, second + 50496), 100u);  // the packet's quadword
  EXPECT_EQ(qwords * 16, kicking.kicked().size());
  EXPECT_EQ(f.size(), second + 50496 + 8 + qwords * 16);
  const std::vector<uint8_t> kicked = kicking.kicked();
  EXPECT_TRUE(std::equal(kicked.begin(), kicked.end(), f.begin() + second + 50496 + 8));
  EXPECT_NE(err.find("[vu1c] capturing 2 native VU1 runs from 0 s to " + path + "\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[vu1c] capture complete\n"), std::string::npos) << err;

  // Closed: later runs are not recorded.
  kicking.start(0);
  // The file keeps its size although the program kicks again.
  EXPECT_EQ(contents().size(), f.size());
}

TEST_F(CaptureFile, WaitsForItsStartSeconds) {
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(Vu1Capture::instance().open(parseVu1CaptureRequest(path + ",5"), std::chrono::steady_clock::now()));
  ScopedNativeSwitches on(true, false);
  NativeVu1Rig rig;
  ASSERT_TRUE(rig.loadProgram("fdiv_efu"));
  rig.start(0);
  // Only the file header is there: a run before the start time leaves no record, though it still
  // runs natively and is counted.
  EXPECT_EQ(contents().size(), 12u);
  EXPECT_EQ(rig.stats().nativeCounts().ended, 1u);
  // A time base six seconds in the past puts the five-second start behind us without any waiting.
  // Opening again begins the file anew, which is why the final size has room for one header and
  // one record.
  ASSERT_TRUE(Vu1Capture::instance().open(parseVu1CaptureRequest(path + ",5"),
                                          std::chrono::steady_clock::now() - std::chrono::seconds(6)));
  rig.version().fetch_add(1);
  rig.start(0);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(contents().size(), 12u + 50496u);
}

TEST_F(CaptureFile, APathThatCannotBeOpenedCapturesNothingSilently) {
  ::testing::internal::CaptureStderr();
  // The directory "no" is never created, so the file cannot be opened. The caller learns this from
  // the false result alone.
  EXPECT_FALSE(Vu1Capture::instance().open(parseVu1CaptureRequest((scratch.path() / "no" / "cap.bin").string()),
                                           std::chrono::steady_clock::now()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(Vu1Capture::instance().isOpen());
}

// ---- the check mode ----------------------------------------------------------

constexpr const char* kSetVi1 = "nop | iaddiu vi1, vi0, 5\nnop[e] | nop\nnop | nop\n";

// Programs of kSetVi1 that are wrong in one way each.
int32_t writesSix(Vu1State* s, uint8_t*, uint32_t pc, const KickSink*) {
  if (pc != 0) return 0;
  // Kind 65 is 64 + 1, integer register 1, and mask 8 is the lane used for integer registers. The
  // write must be traced for the report to count one native write.
  if (Vu1WriteTrace trace = vu1WriteTraceHook.load()) trace(Vu1TraceRecord{0, 0, 65, 8, {6, 0, 0, 0}});
  s->vi[1] = 6;
  // The E bit is in the pair at 8 and its delay slot at 16, so the program ends with TPC at 24.
  s->TPC = 24;
  return 1;
}
int32_t differsInStatusOnly(Vu1State* s, uint8_t*, uint32_t pc, const KickSink*) {
  if (pc != 0) return 0;
  s->vi[1] = 5;
  // Flips bits 0 and 6, so status is certain to differ from the interpreter's while vi1 and TPC
  // agree.
  s->status ^= 0x41;
  s->TPC = 24;
  return 1;
}
// Changes nothing before it reports an early stop, so there is no finished result to compare.
int32_t stopsAtOnce(Vu1State*, uint8_t*, uint32_t pc, const KickSink*) { return pc == 0 ? 2 : 0; }

NativeVu1Program fakeProgram = nullptr;
// A lookup is a plain function pointer without a context argument, so the case's program reaches
// it through the variable above. The code image is ignored.
NativeVu1Program fakeLookup(const uint8_t*, uint32_t) { return fakeProgram; }

TEST(NativeCheck, ReportsWhatDiffersAndCountsEveryComparison) {
  struct Case {
    const char* what;
    NativeVu1Program program;
    uint64_t compared, mismatched, bailed;
    const char* report;  // expected in stderr, or empty for none
  };
  const Case cases[] = {
      {"a wrong integer result", &writesSix, 1, 1, 0, "[vu1native] mismatch start=0000: vi1 native=6 interp=5;\n"},
      {"status alone is not compared", &differsInStatusOnly, 1, 0, 0, ""},
      {"a stop is counted, not compared", &stopsAtOnce, 0, 0, 1, ""},
  };
  vu1CaptureInitOnce();
  const NativeVu1Lookup saved = nativeLookup();
  // The lookup is process-wide; the previous one is put back after the loop so that later tests
  // find the real programs again.
  setNativeLookup(&fakeLookup);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fakeProgram = c.program;
    NativeVu1Rig rig;
    const vuasm::AssembleResult program = vuasm::assemble(kSetVi1);
    ASSERT_TRUE(program.ok());
    rig.loadCode(program.image);
    ::testing::internal::CaptureStderr();
    {
      // With the check on, the native result is only judged: `ended` stays 0 even for a program
      // that returns 1, and the rig keeps the interpreter's vi1 of 5.
      ScopedNativeSwitches check(true, true);
      rig.start(0);
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    const NativeRunCounts counts = rig.stats().nativeCounts();
    EXPECT_EQ(counts.compared, c.compared);
    EXPECT_EQ(counts.mismatched, c.mismatched);
    EXPECT_EQ(counts.bailed, c.bailed);
    EXPECT_EQ(counts.ended, 0u);
    // The real state is the interpreter's in every case.
    EXPECT_EQ(rig.state().vi[1], 5);
    if (*c.report) {
      EXPECT_NE(err.find(c.report), std::string::npos) << err;
      // Both sides write vi1 exactly once, 6 against 5, so the traces have equal length and
      // already part at record 0.
      EXPECT_NE(err.find("[vu1native] trace: 1 native / 1 interp writes, first difference at #0\n"), std::string::npos)
          << err;
    } else {
      EXPECT_EQ(err, "");
    }
  }
  setNativeLookup(saved);
}

TEST(NativeCheck, TheTraceReportShowsTheWritesAroundTheFirstDifference) {
  std::vector<Vu1TraceRecord> native, interp;
  for (uint32_t i = 0; i < 8; ++i) {
    native.push_back({8 * i, 100 + i, i + 1, 15, {i, i, i, i}});
    interp.push_back({8 * i, 7 + i, i + 1, 15, {i, i, i, i}});  // cycles count from each side's first record
  }
  interp[5].value[2] = 99;  // lane z, inside the mask
  interp[2].value[3] = 98;
  interp[2].mask = 14;      // ... and a mask that leaves lane w out: a difference of its own
  // With both masks at 14, lane w counts on neither side, so 98 against 2 there is no difference
  // and the first one remains #5. Changing only one mask would move it to #2.
  native[2].mask = 14;
  const std::string report = vu1TraceReport(native, interp);
  EXPECT_EQ(report.substr(0, report.find('\n') + 1),
            "[vu1native] trace: 8 native / 8 interp writes, first difference at #5\n");
  EXPECT_NE(report.find("  #2 native pc=0010"), std::string::npos);
  // Cycles are shown relative to the side's first record: 107 - 100 = 7. The report reaches from
  // three records before the difference to the last one here, so #2 is present and #1 is not.
  EXPECT_NE(report.find("  #7 native pc=0038 cyc=7 k=8 l=f 00000007"), std::string::npos) << report;
  EXPECT_EQ(report.find("  #1 "), std::string::npos);
  // 12 - 7 gives cycle 5, pc 0x28 is 8 x 5, and the changed lane z shows 99 as hexadecimal 63.
  EXPECT_NE(report.find("| interp pc=0028 cyc=5 k=6 l=f 00000005 00000005 00000063 00000005\n"), std::string::npos)
      << report;
}

TEST(NativeCheck, TheDifferenceTextNamesEachComparedField) {
  Vu1State a{}, b{};
  std::vector<uint8_t> dataA(64), dataB(64);
  std::vector<uint8_t> packetsA(32), packetsB(32);
  EXPECT_EQ(vu1DescribeDifferences(a, b, dataA.data(), dataB.data(), 64, packetsA, packetsB), "");
  // Status, P, R and the cycle count are outside the comparison, so the text stays empty although
  // all four differ.
  b.status = 0xFFF;
  b.P = 2;
  b.R = 5;
  b.cycle = 9;
  EXPECT_EQ(vu1DescribeDifferences(a, b, dataA.data(), dataB.data(), 64, packetsA, packetsB), "");
  a.vf[3][1] = 1.5f;
  a.vi[7] = -3;
  a.acc[3] = 2;
  a.Q = 4;
  a.clip = 0x3F;
  dataA[20] = 1;
  packetsA[9] = 1;
  // Some fields are printed as a group: clip alone differs, yet mac and pc appear beside it. Byte
  // 20 makes one differing data word. Byte 9 of the packets lies in the word at 8, where a
  // little-endian 1 in the second byte reads 00000100.
  EXPECT_EQ(vu1DescribeDifferences(a, b, dataA.data(), dataB.data(), 64, packetsA, packetsB),
            " vf3.y native=1.5 interp=0; vi7 native=-3 interp=0; acc.w native=2 interp=0; q/i native=4/0 interp=0/0;"
            " mac 0/0 clip 3f/0 pc 0/0; data words differ=1; kicked words differ=1 first@8 native=00000100 "
            "interp=00000000;");
  // Packets of unequal length are reported by their sizes in bytes.
  packetsB.resize(48);
  EXPECT_NE(vu1DescribeDifferences(a, b, dataA.data(), dataB.data(), 64, packetsA, packetsB)
                .find(" kicked bytes native=32 interp=48;"),
            std::string::npos);
}

}  // namespace
