// The VU1 replay on captures the VU1 unit writes: runs of the native test
// programs recorded through the capture, then replayed as they are and
// tampered with in the ways the replay must catch.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "caught_output.h"
#include "native_vu1_rig.h"
#include "scratch_dir.h"
#include "vu1_capture.h"
#include "vu1_replay_check.h"

namespace {

using native_vu1_test::NativeVu1Rig;
using native_vu1_test::ScopedNativeSwitches;

// Offsets inside a capture.
constexpr size_t kHeader = 12;
// The offsets below count from the start of a record, not of the file. They add up as 16 bytes of
// head, 664 of state, 32768 for two memories of 16 KiB, 664 for the second state and 16384 for the
// data afterwards: 16 + 664 = 680, + 32768 = 33448, + 664 = 34112, + 16384 = 50496.
constexpr size_t kRecordFixed = 50496;  // head, two states, three memories
constexpr size_t kStateBefore = 16;
constexpr size_t kCode = 680;
constexpr size_t kStateAfter = 33448;
constexpr size_t kDataAfter = 34112;

// Writes four bytes in the host's byte order over existing content; the caller has to keep at + 4
// within the vector.
void put32(std::vector<uint8_t>& f, size_t at, uint32_t v) { std::memcpy(&f[at], &v, 4); }

// The capture is recorded once for the whole suite and kept in memory. Tests change copies of it
// and replay those through a file of their own.
class Vu1Replay : public ::testing::Test {
 protected:
  // A capture of two native runs: fdiv_efu (no kick), then transform (one
  // packet), as the unit records them.
  static void SetUpTestSuite() {
    kiln_test::ScratchDir scratch;
    const std::string path = (scratch.path() / "good.bin").string();
    {
      // The inner block ends the switches' lifetime before the file is read, so they cover the
      // recording only.
      ScopedNativeSwitches on(true, false);
      ::testing::internal::CaptureStderr();
      ASSERT_TRUE(Vu1Capture::instance().open(parseVu1CaptureRequest(path + ",0,2"), std::chrono::steady_clock::now()));
      NativeVu1Rig quiet;
      ASSERT_TRUE(quiet.loadProgram("fdiv_efu"));
      // Fixed seeds give the same starting state, and so the same capture, each time the suite
      // runs.
      quiet.seed(2);
      quiet.start(0);
      NativeVu1Rig kicking;
      ASSERT_TRUE(kicking.loadProgram("transform"));
      kicking.seed(3);
      kicking.start(0);
      // Closing comes before the read below, so the file is complete, and it ends the recording on
      // an object that the whole process shares.
      Vu1Capture::instance().close();
      ::testing::internal::GetCapturedStderr();
    }
    std::ifstream in(path, std::ios::binary);
    good_ = std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // Replays `capture`, written to a file; the exit code and the text.
  std::pair<int, std::string> replay(const std::vector<uint8_t>& capture) {
    const std::string path = (scratch_.path() / "capture.bin").string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the replay opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(capture.data()), capture.size());
    CaughtOutput out;
    const int code = runVu1Replay(path.c_str(), out.file());
    return {code, out.text()};
  }

  // Start of the second record, 12 + 50496 = 50508. This holds because the first run sends no
  // packet, so its record is just the fixed part.
  static size_t second() { return kHeader + kRecordFixed; }

