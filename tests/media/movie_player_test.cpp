// The Sofdec movie players over our own movie streams (sfdmux of ffmpeg's
// MPEG-1 video and ADX sound): handles and records, the clock (a steady
// clock we set, or the sound's played frames), the pictures in the work
// buffer against ffmpeg's own decoding, pause, stop, and the calls that find
// movies by name or AFS entry. Each step that depends on what the decoder has
// queued first waits, on the player's condition, until the decoder is at rest.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "adxf_file_system.h"
#include "disc_image_reader.h"
#include "gs_local_memory.h"
#include "media_fixture.h"
#include "movie_picture_strips.h"
#include "movie_players.h"
#include "movie_sample_queue.h"
#include "movie_stream_decoder.h"
#include "supported_game_profile.h"

using namespace media_test;

namespace {

constexpr uint32_t kRecords = 0x7D000;
constexpr uint32_t kTag = 0x4BEEC8;
constexpr uint32_t kParameters = 0x10000;
constexpr uint32_t kInfo = 0x20000;
constexpr uint32_t kWork = 0x100010;  // aligned: 0x100040
constexpr uint32_t kWidth = 88;
constexpr uint32_t kHeight = 64;
constexpr uint32_t kPictureBytes = 6 * kHeight * 64;  // 6 strips
constexpr double kFps = 30000.0 / 1001.0;
constexpr double kFirstPts = 0.1;
constexpr int64_t kSecond = 1000000000;
constexpr auto kRestWait = std::chrono::seconds(20);
// Our conversion (swscale, bilinear, to RGBA) against ffmpeg's (to rgb24) of
// the same decoded picture, per channel. They agree exactly here; 2 leaves
// room for swscale's vector and plain code to round apart on other CPUs.
constexpr int kTolerance = 2;

const std::filesystem::path kAvMovie = MOVIE_AV;
const std::filesystem::path kVideoMovie = MOVIE_VIDEO;

std::vector<uint8_t> fileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

const std::vector<uint8_t>& referenceFrames() {
  static const std::vector<uint8_t> frames = fileBytes(MOVIE_REFERENCE);
  return frames;
}

// Largest per-channel difference between a picture in strips and ffmpeg's
// frame `index`.
int differenceFromReference(const uint8_t* strips, int index) {
  const std::vector<uint8_t>& ref = referenceFrames();
  const size_t frameBytes = size_t(kWidth) * kHeight * 3;
  if (index < 0 || (size_t(index) + 1) * frameBytes > ref.size()) return 1000;
  std::vector<uint8_t> rgba(size_t(kWidth) * kHeight * 4);
  readMovieStrips(strips, kWidth, kHeight, rgba.data());
  int worst = 0;
  for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i) {
    for (int c = 0; c < 3; ++c)
      worst = std::max(worst, std::abs(int(rgba[4 * i + c]) - int(ref[index * frameBytes + 3 * i + c])));
  }
  return worst;
}

int frameIndexOf(double pts) { return int(std::lround((pts - kFirstPts) * kFps)); }

struct MovieInfo {
  uint32_t words[20];
  uint32_t picture() const { return words[1]; }
  double pts() const { return words[8] / 1000.0; }
};

