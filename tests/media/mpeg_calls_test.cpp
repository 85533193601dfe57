// The IPU and MPEG library calls made by a guest program (mpeg_guest/) as
// generated code on the real kernel: stream creation and reset, the movies
// switch's refusal, callback rounds and the vertical-blank wait after two
// rounds without input, a wait ended by the end of input, picture pacing by
// timestamps and by frame duration, and a movie the guest sends to the IPU
// by DMA, decoded picture by picture.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>

#include "game_profile.h"
#include "gs_local_memory.h"
#include "guest_runner.h"
#include "host_files.h"
#include "ipu_byte_source.h"
#include "kernel_fixture.h"
#include "mpeg_fixture.h"
#include "mpeg_library_calls.h"
#include "program_handlers.h"
#include "scratch_dir.h"

namespace {

using kernel_test::programLog;
using namespace mpeg_test;

uint32_t profileWord(const char* name) {
  const std::optional<uint32_t> v = gameProfile().dataValue(name);
  EXPECT_TRUE(v) << "the profile has no " << name;
  return v.value_or(0);
}

// The lowest guest address the MPEG and IPU calls write or read for the game.
uint32_t lowestGameDataAddress() {
  uint32_t lowest = ~0u;
  for (const char* name : {"mpeg-current-stream", "mpeg-stream-reset-word", "mpeg-stream-objects",
                           "ipu-reset-quadwords"}) {
    lowest = std::min(lowest, profileWord(name));
  }
  for (int i = 0; i < 9; ++i) lowest = std::min(lowest, profileWord(("mpeg-stream-object-" + std::to_string(i)).c_str()));
  return lowest;
}

MpegSwitches moviesOn() {
  MpegSwitches s;
  s.movies = true;
  return s;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class MpegCalls : public KernelFixture {
 protected:
  void SetUp() override {
    KernelFixture::SetUp();
    ASSERT_TRUE(kiln_test::loadGuestProgram(runtime, KILN_GUEST_ELF));
    runtime.useGuestPcTable(processGuestPcTable());
    rdram = runtime.memory().rdram();
  }
  void TearDown() override { bindMpegLibrary(nullptr); }

  uint32_t word(uint32_t address) const {
    uint32_t v = 0;
    std::memcpy(&v, rdram + (address & 0x1FFFFFFu), 4);
    return v;
  }
  uint64_t doubleword(uint32_t address) const {
    uint64_t v = 0;
    std::memcpy(&v, rdram + (address & 0x1FFFFFFu), 8);
    return v;
  }
  void setWord(uint32_t address, uint32_t value) { std::memcpy(rdram + address, &value, 4); }

  void runScenario(int32_t scenario, MpegLibrary& library) {
    bindMpegLibrary(&library);
    kernel_test::resetProgramLog(scenario);
    runLoadedProgram();
    ASSERT_TRUE(programLog().exited) << "the program did not end; it wrote:\n" << programLog().output;
    EXPECT_EQ(programLog().exitCode, 0) << programLog().output;
    // The guest keeps the game's MPEG words and the IPU set-up routine's
    // address free, so the handlers' writes there hit nothing of its own.
    EXPECT_LT(runtime.guestHeapHighWater(), lowestGameDataAddress());
    EXPECT_FALSE(runtime.hasFunction(profileWord("ipu-init-routine")));
  }

  std::vector<std::string> output() const { return lines(programLog().output); }
};

TEST_F(MpegCalls, CreateWritesTheStreamAndWorkBlocksAndResetClearsWhatItOwns) {
  const uint32_t objectTable = profileWord("mpeg-stream-objects");
  const uint32_t resetWord = profileWord("mpeg-stream-reset-word");
  for (int i = 0; i < 9; ++i) setWord(profileWord(("mpeg-stream-object-" + std::to_string(i)).c_str()) + 40, 0xAAAA0000u + i);
  setWord(resetWord, 0x5555);
  MpegLibrary library(moviesOn());
  runScenario(1, library);

  uint32_t small = 1, fit = 0, m = 0, work = 0;
  ASSERT_EQ(std::sscanf(programLog().output.c_str(), "create 0x%x 0x%x mpeg 0x%x work 0x%x", &small, &fit, &m, &work), 4)
      << programLog().output;
  const uint32_t w = work + 4;  // work + 1 rounded up to a word
  EXPECT_EQ(small, 0u) << "279 usable bytes are too few";
  EXPECT_EQ(fit, w + 280);
  EXPECT_EQ(library.streamCount(), 1u);

  // The structure: the last picture's words cleared by the reset; the
  // create's doublewords; the work block.
  for (uint32_t o : {0u, 4u, 8u}) EXPECT_EQ(word(m + o), 0u) << "structure +" << o;
  EXPECT_EQ(doubleword(m + 16), ~uint64_t{0});
  EXPECT_EQ(doubleword(m + 24), ~uint64_t{0});
  EXPECT_EQ(doubleword(m + 32), 0u);
  EXPECT_EQ(doubleword(m + 40), ~uint64_t{0});
  EXPECT_EQ(doubleword(m + 48), ~uint64_t{0});
  EXPECT_EQ(doubleword(m + 56), 0u);
  EXPECT_EQ(word(m + 64), w);

  EXPECT_EQ(word(w + 0x108), w + 280);
  EXPECT_EQ(word(w + 0x10C), 0u);  // 283 - 3 - 280
  EXPECT_EQ(word(w + 0x110), w + 280);
  EXPECT_EQ(word(w + 0x114), w + 280);
  const uint32_t streamBlock = word(w + 0x44);
  bool onHeap = false;
  for (const HeapBlock& b : runtime.guestHeapBlocks()) onHeap |= b.address == streamBlock && !b.free && b.size >= 1536;
  EXPECT_TRUE(onHeap) << "w + 0x44 names no 1,536-byte heap block: " << std::hex << streamBlock;
  for (uint32_t o : {0x0Cu, 0x14u, 0x2Cu, 0x34u, 0x3Cu, 0x48u, 0x70u, 0x90u, 0xACu, 0xF8u, 0xFCu, 0x100u, 0x104u}) {
    EXPECT_EQ(word(w + o), 0u) << "work +0x" << std::hex << o;
  }
  for (uint32_t o = 0xB4; o <= 0xE8; o += 4) EXPECT_EQ(word(w + o), 0u) << "work +0x" << std::hex << o;
  EXPECT_EQ(doubleword(w + 0x78), 0u);
  EXPECT_EQ(doubleword(w + 0x88), 0u);
  EXPECT_EQ(doubleword(w + 0xF0), ~uint64_t{0});
  EXPECT_EQ(word(w + 0x1C), profileWord("mpeg-work-handler-1c"));
  EXPECT_EQ(word(w + 0x24), profileWord("mpeg-work-handler-24"));
  EXPECT_EQ(word(w + 0xB0), 1u);
  for (uint32_t o : {0x80u, 0x94u, 0x98u, 0x9Cu}) EXPECT_EQ(word(w + o), 0xFFFFFFFFu) << "work +0x" << std::hex << o;
  // The reset's words, which the guest had dirtied before it.
  for (uint32_t o : {0u, 4u, 8u}) EXPECT_EQ(word(w + o), 0u) << "work +" << o;

  // The game's words: the stream last created, the object table, the reset
  // word, and the objects the reset of stream objects clears (slots 0, 3,
  // 6, 1, 4, 7; not 2, 5, 8).
  EXPECT_EQ(word(profileWord("mpeg-current-stream")), m);
  for (int i = 0; i < 9; ++i) {
    const uint32_t object = profileWord(("mpeg-stream-object-" + std::to_string(i)).c_str());
    EXPECT_EQ(word(objectTable + 4 * i), object) << "slot " << i;
    const bool cleared = i != 2 && i != 5 && i != 8;
    EXPECT_EQ(word(object + 40), cleared ? 0u : 0xAAAA0000u + i) << "slot " << i;
  }
  EXPECT_EQ(word(resetWord), 0u);
  EXPECT_EQ(output().back(), "objects 1");
}

TEST_F(MpegCalls, WithoutMoviesThePictureCallAnswersMinusOneAndSaysSoOnce) {
  MpegLibrary library(MpegSwitches{});
  testing::internal::CaptureStderr();
  runScenario(2, library);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(output(), (std::vector<std::string>{"gate -1 -1"}));
  const std::string message =
      "[bmqac:movie] skipping Sofdec movie (sceMpegGetPicture -> error); BMQAC_MOVIES=1 to try playback\n";
  const size_t first = err.find(message);
  ASSERT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find(message, first + 1), std::string::npos) << "said more than once";
  EXPECT_EQ(library.streamCount(), 0u) << "the picture call was reached";
}

TEST_F(MpegCalls, AnEmptyQueueRunsTheInputCallbackAndTwoIdleRoundsWaitAVerticalBlank) {
  MpegSwitches switches = moviesOn();
  switches.movieTexture = 0x2A0;  // BMQAC_MOVIETEX: the picture also goes into GS memory there
  MpegLibrary library(switches);
  runScenario(3, library);
  const std::vector<std::string> out = output();
  ASSERT_EQ(out.size(), 5u) << programLog().output;
  EXPECT_EQ(out[0], "numbers 1 2");
  uint32_t vblank[3] = {};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(out[i + 1]);
    int round = 0;
    char rest[64] = {};
    ASSERT_EQ(std::sscanf(out[i + 1].c_str(), "round %d vblank %u %63[^\n]", &round, &vblank[i], rest), 3);
    EXPECT_EQ(round, i + 1);
    // a1 points at a block whose first word is 1; a2 is the callback's data.
    EXPECT_STREQ(rest, "block 0x00000001 data 0x00001234 same");
  }
  EXPECT_EQ(vblank[1], vblank[0]) << "the second round followed the first at once";
  EXPECT_EQ(vblank[2], vblank[0] + 1) << "after two rounds without input the call waited one vertical blank";
  EXPECT_EQ(out[4], "picture 0 2x2 #0");
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) EXPECT_EQ(readPixel32(runtime.memory().vram(), 0x2A0, 1, x, y), 0x80404040u);
  }
  // The blocks handed to the callback went back to the heap: only the
  // stream's own block is in use.
  size_t used = 0;
  for (const HeapBlock& b : runtime.guestHeapBlocks()) used += b.free ? 0 : 1;
  EXPECT_EQ(used, 1u);
}