  kiln_test::ScratchDir scratch_;
  static std::vector<uint8_t> good_;
};

std::vector<uint8_t> Vu1Replay::good_;

TEST_F(Vu1Replay, CapturesAreJudgedByTheirRuns) {
  // Strictly greater, since the second run's packet must follow its fixed part. Some of the
  // changes below write into that packet and would hit the wrong bytes without it.
  ASSERT_GT(good_.size(), kHeader + 2 * kRecordFixed);
  struct Row {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
    int exitCode;
    std::vector<std::string> lines;
  };
  // Each row damages one thing. Counted from the start of a record, the word at 8 marks a bailed
  // run and the word at 12 is the packet count; a packet's quadword count sits 4 bytes behind the
  // fixed part. Offset 8 of the file itself is the state size. Bailed runs and junk after the last
  // run leave the exit code at 0, while differences, a run without a program and data cut short
  // give 2.
  const Row rows[] = {
      {"a good capture", [](std::vector<uint8_t>&) {}, 0,
       {"[vu1replay] 2 runs: native replay differs 0, interpreter differs 0, no program 0, bailed (skipped) 0\n"}},
      {"data after changed", [](std::vector<uint8_t>& f) { f[second() + kDataAfter + 100] ^= 1; }, 2,
       {"[vu1replay] run 2 pc 0000 native differs from its capture: data@100\n",
        "[vu1replay] run 2 pc 0000 interpreter differs from native: data@100\n",
        "[vu1replay] 2 runs: native replay differs 1, interpreter differs 1, no program 0, bailed (skipped) 0\n"}},
      {"a register after changed",
       [](std::vector<uint8_t>& f) {
         const float v = 12.5f;
         // Register 7, component y: element 7 * 4 + 1 = 29, so byte 116 of the vf array.
         std::memcpy(&f[kHeader + kStateAfter + offsetof(Vu1State, vf) + (7 * 4 + 1) * 4], &v, 4);
         // 0x7777 is 30583, the number the expected text shows after the slash.
         put32(f, kHeader + kStateAfter + offsetof(Vu1State, vi) + 3 * 4, 0x7777);
       },
       2, {" vf7.y ", "/12.5", " vi3 ", "/30583", "native replay differs 1, interpreter differs 1"}},
      {"a packet changed",
       [](std::vector<uint8_t>& f) { f[f.size() - 1] ^= 0x80; }, 2,
       {"[vu1replay] run 2 pc 0000 native differs from its capture: gs-packets\n",
        "native replay differs 1, interpreter differs 0"}},
      // fdiv_efu's first load reads quadword 1 instead of 0.
      {"a code image without a native program",
       [](std::vector<uint8_t>& f) { put32(f, kHeader + kCode, 0x01E10001); }, 2, {"no program 1"}},
      {"a bailed run is only counted", [](std::vector<uint8_t>& f) { put32(f, kHeader + 8, 2); }, 0,
       {"2 runs: native replay differs 0, interpreter differs 0, no program 0, bailed (skipped) 1\n"}},
      {"a packet count beyond the file", [](std::vector<uint8_t>& f) { put32(f, second() + 12, 0x7FFFFFFF); }, 2,
       {"[vu1replay] run 2: its packet data is larger than the file; reading stops\n",
        "[vu1replay] 1 runs: native replay differs 0"}},
      {"a packet's quadword count beyond the file",
       [](std::vector<uint8_t>& f) { put32(f, second() + kRecordFixed + 4, 0x10000000); }, 2,
       {"[vu1replay] run 2: its packet data is larger than the file; reading stops\n"}},
      {"a bad tag after the runs",
       [](std::vector<uint8_t>& f) {
         // Only 16 of the 17 bytes are added, without the literal's terminator. That is the size
         // of a record head, so the reader gets a whole head and has to reject it by its tag.
         const char junk[] = "JUNKJUNKJUNKJUNK";
         f.insert(f.end(), junk, junk + 16);
       },
       0, {"[vu1replay] bad record after run 2\n", "[vu1replay] 2 runs: "}},
      {"a header only", [](std::vector<uint8_t>& f) { f.resize(kHeader); }, 0,
       {"[vu1replay] 0 runs: native replay differs 0, interpreter differs 0, no program 0, bailed (skipped) 0\n"}},
      {"a capture of another state size", [](std::vector<uint8_t>& f) { put32(f, 8, 600); }, 2,
       {"not a capture from this build (state size 600, expected 664)\n"}},
      {"a short header", [](std::vector<uint8_t>& f) { f.resize(6); }, 2,
       {"not a capture from this build (state size 0, expected 664)\n"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // A new copy for each row keeps the changes from adding up.
    std::vector<uint8_t> capture = good_;
    r.change(capture);
    const auto [code, text] = replay(capture);
    EXPECT_EQ(code, r.exitCode) << text;
    for (const std::string& line : r.lines) EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

TEST_F(Vu1Replay, AMissingFileCannotBeOpened) {
  CaughtOutput out;
  const std::string path = (scratch_.path() / "none.bin").string();
  EXPECT_EQ(runVu1Replay(path.c_str(), out.file()), 2);
  EXPECT_EQ(out.text(), "[vu1replay] cannot open " + path + "\n");
}

TEST(GifPacketLength, FollowsTheTagsToTheEndOfThePacket) {
  // Places the fields where a GIF tag has them: NLOOP from bit 0, EOP at bit 15, FLG from bit 58
  // and NREG from bit 60. The operands are widened first, because a shift by 58 does not fit 32
  // bits.
  auto tag = [](uint32_t nloop, bool eop, uint32_t flg, uint32_t nreg) {
    return uint64_t{nloop} | uint64_t{eop} << 15 | uint64_t{flg} << 58 | uint64_t{nreg} << 60;
  };
  struct Row {
    const char* what;
    std::vector<std::pair<uint32_t, uint64_t>> tags;  // quadword, tag
    uint32_t start;
    uint32_t length;
  };
  // Lengths are in quadwords and include the tags. PACKED takes one quadword per register, so 1 +
  // 2 * 3 = 7. REGLIST takes half of one, so three registers need two and the total is 3. In the
  // wrapping row the tag at 1022 and its data at 1023 are followed by an empty last tag at 0,
  // which makes 3.
  const Row rows[] = {
      {"PACKED", {{0, tag(2, true, 0, 3)}}, 0, 7},
      {"PACKED with NREG 0 means 16", {{0, tag(1, true, 0, 0)}}, 0, 17},
      {"REGLIST rounds up to whole quadwords", {{0, tag(3, true, 1, 1)}}, 0, 3},
      {"IMAGE", {{0, tag(5, true, 2, 0)}}, 0, 6},
      {"two tags", {{0, tag(1, false, 0, 1)}, {2, tag(4, true, 2, 0)}}, 0, 7},
      {"the chain wraps at the end of memory", {{1022, tag(1, false, 2, 0)}, {0, tag(0, true, 2, 0)}}, 1022, 3},
      {"one tag may declare more than memory", {{0, tag(2000, true, 2, 0)}}, 0, 2001},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // 1024 quadwords, all zero except for the tags, so quadword 1023 is the last before the wrap.
    std::vector<uint8_t> data(16384);
    for (const auto& [q, t] : r.tags) std::memcpy(&data[q * 16], &t, 8);
    EXPECT_EQ(gifPacketLength(data.data(), r.start), r.length);
  }
}

TEST(DiffVu1State, RegisterLinesStopAt600CharactersFlagsDoNot) {
  Vu1State a{}, b{};
  EXPECT_EQ(diffVu1State(a, b), "");
  // All four components of 31 registers make 124 entries of at least ten characters, well past the
  // limit of 600.
  for (int r = 1; r < 32; ++r) {
    for (int c = 0; c < 4; ++c) b.vf[r][c] = 1.0f;
  }
  // This register is listed after the vf entries, so the limit must swallow it.
  b.vi[5] = 3;
  b.acc[2] = 1.0f;
  b.Q = 2.0f;
  b.MAC = 1;
  b.clip = 1;
  b.status = 0x1000;  // only the low 12 bits count
  const std::string text = diffVu1State(a, b);
  EXPECT_EQ(text.find(" vf1.x 0/1 vf1.y 0/1"), 0u) << text;
  EXPECT_EQ(text.find(" vi5"), std::string::npos) << text;
  const size_t flags = text.find(" acc");
  ASSERT_NE(flags, std::string::npos) << text;
  EXPECT_GE(flags, 600u);
  // An entry has at most 11 characters here, so text that ends with the entry passing 600 stays
  // below 620.
  EXPECT_LT(flags, 620u);
  // Each flag name is present despite the limit, and status is missing because 0x1000 lies above
  // its low 12 bits.
  EXPECT_EQ(text.substr(flags), " acc q mac clip");
}

}  // namespace