class Movies : public HandlerHarness {
 public:
  // Over the pretend disc, the disc image of the runtime paths, or a source
  // of the test's.
  enum class From { PretendDisc, DiscImage, Given };
  explicit Movies(From from = From::PretendDisc, MovieByteSource given = {}) {
    MoviePlayersOptions o;
    o.layout = MovieGuestLayout{kRecords, kTag, 0x5C65D0, 0x838680, 0x3480};
    if (from == From::DiscImage) {
      o.links.source = [](uint64_t offset, void* dst, uint64_t count) { return discRead(offset, dst, count); };
    } else if (from == From::Given) {
      o.links.source = std::move(given);
    } else {
      o.links.source = disc.source();
    }
    o.links.samples = &samples;
    o.links.nowNs = [this] { return now; };
    o.dumpFolder = scratch.path();
    players = std::make_unique<MoviePlayers>(o);
  }
  uint32_t create(uint32_t workSize = kPictureBytes + 64, uint32_t work = kWork) {
    std::memset(rdram() + kParameters, 0, 32);
    std::memcpy(rdram() + kParameters + 24, &work, 4);
    std::memcpy(rdram() + kParameters + 28, &workSize, 4);
    return players->create(rdram(), kParameters);
  }
  // Starts a player on a movie of the pretend disc; returns what it printed.
  std::string start(uint32_t handle, const std::filesystem::path& movie) {
    const uint64_t at = disc.add(fileBytes(movie));
    testing::internal::CaptureStderr();
    players->player(handle)->start(at, uint32_t(std::filesystem::file_size(movie)), movie.filename().string());
    return testing::internal::GetCapturedStderr();
  }
  void waitAtRest(uint32_t handle) { ASSERT_TRUE(players->player(handle)->waitForDecoderAtRest(kRestWait)); }
  // One picture call; the record, when a picture was delivered.
  std::optional<MovieInfo> picture(uint32_t handle) {
    std::memset(rdram() + kInfo, 0xCD, 80);
    players->getPicture(rdram(), &runtime, handle, kInfo);
    MovieInfo info;
    std::memcpy(info.words, rdram() + kInfo, 80);
    if (info.words[0] == 0) return std::nullopt;
    return info;
  }
  const uint8_t* work() { return rdram() + ((kWork + 63) & ~63u); }
  // Mixes `frames` of the movie sound (the mixer's part) and says how many
  // were played.
  uint64_t playSound(size_t frames) {
    const uint64_t before = samples.playedFrames();
    std::vector<float> mix(2 * frames, 0.0f);
    samples.mixInto(mix.data(), frames);
    return samples.playedFrames() - before;
  }

  int64_t now = 5 * kSecond;
  MovieSampleQueue samples;
  MemoryDisc disc;
  ScratchDir scratch;
  std::unique_ptr<MoviePlayers> players;
};

TEST(MoviePlayers, HandlesRecordsAndBadHandles) {
  Movies m;
  std::memset(m.rdram() + kRecords, 0xAB, 8 * 64);
  uint32_t handles[8];
  for (uint32_t i = 0; i < 8; ++i) {
    handles[i] = m.create();
    ASSERT_EQ(handles[i], kRecords + 64 * i);
  }
  EXPECT_EQ(m.create(), 0u) << "all 8 in use";
  uint32_t word;
  std::memcpy(&word, m.rdram() + kRecords + 64 * 3, 4);
  EXPECT_EQ(word, kTag);
  EXPECT_EQ(m.rdram()[kRecords + 64 * 3 + 63], 0) << "the record is zeroed";

  m.players->destroy(m.rdram(), handles[3]);
  std::memcpy(&word, m.rdram() + kRecords + 64 * 3, 4);
  EXPECT_EQ(word, 0u);
  struct Bad {
    const char* what;
    uint32_t value;
  };
  const Bad bad[] = {{"a destroyed player", handles[3]},
                     {"not a multiple of 64", handles[2] + 4},
                     {"below the records", kRecords - 64},
                     {"past the 8 records", kRecords + 512},
                     {"0", 0}};
  m.samples.setGain(0.5f);
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    EXPECT_EQ(m.players->state(b.value), 0);
    m.players->setVolume(b.value, 100);
    EXPECT_EQ(m.players->volume(b.value), 0);
    EXPECT_EQ(m.samples.gain(), 0.5f) << "no effect";
  }
  EXPECT_EQ(m.players->playerIndex(handles[5] | 0x20000000), 5) << "the segment bits are masked";

  // Volume: 0.1 dB steps, positive volumes amplify.
  m.players->setVolume(handles[0], 100);
  EXPECT_NEAR(m.samples.gain(), 3.1623f, 1e-4);
  EXPECT_EQ(m.players->volume(handles[0]), 100);
  m.players->setVolume(handles[0], -960);
  EXPECT_EQ(m.samples.gain(), 0.0f);
  m.players->setVolume(handles[0], -200);
  EXPECT_NEAR(m.samples.gain(), 0.1f, 1e-6);

  // The time call before a start: 0 and a scale of 1000 (the addresses
  // rounded down to words).
  m.players->getTime(m.rdram(), handles[0], kInfo + 2, kInfo + 7);
  std::memcpy(&word, m.rdram() + kInfo, 4);
  EXPECT_EQ(word, 0u);
  std::memcpy(&word, m.rdram() + kInfo + 4, 4);
  EXPECT_EQ(word, 1000u);
}