TEST_F(MpegCalls, ASleepingPictureCallIsWokenByTheEndOfInputOfItsStream) {
  IpuSourceSlot slot;
  const std::vector<uint8_t> single = readFile(kSingle);
  auto at = std::make_shared<size_t>(0);
  slot.setSource([&slot, &single, at](std::vector<uint8_t>& out, uint64_t wanted) -> uint64_t {
    const size_t n = std::min<size_t>(size_t(wanted), single.size() - *at);
    out.insert(out.end(), single.begin() + ptrdiff_t(*at), single.begin() + ptrdiff_t(*at + n));
    *at += n;
    if (*at == single.size()) slot.setActive(false);
    return n;
  });
  slot.setActive(true);
  MpegLibrary library(moviesOn(), slot);
  runScenario(4, library);
  const std::vector<std::string> out = output();
  ASSERT_EQ(out.size(), 3u) << programLog().output;
  uint32_t image = 0;
  ASSERT_EQ(std::sscanf(out[0].c_str(), "main asks 0x%x", &image), 1);
  EXPECT_EQ(out[1], "ender flushes") << "main did not sleep until the other thread ended the input";
  EXPECT_EQ(out[2], "main got 0 40x24 #0");
  EXPECT_EQ(*at, single.size()) << "the input was not pulled";
  const std::vector<MpegFrame> expected = decodePictures(single, wholeInput());
  ASSERT_EQ(expected.size(), 1u);
  expectStripLayout(rdram + image, expected[0]);
}

