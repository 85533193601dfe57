/*
 * Checks the ADX stream players at two levels. The first four tests call the guest handlers, which
 * act on the process-wide AdxtPlayers instance, and compare handles, states, gain and the exact
 * stderr text. The later tests build an AdxtPlayers of their own, one over the disc image and the
 * rest over a MemoryDisc, so nothing but the test moves a slot. They start a stream first, then
 * take the players' mutex and decode blocks by hand, comparing samples with the reference decoder.
 * Throughout, state 0 is expected after a stop, 3 after a good start and 6 after a failed one.
 */
#include "adxt_stream_players.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "adx_fixture.h"
#include "adx_reference.h"
#include "adxf_file_system.h"
#include "disc_image_reader.h"
#include "media_fixture.h"
#include "media_fixture_layout.h"

using namespace media_test;
using namespace ps2_stubs;

namespace {

// Guest address the path is written to; ADXT_StartFname then gets this same address as its second
// argument.
constexpr uint32_t kPath = 0x4000;
constexpr uint32_t kBgmPartition = 2;

// Fixture for the tests on the shared instance. It owns slot 0 through first, so a test's own
// creations begin at slot 1.
struct Players : HandlerHarness {
  Players() {
    useDiscImage(kImage);
    // The first creation starts the output and says so; keep that out of the
    // messages the tests look at.
    testing::internal::CaptureStderr();
    first = uint32_t(run(adxtCreate, {}));
    testing::internal::GetCapturedStderr();
  }
  // The players are the process's: every slot is free again for the next case.
  ~Players() {
    // Walks every possible handle rather than the ones a test created, so a case that leaves early
    // on a failed ASSERT still gives all its slots back.
    for (uint32_t i = 0; i < AdxtPlayers::kSlots; ++i) {
      AdxtPlayers::instance().destroy(AdxtPlayers::kHandleBase + AdxtPlayers::kHandleStride * i);
    }
  }
  // Runs a handler and checks that the upper 64 bits of v0, seeded by the harness constructor,
  // came through untouched.
  int64_t call(RecompiledFunction handler, std::initializer_list<uint32_t> args) {
    const int64_t v0 = run(handler, args);
    EXPECT_EQ(v0High(), 0x5A5A5A5A5A5A5A5Aull);
    return v0;
  }
  // Returns just what this one call printed. Google Test allows a single stderr capture at a time,
  // so the caller must not have one open.
  std::string startFname(uint32_t handle, const std::string& path) {
    putString(kPath, path);
    testing::internal::CaptureStderr();
    call(ADXT_StartFname, {handle, kPath});
    return testing::internal::GetCapturedStderr();
  }
  std::string startAfs(uint32_t handle, uint32_t partition, uint32_t file) {
    testing::internal::CaptureStderr();
    call(adxtStartAfs, {handle, partition, file});
    return testing::internal::GetCapturedStderr();
  }
  uint32_t first = 0;
};

// Decodes blocks from up to but not including to, 32 samples each, beginning with a zero
// prediction history, and returns the first channel only.
std::vector<int> referenceSamples(const std::vector<uint8_t>& stream, unsigned from, unsigned to) {
  RefAdxStream s;
  EXPECT_TRUE(refParse(stream, s));
  return refDecode(stream, s, from, to)[0];
}

}  // namespace