TEST(MoviePlayers, SilentMovieFollowsTheSteadyClock) {
  Movies m;
  const uint32_t h = m.create();
  EXPECT_EQ(m.start(h, kVideoMovie), "[movie] start VIDEO.SFD (88x64)\n");
  MoviePlayer& p = *m.players->player(h);
  EXPECT_EQ(m.players->state(h), MoviePlayer::kPlaying);
  EXPECT_FALSE(p.hasSound());
  EXPECT_NEAR(p.frameRate(), kFps, 1e-9);

  // Nothing is due until the first picture's pts minus half a frame.
  int call = 0;
  std::optional<MovieInfo> first;
  for (; call < 20 && !first; ++call) {
    m.now = 5 * kSecond + call * kSecond / 60;
    m.waitAtRest(h);
    first = m.picture(h);
    if (!first) {
      EXPECT_LT(call / 60.0, kFirstPts - 0.5 / kFps);
    }
  }
  ASSERT_TRUE(first);
  EXPECT_GE((call - 1) / 60.0, kFirstPts - 0.5 / kFps);
  const uint32_t* w = first->words;
  const uint32_t want[20] = {0x100040, 0, kWidth, kHeight, kWidth, kHeight, 0, 29970, 100, 0,
                             0,        0, 0,      0,       0,      0,       0, 0,     2,   0};
  EXPECT_EQ(std::vector<uint32_t>(w, w + 20), std::vector<uint32_t>(want, want + 20));
  EXPECT_LE(differenceFromReference(m.work(), 0), kTolerance);

  // From there on the clock is aligned to that picture: asked 60 times a
  // second, a new picture comes on about every second call.
  const int64_t aligned = m.now;
  uint32_t expectedNumber = 1;
  int delivered = 0;
  double lastPts = first->pts();
  for (int i = 1; i <= 60; ++i) {
    m.now = aligned + i * kSecond / 60;
    m.waitAtRest(h);
    const std::optional<MovieInfo> info = m.picture(h);
    if (!info) continue;
    ++delivered;
    EXPECT_EQ(info->picture(), expectedNumber++);
    EXPECT_GT(info->pts(), lastPts);
    EXPECT_LE(info->pts(), kFirstPts + i / 60.0 + 0.5 / kFps + 0.001);
    lastPts = info->pts();
    EXPECT_LE(differenceFromReference(m.work(), frameIndexOf(info->pts())), kTolerance) << "pts " << info->pts();
  }
  EXPECT_GE(delivered, 29);
  EXPECT_LE(delivered, 31);

  // Three frames due at once: the newest is delivered, the number grows by one.
  m.now += int64_t(3 * kSecond / kFps);
  m.waitAtRest(h);
  const std::optional<MovieInfo> jump = m.picture(h);
  ASSERT_TRUE(jump);
  EXPECT_EQ(jump->picture(), expectedNumber);
  EXPECT_EQ(frameIndexOf(jump->pts()), frameIndexOf(lastPts) + 3);
  EXPECT_LE(differenceFromReference(m.work(), frameIndexOf(jump->pts())), kTolerance);

  // Past the end: ended once every picture has been taken.
  m.now += 10 * kSecond;
  for (int i = 0; i < 100 && m.players->state(h) == MoviePlayer::kPlaying; ++i) {
    m.waitAtRest(h);
    m.picture(h);
  }
  EXPECT_EQ(m.players->state(h), MoviePlayer::kEnded);
  uint32_t ms = 0;
  m.players->getTime(m.rdram(), h, kInfo, 0);
  std::memcpy(&ms, m.rdram() + kInfo, 4);
  EXPECT_EQ(ms, uint32_t(std::lround(p.lastPts() * 1000)));
  EXPECT_NEAR(p.lastPts(), kFirstPts + 59 / kFps, 0.001) << "the last picture was delivered";
}