TEST_F(MpegCalls, PicturesFollowTheirTimestampsOrTheFrameDuration) {
  MpegLibrary library(moviesOn());
  runScenario(5, library);
  // 3003 ticks are 2.0 fields. Tag 4 is due at 6 but comes at 14, at once,
  // and moves the clock by 8, so tag 5 (due at 8 + 8) comes 2.0 fields
  // later. Tags 6 and 7 have no timestamps: the first at once, the next
  // after the frame duration of 2.0 fields.
  const std::vector<std::string> expected = {
      "picture 0 tag 1 at 0",  "picture 0 tag 2 at 2",  "picture 0 tag 3 at 4",  "picture 0 tag 4 at 14",
      "picture 0 tag 5 at 16", "picture 0 tag 6 at 16", "picture 0 tag 7 at 18",
  };
  EXPECT_EQ(output(), expected);
}

// The movie, decoded on the host from the bytes the guest sends: its picture
// count and the checksum the guest computes of the strips.
struct MovieExpectation {
  size_t pictures;
  uint32_t checksum;
};
MovieExpectation movieExpectation() {
  const std::vector<MpegFrame> frames = decodePictures(paddedMovie(), wholeInput());
  return {frames.size(), stripChecksum(frames)};
}

std::string movieLine(const MovieExpectation& e) {
  char line[96];
  std::snprintf(line, sizeof line, "movie pictures %zu checksum 0x%08x %dx%d", e.pictures, e.checksum, kMovieWidth,
                kMovieHeight);
  return line;
}