TEST(AdxtPlayers, HandlesAndSlots) {
  Players p;
  EXPECT_EQ(p.first, AdxtPlayers::kHandleBase);
  // The fixture holds slot 0, so this fills the other fifteen: i = 1 gives 0x7F040 and i = 15
  // gives 0x7F3C0.
  for (uint32_t i = 1; i < 16; ++i) EXPECT_EQ(p.call(adxtCreate, {}), int64_t(0x7F000 + 64 * i));
  EXPECT_EQ(p.call(adxtCreate, {}), 0);  // all sixteen in use

  AdxtPlayers& players = AdxtPlayers::instance();
  // All sixteen slots must be in use here, since a free slot also yields -1. The index is the
  // distance from the base over 64: 0x7F3C0 is 960 past it, so slot 15, while 0x7F400 would be
  // slot 16. A set top bit is ignored.
  struct Case {
    uint32_t value;
    int slot;
  } cases[] = {
      {0x7F000, 0},          {0x7F040, 1},    {0x7F040 | 0x80000000u, 1}, {0x7F3C0, 15},
      {0x7F020, -1},  // not a multiple of 64
      {0x7F400, -1},  // 1024 past the base
      {0x7EFC0, -1},  // below the base
      {0, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(players.slotIndex(c.value), c.slot) << std::hex << c.value;

  // 0x7F080 is slot 2, the only free one afterwards, so the next creation has to return it.
  p.call(adxtDestroy, {0x7F080});
  EXPECT_EQ(players.slotIndex(0x7F080), -1);
  EXPECT_EQ(p.call(adxtState, {0x7F080}), 0);
  EXPECT_EQ(p.call(adxtCreate, {}), 0x7F080);  // the freed slot is taken again
  EXPECT_EQ(p.call(mediaReturnZero, {}), 0);
}

TEST(AdxtPlayers, VolumeSteps) {
  Players p;
  // Volume is in tenths of a decibel, so gain is 10^(volume / 200): -200 gives 0.1 and -959 gives
  // about 1.6032e-5. Values above 0 are held at full gain, and -960 or less is silence. INT_MIN is
  // included because it cannot be negated without overflow.
  struct Case {
    int32_t volume;
    float gain;
  } cases[] = {{0, 1.0f},       {1, 1.0f},         {500, 1.0f},     {-200, 0.1f},
               {-959, 1.6032e-5f}, {-960, 0.0f}, {-961, 0.0f}, {INT_MIN, 0.0f}};
  for (const Case& c : cases) {
    p.call(adxtSetVolume, {p.first, uint32_t(c.volume)});
    // The tolerance scales with the expected gain, so the tiny -959 result cannot pass as zero,
    // and the silent cases must be exactly 0.
    EXPECT_NEAR(AdxtPlayers::instance().slot(0).gain, c.gain, c.gain * 1e-4f) << c.volume;
  }
  EXPECT_EQ(AdxtPlayers::instance().slot(0).gain, 0.0f);
  // A bad handle changes nothing.
  p.call(adxtSetVolume, {p.first + 32, 0});
  // The last case left the gain at 0; had the handle between two slots been accepted, volume 0
  // would have raised it to 1.
  EXPECT_EQ(AdxtPlayers::instance().slot(0).gain, 0.0f);
}

TEST(AdxtPlayers, StartByPath) {
  Players p;
  EXPECT_EQ(p.startFname(p.first, "cdrom0:\\SOUND\\TONE440.ADX;1"),
            "[cri] stream cdrom0:\\SOUND\\TONE440.ADX;1: 1 ch 44100 Hz 132352 samples\n");
  EXPECT_EQ(p.call(adxtState, {p.first}), 3);
  p.call(adxtStop, {p.first});
  EXPECT_EQ(p.call(adxtState, {p.first}), 0);

  EXPECT_EQ(p.startFname(p.first, "cdrom0:\\SOUND\\LOOP_V4.ADX;1"),
            "[cri] stream cdrom0:\\SOUND\\LOOP_V4.ADX;1: 1 ch 44100 Hz 132352 samples (loops)\n");
  // The loop points must arrive from the header unchanged, in samples: 11025 and 88200.
  const AdxtSlot slot = AdxtPlayers::instance().slot(0);
  EXPECT_TRUE(slot.loop);
  EXPECT_EQ(slot.loopStart, loopV4Layout().loopStart);
  EXPECT_EQ(slot.loopEnd, loopV4Layout().loopEnd);

  EXPECT_EQ(p.startFname(p.first, "cdrom0:\\SOUND\\STEREO.ADX;1"),
            "[cri] stream cdrom0:\\SOUND\\STEREO.ADX;1: 2 ch 48000 Hz 96000 samples\n");

  // The stereo stream is still running here. A failed lookup must end it in state 6 rather than
  // leave it playing.
  EXPECT_EQ(p.startFname(p.first, "cdrom0:\\SOUND\\MISSING.ADX;1"),
            "[cri] ADXT_StartFname: cdrom0:\\SOUND\\MISSING.ADX;1 not found\n");
  EXPECT_EQ(p.call(adxtState, {p.first}), 6);

  // A bad handle does nothing, not even the lookup.
  EXPECT_EQ(p.startFname(p.first + 64, "cdrom0:\\SOUND\\MISSING.ADX;1"), "");
  // The handle is well formed, but slot 1 was never created, so its state reads 0 and not the
  // error value 6.
  EXPECT_EQ(p.call(adxtState, {p.first + 64}), 0);
}

TEST(AdxtPlayers, StartByArchiveEntry) {
  Players p;
  testing::internal::CaptureStderr();
  ASSERT_EQ(AdxfFileSystem::instance().loadPartition(kBgmPartition, "cdrom0:\\SOUND\\BGM.AFS;1"), 0);
  testing::internal::GetCapturedStderr();

  EXPECT_EQ(p.startAfs(p.first, kBgmPartition, kBgmTone), "[cri] stream AFS 2/0: 1 ch 44100 Hz 132352 samples\n");
  EXPECT_EQ(p.call(adxtState, {p.first}), 3);
  EXPECT_EQ(p.startAfs(p.first, kBgmPartition, kBgmLoop),
            "[cri] stream AFS 2/1: 1 ch 44100 Hz 132352 samples (loops)\n");
  // Three kinds of bad entry follow: text without an ADX header, a header with encoding 2, which
  // prints a line of its own first, and a header claiming three channels.
  EXPECT_EQ(p.startAfs(p.first, kBgmPartition, kBgmReadme), "[cri] bad ADX: AFS 2/2\n");
  EXPECT_EQ(p.call(adxtState, {p.first}), 6);
  EXPECT_EQ(p.startAfs(p.first, kBgmPartition, kBgmForeign),
            "[cri] unsupported ADX encoding 2/18/4\n[cri] bad ADX: AFS 2/3\n");
  EXPECT_EQ(p.startAfs(p.first, kBgmPartition, kBgmThreeChannels), "[cri] bad ADX: AFS 2/4\n");

  // The slot still holds 6 from the entry before; the stop in between lets the 6 below speak for
  // the new start.
  p.call(adxtStop, {p.first});
  // kBgmCount is 5, one past the last entry of the archive.
  EXPECT_EQ(p.startAfs(p.first, kBgmPartition, kBgmCount), "");  // no such entry: an error, silently
  EXPECT_EQ(p.call(adxtState, {p.first}), 6);
  p.call(adxtStop, {p.first});
  EXPECT_EQ(p.startAfs(p.first, 31, 0), "");  // a partition never loaded
  EXPECT_EQ(p.call(adxtState, {p.first}), 6);
  EXPECT_EQ(p.startAfs(p.first + 64, kBgmPartition, kBgmTone), "");
  EXPECT_EQ(p.call(adxtState, {p.first + 64}), 0);
}

TEST(AdxtPlayers, BlocksThroughTheReadWindowMatchTheReference) {
  useDiscImage(kImage);
  AdxtPlayers players;  // no mixer runs over these
  const uint32_t h = players.create();
  testing::internal::CaptureStderr();
  players.startFname(h, "cdrom0:\\SOUND\\STEREO.ADX;1");
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(players.state(h), 3);

  const std::vector<uint8_t> stereo = readHostFile(kStereoAdx);
  RefAdxStream ref;
  ASSERT_TRUE(refParse(stereo, ref));
  // Whole blocks only: 96000 samples make 3000 blocks of 36 bytes, an 18-byte frame for each
  // channel.
  const unsigned blocks = ref.total / 32;  // 108 KB: the read window moves on once
  const auto expected = refDecode(stereo, ref, 0, blocks);
  std::lock_guard<std::mutex> lock(players.mutex());
  AdxtSlot& slot = players.slotLocked(0);
  for (unsigned k = 0; k < blocks; ++k) {
    ASSERT_TRUE(players.decodeBlock(slot, k)) << k;
    for (unsigned j = 0; j < 32; ++j) {
      // The slot holds the two channels interleaved, while the reference keeps them in separate
      // arrays.
      ASSERT_EQ(slot.decoded[j * 2], expected[0][k * 32 + j]) << k;
      ASSERT_EQ(slot.decoded[j * 2 + 1], expected[1][k * 32 + j]) << k;
    }
  }
  // 3000 blocks take 108000 bytes, so the 65536-byte window has been replaced once and now starts
  // at its second position.
  EXPECT_EQ(slot.windowBase, 65536u);
  // Past the last byte of the stream nothing can be read.
  const unsigned beyond = unsigned((stereo.size() - ref.firstBlock) / 36 + 2000);
  EXPECT_FALSE(players.decodeBlock(slot, beyond));
}

TEST(AdxtPlayers, PredictionRestartsOnlyAtJumps) {
  MemoryDisc disc;
  AdxLayout l;
  l.totalSamples = 20 * 32;
  const std::vector<uint8_t> stream = buildAdx(l, randomAdxBlocks(21, 20, 1));
  const uint64_t at = disc.add(stream);
  AdxtPlayers players(disc.source());
  const uint32_t h = players.create();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(players.start(h, at, uint32_t(stream.size()), "memory"));
  testing::internal::GetCapturedStderr();

  const std::vector<int> continuous = referenceSamples(stream, 0, 20);
  const std::vector<int> fromFive = referenceSamples(stream, 5, 6);
  // Precondition of the test: block 5, samples 160 to 191, must decode differently with and
  // without history, or the checks below would prove nothing.
  ASSERT_NE(std::vector<int>(continuous.begin() + 160, continuous.begin() + 192), fromFive);

  std::lock_guard<std::mutex> lock(players.mutex());
  AdxtSlot& slot = players.slotLocked(0);
  for (unsigned k = 0; k <= 4; ++k) ASSERT_TRUE(players.decodeBlock(slot, k));
  ASSERT_TRUE(players.decodeBlock(slot, 5));  // right after 4: the history runs on
  for (unsigned j = 0; j < 32; ++j) EXPECT_EQ(slot.decoded[j], continuous[160 + j]) << j;
  // Moves the slot off block 5; asking for the block it already holds would not be a jump.
  ASSERT_TRUE(players.decodeBlock(slot, 9));
  ASSERT_TRUE(players.decodeBlock(slot, 5));  // a jump back: from zero
  for (unsigned j = 0; j < 32; ++j) EXPECT_EQ(slot.decoded[j], fromFive[j]) << j;
}

TEST(AdxtPlayers, RestartKeepsTheGain) {
  MemoryDisc disc;
  const std::vector<uint8_t> tone = readHostFile(kToneAdx);
  const uint64_t at = disc.add(tone);
  AdxtPlayers players(disc.source());
  const uint32_t h = players.create();
  testing::internal::CaptureStderr();
  players.start(h, at, uint32_t(tone.size()), "tone");
  // Gives a gain of 0.1, a value a reset to full volume could not produce.
  players.setVolume(h, -200);
  {
    std::lock_guard<std::mutex> lock(players.mutex());
    AdxtSlot& slot = players.slotLocked(0);
    // Leaves a decoded block in the slot, so that the -1 expected in cachedBlock after the restart
    // shows it was dropped. Position and phase are dirtied by hand for the same reason.
    ASSERT_TRUE(players.decodeBlock(slot, 30));
    slot.position = 1000;
    slot.phase = 0.5;
  }
  // Restarts without a stop. The braces above have released the mutex first, as one thread cannot
  // take a std::mutex twice.
  players.start(h, at, uint32_t(tone.size()), "tone");
  testing::internal::GetCapturedStderr();
  const AdxtSlot slot = players.slot(0);
  EXPECT_EQ(slot.state, 3);
  EXPECT_EQ(slot.position, 0u);
  EXPECT_EQ(slot.phase, 0.0);
  EXPECT_EQ(slot.cachedBlock, -1);
  EXPECT_NEAR(slot.gain, 0.1f, 1e-7f);
}

TEST(AdxtPlayers, ShortStreamReadsZerosPastItsEnd) {
  // A long stream fills the slot's window; the next stream ends inside its
  // first block, and the window must not hand the old stream's bytes on.
  MemoryDisc disc;
  AdxLayout longLayout;
  longLayout.totalSamples = 100 * 32;
  const std::vector<uint8_t> longer = buildAdx(longLayout, randomAdxBlocks(31, 100, 1));
  AdxLayout shortLayout;
  shortLayout.totalSamples = 32;
  std::vector<uint8_t> shorter = buildAdx(shortLayout, randomAdxBlocks(32, 1, 1));
  // An 18-byte frame is cut to its 2 scale bytes and 4 data bytes, leaving 24 of its 32 samples
  // without data. MemoryDisc puts a pattern after the stream, so reading beyond the given size
  // would show too.
  shorter.resize(shortLayout.firstBlockOffset + 6);  // the scale and eight samples
  const uint64_t longAt = disc.add(longer);
  const uint64_t shortAt = disc.add(shorter);

  AdxtPlayers players(disc.source());
  const uint32_t h = players.create();
  testing::internal::CaptureStderr();
  players.start(h, longAt, uint32_t(longer.size()), "long");
  {
    std::lock_guard<std::mutex> lock(players.mutex());
    // Decoding one block is enough to load the window; the long stream's 1800 bytes of blocks all
    // fit in it.
    ASSERT_TRUE(players.decodeBlock(players.slotLocked(0), 0));
  }
  players.start(h, shortAt, uint32_t(shorter.size()), "short");
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(players.state(h), 3);

  const std::vector<int> expected = referenceSamples(shorter, 0, 1);  // zeros past the end
  std::lock_guard<std::mutex> lock(players.mutex());
  AdxtSlot& slot = players.slotLocked(0);
  // A block that is only partly there still decodes, unlike one wholly past the end. Its missing
  // nibbles count as zero, though prediction may keep the samples themselves from being zero.
  ASSERT_TRUE(players.decodeBlock(slot, 0));
  for (unsigned j = 0; j < 32; ++j) EXPECT_EQ(slot.decoded[j], expected[j]) << j;
}

TEST(AdxtPlayers, FailedWindowReadIsNotTakenForData) {
  MemoryDisc disc;
  AdxLayout l;
  l.totalSamples = 5000 * 32;  // 90 KB: two windows
  const std::vector<uint8_t> stream = buildAdx(l, randomAdxBlocks(41, 5000, 1));
  const uint64_t at = disc.add(stream);
  bool failing = false;
  // Captures failing by reference, so the test can switch the fault on and off while the players
  // keep the same source.
  AdxtPlayers players([&](uint64_t offset, void* dst, uint64_t count) {
    if (!failing) return disc.read(offset, dst, count);
    std::memset(dst, 0x77, count / 2);  // part of a read landed before it failed
    return false;
  });
  const uint32_t h = players.create();
  testing::internal::CaptureStderr();
  players.start(h, at, uint32_t(stream.size()), "memory");
  testing::internal::GetCapturedStderr();

  // The failed jump cleared the history, so block 11 starts from zero.
  const std::vector<int> fromEleven = referenceSamples(stream, 11, 12);
  std::lock_guard<std::mutex> lock(players.mutex());
  AdxtSlot& slot = players.slotLocked(0);
  for (unsigned k = 0; k <= 10; ++k) ASSERT_TRUE(players.decodeBlock(slot, k));
  failing = true;
  // At 18 bytes a block, block 4000 starts 72000 bytes into the data, beyond the first 65536-byte
  // window, which forces a read.
  EXPECT_FALSE(players.decodeBlock(slot, 4000));  // in the second window
  // The failed read has overwritten part of the buffer with 0x77, so the old base must be
  // forgotten too; otherwise block 11 would be decoded from those bytes.
  EXPECT_EQ(slot.windowBase, AdxtSlot::kNoWindow);
  failing = false;
  ASSERT_TRUE(players.decodeBlock(slot, 11));  // back in the first window, read afresh
  for (unsigned j = 0; j < 32; ++j) ASSERT_EQ(slot.decoded[j], fromEleven[j]) << j;
}

TEST(AdxtPlayers, UnreadableStreamIsBad) {
  MemoryDisc disc;
  AdxtPlayers players(disc.source());
  const uint32_t h = players.create();
  testing::internal::CaptureStderr();
  // The disc holds no streams, so even the header read fails. The message and state must match
  // those of a header that is readable but bad.
  players.start(h, 50 * MemoryDisc::kSpacing, 4096, "nowhere");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[cri] bad ADX: nowhere\n");
  EXPECT_EQ(players.state(h), 6);
}