TEST(MoviePlayers, SoundMovieFollowsPlayedFramesAndPauses) {
  Movies m;
  const uint32_t h = m.create();
  m.start(h, kAvMovie);
  MoviePlayer& p = *m.players->player(h);
  ASSERT_TRUE(p.hasSound());
  EXPECT_TRUE(m.samples.mixing());
  EXPECT_EQ(m.samples.playedFrames(), 0u);

  // 1/60 s of sound played before each call: the picture delivered is the
  // one due by played frames / 48000, and the one after it is not yet due.
  int delivered = 0;
  uint32_t expectedNumber = 0;
  for (int i = 1; i <= 70; ++i) {
    m.waitAtRest(h);
    ASSERT_EQ(m.playSound(800), 800u) << "the decoder keeps a quarter second of sound queued";
    const double t = m.samples.playedFrames() / 48000.0;
    const std::optional<MovieInfo> info = m.picture(h);
    if (!info) continue;
    ++delivered;
    EXPECT_EQ(info->picture(), expectedNumber++);
    EXPECT_LE(info->pts(), t + 0.5 / kFps + 0.0005);
    EXPECT_GT(info->pts() + 1 / kFps, t + 0.5 / kFps - 0.0005) << "a later picture was due";
    EXPECT_LE(differenceFromReference(m.work(), frameIndexOf(info->pts())), kTolerance);
  }
  EXPECT_GE(delivered, 30);

  // Paused: the sound is not mixed, so the clock and the pictures stand.
  m.players->pause(h, true);
  EXPECT_FALSE(m.samples.mixing());
  m.waitAtRest(h);
  const uint64_t played = m.samples.playedFrames();
  EXPECT_EQ(m.playSound(4800), 0u);
  EXPECT_FALSE(m.picture(h));
  m.players->pause(h, false);
  EXPECT_TRUE(m.samples.mixing());
  EXPECT_EQ(m.samples.playedFrames(), played);
  m.waitAtRest(h);
  EXPECT_EQ(m.playSound(4800), 4800u);
  EXPECT_TRUE(m.picture(h)) << "0.1 s later a new picture is due";

  // Stop joins the decoder and takes the sound off the mixer.
  m.players->stop(h);
  EXPECT_FALSE(p.decoderRunning());
  EXPECT_EQ(m.players->state(h), MoviePlayer::kIdle);
  EXPECT_FALSE(m.samples.mixing());
  EXPECT_EQ(m.samples.queuedFrames(), 0u);
  EXPECT_EQ(p.queuedPictures(), 0u);
}

TEST(MoviePlayers, StopAndDestroyWhileTheDecoderWaitsForRoom) {
  Movies m;
  const uint32_t h = m.create();
  m.start(h, kVideoMovie);
  MoviePlayer& p = *m.players->player(h);
  m.waitAtRest(h);
  EXPECT_EQ(p.queuedPictures(), 6u) << "at most 6 pictures ahead without sound";
  EXPECT_TRUE(p.decoderRunning());
  m.players->stop(h);
  EXPECT_FALSE(p.decoderRunning());
  EXPECT_EQ(p.queuedPictures(), 0u);

  // Started again and destroyed at once.
  m.start(h, kVideoMovie);
  m.players->destroy(m.rdram(), h);
  EXPECT_FALSE(p.decoderRunning());
  EXPECT_EQ(m.players->state(h), 0);
}