TEST_F(MpegCalls, AMovieSentToTheIpuByDmaComesOutPictureByPicture) {
  const MovieExpectation expected = movieExpectation();
  // As many pictures as ffmpeg's own decoding gives.
  ASSERT_EQ(rawPictures(kMovieRgba, kMovieWidth, kMovieHeight).size(), expected.pictures);
  MpegLibrary library(moviesOn());
  runScenario(6, library);
  EXPECT_EQ(output(), (std::vector<std::string>{movieLine(expected)}));
  EXPECT_FALSE(ipuSourceActive());
}

// The process's library with the switches from the environment, in a child
// process: movies on, picture N dumped, the IPU input dumped. The dumps go to
// "../out" of the child's working folder.
TEST_F(MpegCalls, TheEnvironmentSwitchesDumpAPictureAndTheIpuInput) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr int kDumped = 13;
  const MovieExpectation expected = movieExpectation();
  // The child runs this test again from its start: it takes the parent's
  // folder from the environment instead of making one of its own.
  constexpr const char* kFolderVariable = "KILN_MPEG_SWITCH_TEST_FOLDER";
  std::optional<kiln_test::ScratchDir> own;
  std::filesystem::path dir;
  if (const char* inherited = std::getenv(kFolderVariable)) {
    dir = inherited;
  } else {
    own.emplace();
    dir = own->path();
    setenv(kFolderVariable, dir.c_str(), 1);
  }
  std::filesystem::create_directories(dir / "run");
  std::filesystem::create_directories(dir / "out");
  EXPECT_EXIT(
      {
        setenv("BMQAC_MOVIES", "1", 1);
        setenv("BMQAC_MPEGFRAME", std::to_string(kDumped).c_str(), 1);
        setenv("BMQAC_IPUDUMP", "1", 1);
        std::filesystem::current_path(dir / "run");
        runScenario(6, MpegLibrary::process());
        std::fprintf(stderr, "%s", programLog().output.c_str());
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), movieLine(expected));
  unsetenv(kFolderVariable);

  EXPECT_EQ(kiln_test::readHostFile(dir / "out" / "ipu.m2v"), paddedMovie());
  const std::vector<uint8_t> ppm = kiln_test::readHostFile(dir / "out" / "mpeg-frame.ppm");
  const std::string header = "P6\n40 24\n255\n";
  ASSERT_GT(ppm.size(), header.size());
  EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + ptrdiff_t(header.size())), header);
  std::vector<uint8_t> dumped;
  for (size_t i = header.size(); i + 3 <= ppm.size(); i += 3) dumped.insert(dumped.end(), {ppm[i], ppm[i + 1], ppm[i + 2], 0xFF});
  // ffmpeg's own picture of that number, within the tolerance of the decoder
  // tests (mpeg_stream_test).
  EXPECT_LE(largestChannelDifference(dumped, rawPictures(kMovieRgba, kMovieWidth, kMovieHeight)[kDumped]), 2);
}

}  // namespace