TEST(MoviePlayers, WorkBufferAndRecordStayInsideRdram) {
  struct Case {
    const char* what;
    uint32_t work, size, info;
    bool delivered;
    const char* said;
  };
  const Case cases[] = {
      {"the smallest work size that fits", kWork, kPictureBytes + 64, kInfo, true, ""},
      {"a work size of 0: no size check", kWork, 0, kInfo, true, ""},
      {"one byte too small", kWork, kPictureBytes + 63, kInfo, false,
       "[movie] work buffer too small (24639 bytes, need 24576)\n"},
      {"no work buffer", 0, 0, kInfo, false, "[movie] work buffer too small (0 bytes, need 24576)\n"},
      {"no size and a buffer past the end of RDRAM", 0x1FFB000, 0, kInfo, false,
       "[movie] work buffer at 1ffb000 passes the end of RDRAM (need 24576 bytes)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Movies m;
    const uint32_t h = m.create(c.size, c.work);
    m.start(h, kVideoMovie);
    m.now += kSecond;
    m.waitAtRest(h);
    testing::internal::CaptureStderr();
    const bool delivered = m.picture(h).has_value();
    m.waitAtRest(h);
    m.now += kSecond / 10;
    m.picture(h);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said) << "said once";
    EXPECT_EQ(delivered, c.delivered);
    EXPECT_EQ(m.players->player(h)->picturesDelivered(), c.delivered ? 2u : 0u);
  }
  // An information record that would pass the end of RDRAM: nothing at all.
  Movies m;
  const uint32_t h = m.create();
  m.start(h, kVideoMovie);
  m.now += kSecond;
  m.waitAtRest(h);
  std::memset(m.rdram() + 0x1FFFFC0, 0xCD, 0x40);
  m.players->getPicture(m.rdram(), &m.runtime, h, 0x1FFFFC0);
  EXPECT_EQ(m.rdram()[0x1FFFFC0], 0xCD);
  EXPECT_EQ(m.players->player(h)->queuedPictures(), 6u);
}

TEST(MoviePlayers, DumpOfTheTenthPictureMatchesFfmpegsFrameNine) {
  ASSERT_EQ(setenv("BMQAC_MOVIEDUMP", "10", 1), 0);
  Movies m;
  // A pattern in GS memory where the dump of picture 15 reads.
  uint8_t* vram = m.runtime.memory().vram();
  ensureSwizzleTables();
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 512; ++x) writePixel32(vram, 0x3480, 8, x, y, uint32_t(x * 7 + y * 131) * 2654435761u);
  }
  const uint32_t h = m.create();
  m.start(h, kVideoMovie);
  m.now += kSecond / 10;  // the first picture's pts
  testing::internal::CaptureStderr();
  // One frame of clock per call: no picture is dropped.
  for (int i = 0; i < 15; ++i) {
    m.waitAtRest(h);
    ASSERT_TRUE(m.picture(h)) << "call " << i;
    m.now += int64_t(kSecond / kFps) + 1;
  }
  const std::string said = testing::internal::GetCapturedStderr();
  unsetenv("BMQAC_MOVIEDUMP");
  EXPECT_NE(said.find("[movie] picture 10 dumped (buffer 100040, frm 20000); upload dbp 0 dbw 0 psm 0\n"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("[movie] GS memory at 0x3480 dumped\n"), std::string::npos);

  const std::vector<uint8_t> ppm = fileBytes(m.scratch / "movie-frame.ppm");
  const std::string header = "P6\n88 64\n255\n";
  ASSERT_EQ(ppm.size(), header.size() + size_t(kWidth) * kHeight * 3);
  ASSERT_EQ(std::string(ppm.begin(), ppm.begin() + std::ptrdiff_t(header.size())), header);
  const std::vector<uint8_t>& ref = referenceFrames();
  const size_t frameBytes = size_t(kWidth) * kHeight * 3;
  int worst = 0;
  for (size_t i = 0; i < frameBytes; ++i) {
    worst = std::max(worst, std::abs(int(ppm[header.size() + i]) - int(ref[9 * frameBytes + i])));
  }
  EXPECT_LE(worst, kTolerance) << "ffmpeg's frame 9, as rgb24";
  int nearest = 1000;
  for (int other : {8, 10}) {
    int d = 0;
    for (size_t i = 0; i < frameBytes; ++i)
      d = std::max(d, std::abs(int(ppm[header.size() + i]) - int(ref[other * frameBytes + i])));
    nearest = std::min(nearest, d);
  }
  EXPECT_GT(nearest, 4 * kTolerance) << "the neighbouring frames differ: the comparison tells frames apart";

  const std::vector<uint8_t> gs = fileBytes(m.scratch / "movie-vram.ppm");
  const std::string gsHeader = "P6\n512 256\n255\n";
  ASSERT_EQ(gs.size(), gsHeader.size() + 512 * 256 * 3);
  const size_t at = gsHeader.size() + (size_t(100) * 512 + 300) * 3;
  const uint32_t px = readPixel32(vram, 0x3480, 8, 300, 100);
  EXPECT_EQ(gs[at], uint8_t(px));
  EXPECT_EQ(gs[at + 2], uint8_t(px >> 16));
}

TEST(MoviePlayers, StartByNameOrAfsEntryOnTheDisc) {
  useDiscImage(MOVIE_IMAGE);
  testing::internal::CaptureStderr();
  ASSERT_EQ(AdxfFileSystem::instance().loadPartition(5, "cdrom0:\\MOVIE\\MOVIES.AFS;1"), 0);
  testing::internal::GetCapturedStderr();
  Movies m(Movies::From::DiscImage);
  const uint32_t h = m.create();
  struct Case {
    const char* what;
    std::string path;
    int32_t state;
    std::string said;
  };
  const Case cases[] = {
      {"a base name found in an archive", "cdrom0:\\VIDEO.SFD", 2, "[movie] start VIDEO.SFD (88x64)\n"},
      {"a disc path", "\\MOVIE\\AV.SFD;1", 2, "[movie] start \\MOVIE\\AV.SFD;1 (88x64)\n"},
      {"not on the disc", "\\MOVIE\\NONE.SFD", 4, "[movie] \\MOVIE\\NONE.SFD not found\n"},
      {"a file that is no movie", "\\MOVIE\\BAD.SFD", 4, "[movie] no video stream\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m.putString(0x4000, c.path);
    testing::internal::CaptureStderr();
    m.players->startFile(m.rdram(), h, 0x4000);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
    EXPECT_EQ(m.players->state(h), c.state);
  }
  testing::internal::CaptureStderr();
  m.players->startAfs(h, 5, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[movie] start AFS 5/1 (88x64)\n");
  EXPECT_EQ(m.players->state(h), 2);
  testing::internal::CaptureStderr();
  m.players->startAfs(h, 5, 9);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[movie] AFS 5/9 not found\n");
  EXPECT_EQ(m.players->state(h), 4);

  // BMQAC_MOVIEFORCE picks the file numbers in turn, whatever was asked for,
  // and counts bad handles too.
  ASSERT_EQ(setenv("BMQAC_MOVIEFORCE", "3,7", 1), 0);
  testing::internal::CaptureStderr();
  m.players->startAfs(h, 6, 0);
  m.players->startAfs(h, 6, 1);
  m.players->startAfs(0, 6, 2);
  m.players->startAfs(h, 6, 2);
  const std::string said = testing::internal::GetCapturedStderr();
  unsetenv("BMQAC_MOVIEFORCE");
  EXPECT_EQ(said, "[movie] AFS 6/3 not found\n[movie] AFS 6/7 not found\n[movie] AFS 6/7 not found\n");
}

// The decoder cannot read its stream until the test opens the gate: the
// start gives up waiting for the stream's information after 2 s.
class Gate {
 public:
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    wake_.notify_all();
  }
  void waitOpen() {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool open_ = false;
};

TEST(MoviePlayers, SoundThatShowsUpAfterTheStartWaitStartsItsClock) {
  Gate gate;
  MemoryDisc disc;
  const uint64_t at = disc.add(fileBytes(kAvMovie));
  Movies m(Movies::From::Given, [&](uint64_t offset, void* dst, uint64_t count) {
    gate.waitOpen();
    return disc.read(offset, dst, count);
  });
  const uint32_t h = m.create();
  MoviePlayer& p = *m.players->player(h);
  const auto before = std::chrono::steady_clock::now();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(p.start(at, uint32_t(std::filesystem::file_size(kAvMovie)), "late"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[movie] start late (0x0)\n");
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  EXPECT_EQ(p.state(), MoviePlayer::kPlaying);
  EXPECT_FALSE(m.samples.mixing()) << "no sound known at the start";

  gate.open();
  m.waitAtRest(h);
  ASSERT_TRUE(p.hasSound());
  EXPECT_FALSE(m.samples.mixing());
  // The picture call starts the sound clock; from then on played sound
  // brings the pictures.
  EXPECT_FALSE(m.picture(h));
  EXPECT_TRUE(m.samples.mixing());
  EXPECT_EQ(m.samples.playedFrames(), 0u);
  int delivered = 0;
  for (int i = 0; i < 30; ++i) {
    m.waitAtRest(h);
    ASSERT_EQ(m.playSound(800), 800u);
    if (m.picture(h)) ++delivered;
  }
  EXPECT_GE(delivered, 12);
  m.players->stop(h);
  EXPECT_FALSE(m.samples.mixing());
}

TEST(MovieStreamInput, ReadsAndSeeksInsideItsRange) {
  MemoryDisc disc;
  disc.add(std::vector<uint8_t>(100, 1));
  const uint64_t at = disc.add(std::vector<uint8_t>{10, 11, 12, 13, 14});
  const MovieByteSource source = disc.source();
  MovieStreamInput input(source, MovieStreamRange{at + 1, 3});
  EXPECT_EQ(input.seek(0, 0x10000 /* AVSEEK_SIZE */), 3);
  EXPECT_EQ(input.position(), 0u) << "the size query does not move";
  uint8_t buffer[8] = {};
  EXPECT_EQ(input.read(buffer, 8), 3);
  EXPECT_EQ(buffer[0], 11);
  EXPECT_EQ(buffer[2], 13);
  EXPECT_LT(input.read(buffer, 8), 0) << "end of file";
  EXPECT_EQ(input.seek(-2, SEEK_CUR), 1);
  EXPECT_EQ(input.seek(-1, SEEK_END), 2);
  EXPECT_EQ(input.seek(-4, SEEK_END), -1);
  EXPECT_EQ(input.position(), 2u) << "a negative target does not move";
  EXPECT_EQ(input.seek(10, SEEK_SET), 10) << "past the end is allowed";
  EXPECT_LT(input.read(buffer, 1), 0);
  MovieStreamInput failing(source, MovieStreamRange{uint64_t(9) << 20, 4});
  EXPECT_EQ(failing.read(buffer, 4), -5) << "AVERROR(EIO)";
}

}  // namespace

namespace {

// The bound handlers over the process's players: the game's profile gives
// the records and the display-buffer words; results in v0's low 64 bits, the
// other calls leave v0 alone.
TEST(MoviePlayerCalls, HandlersOverTheProcessPlayers) {
  // The players find the game's records in the carried profile, which this
  // binary carries in place of the game's generated code.
  ASSERT_TRUE(carryTheSupportedGameProfile());
  HandlerHarness h;
  useDiscImage(MOVIE_IMAGE);
  std::memset(h.rdram() + kParameters, 0, 32);
  const uint32_t work = 0x100000;
  std::memcpy(h.rdram() + kParameters + 24, &work, 4);
  const int64_t handle = h.run(ps2_stubs::moviePlayerCreate, {kParameters});
  ASSERT_GE(handle, int64_t(kRecords));
  ASSERT_LT(handle, int64_t(kRecords + 8 * 64));
  EXPECT_EQ(handle % 64, 0);
  EXPECT_EQ(h.v0High(), 0x5A5A5A5A5A5A5A5Aull);
  uint32_t word;
  std::memcpy(&word, h.rdram() + handle, 4);
  EXPECT_EQ(word, kTag);

  const __m128i marker = _mm_set_epi64x(0x1111222233334444ll, 0x5555666677778888ll);
  auto leavesV0 = [&](RecompiledFunction handler, std::initializer_list<uint32_t> args) {
    h.ctx.gpr[2] = marker;
    h.run(handler, args);
    EXPECT_EQ(_mm_movemask_epi8(_mm_cmpeq_epi8(h.ctx.gpr[2], marker)), 0xFFFF);
  };
  h.putString(0x4000, "\\MOVIE\\VIDEO.SFD;1");
  testing::internal::CaptureStderr();
  leavesV0(ps2_stubs::moviePlayerStartFile, {uint32_t(handle), 0x4000});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[movie] start \\MOVIE\\VIDEO.SFD;1 (88x64)\n");
  EXPECT_EQ(h.run(ps2_stubs::moviePlayerGetState, {uint32_t(handle)}), MoviePlayer::kPlaying);
  EXPECT_EQ(h.run(ps2_stubs::moviePlayerGetState, {uint32_t(handle) + 64 * 8}), 0) << "a bad handle";
  leavesV0(ps2_stubs::moviePlayerSetVolume, {uint32_t(handle), uint32_t(-200)});
  EXPECT_EQ(h.run(ps2_stubs::moviePlayerGetVolume, {uint32_t(handle)}), -200);
  leavesV0(ps2_stubs::moviePlayerPause, {uint32_t(handle), 1});
  leavesV0(ps2_stubs::moviePlayerGetPicture, {uint32_t(handle), kInfo});
  std::memcpy(&word, h.rdram() + kInfo, 4);
  EXPECT_EQ(word, 0u) << "paused: no picture";
  leavesV0(ps2_stubs::moviePlayerGetTime, {uint32_t(handle), kInfo, kInfo + 4});
  std::memcpy(&word, h.rdram() + kInfo + 4, 4);
  EXPECT_EQ(word, 1000u);

  // The upload reads the display-buffer words at the profile's addresses.
  std::vector<std::vector<uint8_t>> sent;
  h.runtime.memory().gifSink = [&](const uint8_t* bytes, uint32_t length) { sent.emplace_back(bytes, bytes + length); };
  const uint16_t description[3] = {0x0C00, 10, 0};
  std::memcpy(h.rdram() + 0x838680, description, sizeof description);
  leavesV0(ps2_stubs::uploadMoviePicture, {0x200000, 32, 16});
  ASSERT_EQ(sent.size(), 1u);
  uint64_t bitbltbuf;
  std::memcpy(&bitbltbuf, sent[0].data() + 16, 8);
  EXPECT_EQ(bitbltbuf, (uint64_t{0x0C00} << 32) | (uint64_t{10} << 48));
  EXPECT_EQ(sent[0].size(), 80u + 16 + 32 * 16 * 4);

  leavesV0(ps2_stubs::moviePlayerStop, {uint32_t(handle)});
  EXPECT_EQ(h.run(ps2_stubs::moviePlayerGetState, {uint32_t(handle)}), MoviePlayer::kIdle);
  leavesV0(ps2_stubs::moviePlayerDestroy, {uint32_t(handle)});
  std::memcpy(&word, h.rdram() + handle, 4);
  EXPECT_EQ(word, 0u);
  EXPECT_EQ(h.run(ps2_stubs::moviePlayerGetState, {uint32_t(handle)}), 0);
}

}  // namespace
