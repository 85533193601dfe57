// The sound-effect driver: bank tables and the sequencer from byte strings,
// the envelope and the ADPCM blocks, voices and their stealing, the pitch of
// a note in the mixed output, and the driver's commands.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>

#include "adxf_file_system.h"
#include "adxt_stream_players.h"
#include "media_fixture.h"
#include "movie_sample_queue.h"
#include "native_audio_mixer.h"
#include "ps_adpcm_encoder.h"
#include "sound_bank_writer.h"
#include "sound_effect_driver.h"
#include "supported_game_profile.h"

using namespace media_test;

namespace {

// Offset in guest memory of the busy words, two bytes a port. The Driver fixture hands it to the
// driver in its layout, and busyWord reads the same place.
constexpr uint32_t kBusyWords = 0x76F780;
// Guest address where the tests put a command's argument block.
constexpr uint32_t kBlock = 0x8000;

std::vector<uint8_t> le32Bytes(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> out;
  for (uint32_t w : words) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
  }
  return out;
}

// A driver over files held in memory; a file left empty is "not found".
struct BankFiles {
  std::map<std::string, std::vector<uint8_t>> files;
  SoundEffectDriver::BankFileReader reader() {
    // The lambda captures this, so the BankFiles object must stay in place for as long as a driver
    // may call the reader. Each call looks the name up afresh, so a test can add or erase files
    // between two load commands.
    return [this](std::string_view name, std::vector<uint8_t>& out) {
      auto it = files.find(std::string(name));
      if (it == files.end()) return false;
      out = it->second;
      return true;
    };
  }
  void use(const TestBankFiles& bank) {
    files["basic.hd"] = bank.header;
    files["basic.bd"] = bank.body;
    files["SE.sq"] = bank.sequence;
  }
};

// Holds a driver over a bank in memory and the harness's guest memory. The constructor does not
// load the bank: a test must call load() before a play can have an effect.
struct Driver : HandlerHarness {
  explicit Driver(const TestBankFiles& bank = toneTestBank()) {
    files.use(bank);
    driver =
        std::make_unique<SoundEffectDriver>(SoundEffectGuestLayout{kBusyWords, 0x100008, 0x464FFF}, files.reader());
  }
  // Runs a command and returns what it printed.
  std::string command(uint32_t word, const std::vector<uint8_t>& block = {}, uint32_t* busy = nullptr) {
    // Overwrites just the bytes given; the rest of the block keeps what an earlier command left
    // there. A test whose command reads 16 bytes therefore passes all 16.
    std::copy(block.begin(), block.end(), rdram() + kBlock);
    // GoogleTest allows one stderr capture at a time, so a test must not call this while a capture
    // of its own is open.
    testing::internal::CaptureStderr();
    const uint32_t v = driver->command(rdram(), word, kBlock);
    if (busy) *busy = v;
    return testing::internal::GetCapturedStderr();
  }
  std::string load() { return command(0x0C0); }
  std::string play(uint32_t port, uint32_t id) {
    // The second word, 7, is an argument that the driver repeats in its log line as "arg 7".
    return command(SoundEffectDriver::kCommandPlay | port, le32Bytes({id, 7}));
  }
  void mixFrames(uint32_t frames) {
    // Two floats a frame, for stereo. The mix is thrown away: the call serves to move the
    // sequencer and voices on, 48 frames for each millisecond.
    std::vector<float> mix(2 * size_t(frames), 0.0f);
    driver->mix(mix.data(), int(frames));
  }
  uint16_t busyWord(uint32_t port) {
    const uint8_t* p = rdram() + kBusyWords + 2 * port;
    return uint16_t(p[0] | p[1] << 8);
  }

  // Declared before the driver, and so destroyed after it, because the driver's reader points into
  // this object.
  BankFiles files;
  std::unique_ptr<SoundEffectDriver> driver;
};

// --- bank tables --------------------------------------------------------------

TEST(SoundBank, ChunkWalkFindsNamesStoredReversed) {
  // A 16-byte body makes this chunk 32 bytes long, so the second chunk is found only if the walk
  // follows the stored size instead of assuming a bare head.
  const std::vector<uint8_t> vers = bankPlainChunk("Vers", 16);
  const std::vector<uint8_t> vagi = bankChunk("Vagi", {std::vector<uint8_t>(8, 0)});
  std::vector<uint8_t> file = vers;
  file.insert(file.end(), vagi.begin(), vagi.end());
  EXPECT_EQ(file[vers.size() + 4], 'i');  // "Vagi" is stored as i, g, a, V
  EXPECT_EQ(findSoundBankChunk(file, "Vagi"), vers.size());
  // An offset of 0 stands for "not found", which is why a real table cannot sit at the very start
  // of the file.
  EXPECT_EQ(findSoundBankChunk(file, "Smpl"), 0u);

  struct Case {
    const char* what;
    std::vector<uint8_t> file;
  };
  std::vector<uint8_t> zeroSize = file;
  // With a size of 0 the next chunk would be the same one again, so a walk that did not stop here
  // would never end.
  zeroSize[8] = zeroSize[9] = zeroSize[10] = zeroSize[11] = 0;  // the first chunk's size
  std::vector<uint8_t> notIecs = file;
  notIecs[vers.size()] = 'X';
  std::vector<uint8_t> cut = file;
  // A chunk head takes 16 bytes; this leaves 15, one too few, although the name itself is still
  // complete.
  cut.resize(vers.size() + 15);  // the second chunk's head does not fit
  const Case cases[] = {
      {"a chunk size of 0 stops the walk", zeroSize},
      {"a chunk that is not IECS stops the walk", notIecs},
      {"a chunk head past the file's end is not read", cut},
      {"a file of 15 bytes is not walked", std::vector<uint8_t>(file.begin(), file.begin() + 15)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(findSoundBankChunk(c.file, "Vagi"), 0u);
  }
}

// Entry 0 starts 28 bytes into its chunk, after the 16-byte head and three 4-byte offsets. The
// file is 16 + 28 + 8 + 1 = 53 bytes long and entry 0 lies at 44, so exactly 9 bytes can be read
// from it, as the second case asks.
TEST(SoundBank, EntriesStayInsideTheirFile) {
  // Table of three: entry 0 present, entry 1 empty, entry 2 pointing past the
  // file's end.
  std::vector<uint8_t> file = bankPlainChunk("Vers", 0);
  const size_t chunk = file.size();
  std::vector<uint8_t> table =
      bankChunk("Vagi", {std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}, std::nullopt, std::vector<uint8_t>{9}});
  // Offset 16 + 4 * 2 = 24 is the table slot of entry 2. It is changed from a valid offset to
  // 0xFFF0, far beyond the file.
  table[16 + 8] = 0xF0, table[16 + 9] = 0xFF, table[16 + 10] = 0, table[16 + 11] = 0;
  file.insert(file.end(), table.begin(), table.end());
  struct Case {
    uint32_t index;
    uint32_t need;
    bool found;
    const char* what;
  };
  const Case cases[] = {
      {0, 8, true, "an entry whose fields fit"},
      {0, 9, true, "9 bytes from entry 0 still lie inside the file (entry 2 follows)"},
      {1, 1, false, "an offset of 0xFFFFFFFF is no entry"},
      {2, 1, false, "an entry not below the file's size is no entry"},
      {3, 1, false, "an index above the highest is no entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto at = soundBankEntry(file, uint32_t(chunk), c.index, c.need);
    EXPECT_EQ(at.has_value(), c.found);
    if (c.found) {
      // The result counts from the start of the file, not of the chunk.
      EXPECT_EQ(*at, chunk + 16 + 12);
    }
  }
  // The needed length counts from the entry: 53 bytes from offset 44 run past the end, although
  // the file is 53 bytes long.
  EXPECT_FALSE(soundBankEntry(file, uint32_t(chunk), 0, uint32_t(file.size())));
}

// Writes a bank whose fields differ from the defaults and reads it back, so a field stored or read
// at the wrong offset shows up as a wrong value. Gaps in the Smpl, Midi and Song tables check that
// the entries after them keep their indices.
TEST(SoundBank, TypedEntriesAndSequenceBlocks) {
  BankHeaderLayout layout;
  layout.vagi = {BankVagi{0x40, 22050}};
  layout.smpl = {std::nullopt, BankSmpl{0, 64, -12, 30, 100, 0x80FF, 0x5FC5}};
  // The sample count is 0 here, for the check below that it reads back as 1.
  layout.sset = {BankSset{10, 90, 0, 1}};
  layout.prog = {BankProg{99, 20, {BankSplit{0, 36, 48, 77, 50}, BankSplit{0, 60, 72, 127, 64}}}};
  const std::vector<uint8_t> third = sequenceBlock({0x00, 0xFF, 0x2F, 0x00}, 0);
  SoundBank bank;
  // The body is empty and the load still succeeds, so loading does not check that sample data is
  // there.
  ASSERT_TRUE(bank.load({writeBankHeader(layout),
                         {},
                         writeSequenceFile({sequenceBlock({0x00}, 96), std::nullopt, third},
                                           std::vector<std::optional<uint8_t>>{2, std::nullopt})}));

  EXPECT_EQ(bank.vagi(0)->bodyOffset, 0x40u);
  EXPECT_EQ(bank.vagi(0)->sampleRate, 22050u);
  EXPECT_FALSE(bank.smpl(0));
  const SmplEntry s = *bank.smpl(1);
  EXPECT_EQ(s.rootKey, 64);
  EXPECT_EQ(s.fineTune, -12);
  EXPECT_EQ(s.pan, 30);
  EXPECT_EQ(s.volume, 100);
  EXPECT_EQ(s.adsr1, 0x80FF);
  EXPECT_EQ(s.adsr2, 0x5FC5);
  EXPECT_EQ(bank.sset(0)->smplCount, 1) << "a count of 0 counts as 1";
  EXPECT_EQ(bank.sset(0)->firstSmpl, 1);
  const ProgEntry p = *bank.prog(0);
  // The file stores 1, the highest split index, which reads back as two splits.
  EXPECT_EQ(p.splitCount, 2u);
  EXPECT_EQ(p.volume, 99);
  EXPECT_EQ(bank.split(p, 0)->highKey, 48);
  EXPECT_EQ(bank.split(p, 0)->volume, 77);
  EXPECT_EQ(bank.split(p, 1)->lowKey, 60);
  EXPECT_FALSE(bank.split(p, 2));

  EXPECT_EQ(bank.songMidiIndex(0), 2u);
  EXPECT_FALSE(bank.songMidiIndex(1));
  EXPECT_EQ(bank.midiBlock(0)->division, 96u);
  // Block 0 is 8 head bytes and one event byte. Block 1 has no offset to mark where block 0 stops,
  // so the size also takes in the 12 bytes of block 2: 21 in all.
  EXPECT_EQ(bank.midiBlock(0)->size, 9u + third.size()) << "no next entry: block 0 runs to the chunk's end";
  EXPECT_FALSE(bank.midiBlock(1));
  EXPECT_EQ(bank.midiBlock(2)->division, 480u) << "a division of 0 means 480";
  EXPECT_EQ(bank.midiBlock(2)->size, third.size()) << "the last block runs to the chunk's end";
}

// The bank counts as loaded without a Song table, whose chunk offset then stays 0, but not without
// a Midi table.
TEST(SoundBank, ReadyNeedsEveryTableButSong) {
  const TestBankFiles good = toneTestBank();
  SoundBank bank;
  EXPECT_FALSE(bank.load({good.header, good.body, {}})) << "no Midi chunk";
  EXPECT_TRUE(bank.load({good.header, good.body, good.sequence}));
  EXPECT_EQ(bank.chunks().song, 0u);
  // A table as the very first chunk reads as not found.
  SoundBank first;
  const std::vector<uint8_t> vagiFirst = bankChunk("Vagi", {std::vector<uint8_t>(8, 0)});
  EXPECT_FALSE(first.load({vagiFirst, {}, good.sequence}));
}

// --- the sequencer ------------------------------------------------------------

struct Recorder : SequencerVoices {
  // Grows by one entry a call, so comparing the text checks the order of the events as well as
  // their values.
  std::string log;
  void noteOn(uint32_t port, uint32_t channel, uint32_t key, uint32_t velocity) override {
    log += "on " + std::to_string(port) + "/" + std::to_string(channel) + " " + std::to_string(key) + " " +
           std::to_string(velocity) + "; ";
  }
  void releaseKey(uint32_t port, uint32_t channel, uint32_t key) override {
    log += "off " + std::to_string(port) + "/" + std::to_string(channel) + " " + std::to_string(key) + "; ";
  }
};

// Plays a block's events from its first delta time to the end, at most
// `limit` events; each delta read is logged as "+N", an event followed at
// once as "!".
std::string runSequence(const std::vector<uint8_t>& events, SoundEffectPort& port, int limit = 100) {
  Recorder r;
  // Only the read position is reset. Running status, loop and channel state stay in the caller's
  // port, which tests inspect afterwards.
  port.position = 0;
  r.log += "+" + std::to_string(readSequenceVarLen(port, events)) + " ";
  for (int i = 0; i < limit; ++i) {
    // The port number 3 is arbitrary; it shows up in the log as the "3/" before the channel.
    if (!sequencerEvent(port, 3, events, r)) return r.log + "end";
    // When the flag is set the next event follows directly. Reading a delta time here would take
    // that event's first byte as time.
    if (port.noDelta) {
      r.log += "! ";
    } else {
      r.log += "+" + std::to_string(readSequenceVarLen(port, events)) + " ";
    }
  }
  // Reached when the sequence did not end by itself, which keeps an endless loop from hanging the
  // test.
  return r.log + "limit";
}

TEST(SoundEffectSequencer, EventsFromByteStrings) {
  struct Case {
    const char* what;
    std::vector<uint8_t> events;
    std::string log;
  };
  // Delta times carry seven bits a byte, high part first: 81 00 is 1 * 128 + 0 = 128, and FF 7F is
  // 127 * 128 + 127 = 16383. A delta read at the end of the block gives 0, hence the "+0 end" of
  // cases without an end-of-track event. In the loop case the section sounds three times, once
  // normally and twice for the data entry of 2, and each jump lands on the section's first delta
  // time.
  const Case cases[] = {
      {"running status: 3E 64 is another note on of the same channel",
       {0x00, 0x92, 0x3C, 0x64, 0x10, 0x3E, 0x64, 0x00, 0xFF, 0x2F, 0x00},
       "+0 on 3/2 60 100; +16 on 3/2 62 100; +0 end"},
      {"a last data byte with its high bit: velocity 0x64, next event without delta",
       {0x00, 0x90, 0x3C, 0xE4, 0x80, 0x3C, 0x00, 0x05, 0xFF, 0x2F, 0x00},
       "+0 on 3/0 60 100; ! off 3/0 60; +5 end"},
      {"a note on with velocity 0 releases the key", {0x00, 0x90, 0x3C, 0x00}, "+0 off 3/0 60; +0 end"},
      {"delta times of several bytes",
       {0x81, 0x00, 0x90, 0x3C, 0x40, 0xFF, 0x7F, 0xFF, 0x2F, 0x00},
       "+128 on 3/0 60 64; +16383 end"},
      {"meta events other than end of track go on",
       {0x00, 0xFF, 0x01, 0x02, 'h', 'i', 0x00, 0x90, 0x3C, 0x40},
       "+0 +0 on 3/0 60 64; +0 end"},
      {"an event cut short by the block's end ends the port", {0x00, 0x90, 0x3C}, "+0 end"},
      {"a meta event cut short ends the port", {0x00, 0xFF, 0x51, 0x03, 0x07}, "+0 end"},
      {"ignored statuses still take their data bytes",
       {0x00, 0xA0, 0x3C, 0x10, 0x00, 0xD0, 0x10, 0x00, 0x90, 0x3C, 0x40},
       "+0 +0 +0 on 3/0 60 64; +0 end"},
      {"loop section repeated twice more (controller 99 = 1, data entry 2)",
       {0x00, 0xB0, 0x63, 0x00, 0x00, 0xB0, 0x06, 0x00,  // mark
        0x00, 0x90, 0x3C, 0x40,                          // the section
        0x00, 0xB0, 0x63, 0x01, 0x00, 0xB0, 0x06, 0x02,  // repeat twice
        0x00, 0xFF, 0x2F, 0x00},
       "+0 +0 +0 on 3/0 60 64; +0 +0 +0 on 3/0 60 64; +0 +0 +0 on 3/0 60 64; +0 +0 +0 end"},
      {"a repeat without a mark does nothing",
       {0x00, 0xB0, 0x63, 0x01, 0x00, 0xB0, 0x06, 0x02, 0x00, 0x90, 0x3C, 0x40},
       "+0 +0 +0 on 3/0 60 64; +0 end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh port for each case, so that running status and loop marks do not carry over.
    SoundEffectPort port;
    EXPECT_EQ(runSequence(c.events, port), c.log);
  }
}

TEST(SoundEffectSequencer, LoopWithZeroRepeatsUntilStopped) {
  const std::vector<uint8_t> events = {0x00, 0xB0, 0x63, 0x00, 0x00, 0xB0, 0x06, 0x00, 0x00, 0x90, 0x3C, 0x40,
                                       0x00, 0xB0, 0x63, 0x01, 0x00, 0xB0, 0x06, 0x00, 0x00, 0xFF, 0x2F, 0x00};
  SoundEffectPort port;
  // The first two events set the mark and each pass then takes three, so 400 events make about 132
  // passes.
  const std::string log = runSequence(events, port, 400);
  EXPECT_TRUE(log.ends_with("limit"));
  // A counter that starts at 0x7FFFFFFF and loses one a pass is still within 200 of it after those
  // passes. "Endless" is thus a very large count.
  EXPECT_GT(port.loopCounter, 0x7FFFFFFF - 200);
}

// The sequencer's state is checked in two parts: what controller, program, bend and tempo events
// leave in the port, and how the tick countdown turns frames into due events.
TEST(SoundEffectSequencer, ChannelStateTempoAndTicks) {
  const std::vector<uint8_t> events = {0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,  // tempo 1000000
                                       0x00, 0xB5, 0x07, 0x50, 0x00, 0xB5, 0x0A, 0x20,
                                       0x00, 0xB5, 0x0B, 0x30, 0x00, 0xC5, 0x09,   // program 9, one data byte
                                       0x00, 0xE5, 0x00, 0x60,                     // bend 0x60 x 128 - 8192
                                       0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};  // tempo 500000
  SoundEffectPort port;
  runSequence(events, port);
  const SoundEffectChannel& ch = port.channels[5];
  EXPECT_EQ(ch.volume, 0x50);
  EXPECT_EQ(ch.pan, 0x20);
  EXPECT_EQ(ch.expression, 0x30);
  EXPECT_EQ(ch.program, 9);
  EXPECT_EQ(ch.pitchBend, 4096);
  // Two tempo events were played, so this also shows that the later one replaces the earlier.
  EXPECT_EQ(port.tempo, 500000.0);

  // At division 480 and tempo 500000, 1 ms (48 frames) is 0.96 ticks.
  const std::vector<uint8_t> wait = {0x90, 0x3C, 0x40};
  SoundEffectPort timed;
  timed.active = true;
  timed.tickCountdown = 10.0;
  Recorder r;
  advanceSequencer(timed, 0, wait, 48, r);
  EXPECT_NEAR(timed.tickCountdown, 10.0 - 0.96, 1e-12);
  EXPECT_TRUE(r.log.empty());
  // Half a tick is less than the 0.96 that passes in 48 frames, so the event falls due within this
  // call. The delta after it reads as 0, and the next event finds no bytes, which makes the port
  // inactive.
  timed.tickCountdown = 0.5;
  advanceSequencer(timed, 0, wait, 48, r);  // falls due: the note on, then the block ends
  EXPECT_EQ(r.log, "on 0/0 60 64; ");
  EXPECT_FALSE(timed.active);
}

// --- voices ---------------------------------------------------------------------

TEST(SoundEffectVoice, EnvelopeLevelsAtGivenFrames) {
  struct Case {
    const char* what;
    uint16_t adsr1, adsr2;
    int32_t state, level;
    int frames;
    int32_t wantLevel, wantState;
  };
  // Traced by the step rules: at attack rate 0 the level goes 14336, 28672, then 43008, which is
  // limited to 32767 and starts the decay. The exponential decay takes a quarter of the level each
  // frame: 32767, 24575, 18431, 13823. The sustain level is 16384, so the third step is the first
  // to fall below it and change the state. The linear release goes to 16383 and then below 0,
  // which is held at 0 and turns the voice off.
  const Case cases[] = {
      {"linear attack rate 0: +14336 a frame, then decay", 0x000F, 0x1FC0, kEnvelopeAttack, 0, 2, 28672,
       kEnvelopeAttack},
      {"...and full level after three frames", 0x000F, 0x1FC0, kEnvelopeAttack, 0, 3, 32767, kEnvelopeDecay},
      {"linear attack rate 48: +7 every second frame", 0x300F, 0x1FC0, kEnvelopeAttack, 0, 4, 14, kEnvelopeAttack},
      {"exponential attack above 0x6000 steps four times as seldom", 0xB00F, 0x1FC0, kEnvelopeAttack, 0x6001, 8,
       0x6001 + 7, kEnvelopeAttack},
      {"exponential decay rate 4 to sustain level 16384", 0x0017, 0x1FC0, kEnvelopeDecay, 32767, 3, 13823,
       kEnvelopeSustain},
      {"sustain rate 0x7F holds the level", 0x0017, 0x1FC0, kEnvelopeSustain, 20000, 1000, 20000, kEnvelopeSustain},
      {"linear sustain decrease rate 0", 0x0017, 0x4000, kEnvelopeSustain, 20000, 1, 20000 - 16384, kEnvelopeSustain},
      {"linear sustain increase rate 0", 0x0017, 0x0000, kEnvelopeSustain, 20000, 1, 32767, kEnvelopeSustain},
      {"linear release rate 0: silent after two frames", 0x0017, 0x1FC0, kEnvelopeRelease, 32767, 2, 0, kEnvelopeOff},
      {"exponential release: a fraction of the level", 0x0017, 0x1FE1, kEnvelopeRelease, 32767, 1, 32767 - 8192,
       kEnvelopeRelease},
      {"off stays off", 0x0017, 0x1FC0, kEnvelopeOff, 1234, 5, 1234, kEnvelopeOff},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SoundEffectVoice v;
    v.adsr1 = c.adsr1;
    v.adsr2 = c.adsr2;
    v.envelopeState = c.state;
    v.envelopeLevel = c.level;
    // One step belongs to one output frame, so the frame counts in the table are call counts.
    for (int i = 0; i < c.frames; ++i) stepVoiceEnvelope(v);
    EXPECT_EQ(v.envelopeLevel, c.wantLevel);
    EXPECT_EQ(v.envelopeState, c.wantState);
  }
}

TEST(SoundEffectVoice, AdpcmBlocksFromTheDocumentedRules) {
  struct Case {
    const char* what;
    uint8_t head;
    uint8_t nibbles;  // both nibbles of every byte
    int32_t s1, s2;
    int16_t first, second;
  };
  // In the head byte the high nibble is the filter and the low one the shift. Nibble 7 at shift 0
  // gives 7 * 4096 = 28672. For filter 1 the first sample is (60 * 640 + 32) >> 6 = 600, which
  // becomes the history of the second: (60 * 600 + 32) >> 6 = 563. In the filter 2 case the second
  // sum is 115 * 18 - 52 * 100 + 32 = -3098; shifted right it rounds down to -49, and the nibble 1
  // makes it -48.
  const Case cases[] = {
      {"shift 0, filter 0: the nibble in the top four bits", 0x00, 0x87, 0, 0, 28672, -32768},
      {"shift 12: the nibble itself", 0x0C, 0x87, 0, 0, 7, -8},
      {"a shift above 12 counts as 12", 0x0F, 0x87, 0, 0, 7, -8},
      {"filter 1: + (60 s1 + 32) >> 6", 0x1C, 0x00, 640, 0, 600, 563},
      {"filter 2 with a negative second history", 0x2C, 0x11, 100, 200, 18, -48},
      {"a filter above 4 counts as 4", 0x7C, 0x00, 64, 0, 122, 173},
      {"the sum is clamped", 0x10, 0x77, 32767, 0, 32767, 32767},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> body(16, c.nibbles);
    body[0] = c.head;
    body[1] = 0;
    SoundEffectVoice v;
    v.s1 = c.s1;
    v.s2 = c.s2;
    ASSERT_TRUE(decodeSpuAdpcmBlock(v, body));
    EXPECT_EQ(v.block[0], c.first);
    EXPECT_EQ(v.block[1], c.second);
    // One decode moves the read position by a whole block and rewinds the sample index, ready to
    // play the 28 new samples.
    EXPECT_EQ(v.readPosition, 16u);
    EXPECT_EQ(v.nextSample, 0u);
  }
  // Flags, and a block that does not fit.
  std::vector<uint8_t> body(48, 0);
  body[16 + 1] = 0x04;
  body[32 + 1] = 0x03;
  SoundEffectVoice v;
  // Starts at the second block, so that the loop position must be taken from that block's own
  // start and cannot pass by being 0.
  v.readPosition = 16;
  ASSERT_TRUE(decodeSpuAdpcmBlock(v, body));
  EXPECT_EQ(v.loopPosition, 16u);
  ASSERT_TRUE(decodeSpuAdpcmBlock(v, body));
  EXPECT_TRUE(v.loopEnd && v.loopRepeat);
  // The position is now 48, the end of the body. The failed call must leave it there.
  EXPECT_FALSE(decodeSpuAdpcmBlock(v, body));
  EXPECT_EQ(v.readPosition, 48u);
}

TEST(SoundEffectVoice, PitchStepAndPan) {
  EXPECT_DOUBLE_EQ(voicePitchStep(60, 60, 0, 48000), 1.0);
  EXPECT_DOUBLE_EQ(voicePitchStep(72, 60, 0, 48000), 2.0);
  // Two factors multiply: an octave below the root halves the step, and a 24000 Hz sample in the
  // 48000 Hz output halves it again.
  EXPECT_DOUBLE_EQ(voicePitchStep(48, 60, 0, 24000), 0.25);
  EXPECT_NEAR(voicePitchStep(60, 60, 64, 48000), std::exp2(0.5 / 12.0), 1e-12) << "fine tune +64: a quarter tone";
  float left = 0, right = 0;
  voicePanFactors(64, 64, 64, left, right);  // centre: 64
  EXPECT_FLOAT_EQ(right, 1.0f);
  // The middle of the range 0 to 127 is 63.5, so 64 lies just right of it: the right side is at
  // full level and the left a little under.
  EXPECT_FLOAT_EQ(left, 63 / 63.5f);
  voicePanFactors(0, 0, 0, left, right);  // limited to 0
  EXPECT_FLOAT_EQ(left, 1.0f);
  EXPECT_FLOAT_EQ(right, 0.0f);
}

// --- the driver -------------------------------------------------------------------

TEST(SoundEffectDriver, CommandsBeforeAndAfterLoading) {
  // Walks one driver through its loading states in order: no banks, a missing file, files that do
  // not parse, then a good bank. Each step relies on the state the one before left behind.
  Driver d;
  // Starts at 1 so that the 0 expected below must come from the command.
  uint32_t busy = 1;
  EXPECT_EQ(d.command(SoundEffectDriver::kCommandPlay | 0, le32Bytes({0, 0}), &busy), "")
      << "a play before any load command is ignored silently";
  EXPECT_EQ(busy, 0u);
  EXPECT_FALSE(d.driver->port(0).active);

  d.files.files.erase("basic.bd");
  EXPECT_EQ(d.load(), "[sk] bank files not found\n");
  EXPECT_FALSE(d.driver->banksReady());
  // All three files exist again, but the sequence file has a single byte and holds no chunk. This
  // failure must be told apart from a missing file, and must not stop a later load.
  d.files.files["basic.bd"] = {1, 2, 3};
  d.files.files["SE.sq"] = {0};
  EXPECT_EQ(d.load(), "[sk] native sound effects: hd " + std::to_string(d.files.files["basic.hd"].size()) +
                          " bd 3 sq 1 bytes (bad format)\n");
  EXPECT_FALSE(d.driver->banksReady());

  d.files.use(toneTestBank());
  // Command 0x240 loads the banks just as 0x0C0 does.
  EXPECT_NE(d.command(0x240).find("[sk] native sound effects: hd"), std::string::npos);
  EXPECT_TRUE(d.driver->banksReady());
  EXPECT_EQ(d.load(), "") << "later load commands do nothing";

  EXPECT_EQ(d.play(9, 0), "") << "port 9";
  EXPECT_EQ(d.command(SoundEffectDriver::kCommandStop | 9), "");
  EXPECT_EQ(d.command(0x345), "[sk] unknown command 0x345\n");
  EXPECT_EQ(d.play(2, 0), "[sk] play se 0 on port 2 (arg 7, port volume 1.00)\n");
  EXPECT_TRUE(d.driver->port(2).active);
}

TEST(SoundEffectDriver, VolumesAndBusyWords) {
  Driver d;
  d.load();
  d.play(0, 0);
  d.play(1, 1);
  // Ten milliseconds: both notes have started, and the one of effect 1, which lasts 50 ms, is not
  // yet released.
  d.mixFrames(480);  // both notes sounding
  uint32_t busy = 0;
  // Eight 16-bit little-endian volumes: FF 03 is 1023, full level, D0 07 is 2000, which is limited
  // to 1.0, and FF 01 is 511.
  const std::string said = d.command(SoundEffectDriver::kCommandPortVolumes,
                                     {0xFF, 0x03, 0xD0, 0x07, 0xFF, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &busy);
  EXPECT_EQ(said, "[sk] port volumes raw 1023 2000 511 0 0 0 0 0\n");
  // Port 0 is in the low half and port 1 in the high half; each reads 3 while its effect sounds.
  EXPECT_EQ(busy, 0x00030003u) << "v0: the busy words of ports 0 and 1";
  EXPECT_EQ(d.busyWord(2), 0);
  EXPECT_FLOAT_EQ(d.driver->port(0).volume, 1.0f);
  EXPECT_FLOAT_EQ(d.driver->port(1).volume, 1.0f);
  EXPECT_FLOAT_EQ(d.driver->port(2).volume, 511.0f / 1023.0f);

  d.command(SoundEffectDriver::kCommandMasterVolume, le32Bytes({16383}));
  EXPECT_FLOAT_EQ(d.driver->masterVolume(), 1.0f);
  d.command(SoundEffectDriver::kCommandMasterVolume, le32Bytes({8191}));
  EXPECT_FLOAT_EQ(d.driver->masterVolume(), 8191.0f / 16383.0f);

  // Port 1's note is released after 50 ms and fades within two frames; the
  // port is idle after its end of track.
  d.mixFrames(48000 / 10);
  EXPECT_EQ(d.command(SoundEffectDriver::kCommandPortVolumes, std::vector<uint8_t>(16, 0), &busy), "")
      << "zero volumes for ports 0 and 1 are not logged";
  // Port 1's half has gone to 0, while the held note keeps port 0 at 3.
  EXPECT_EQ(busy, 0x00000003u);

  // A block closer than 16 bytes to the end of RDRAM is not read; v0 is
  // still the busy words.
  const float before = d.driver->masterVolume();
  // RDRAM ends at 0x2000000, 8 bytes after this address.
  EXPECT_EQ(d.driver->command(d.rdram(), SoundEffectDriver::kCommandMasterVolume, 0x1FFFFF8), 0x00000003u);
  // Taken modulo 32 MiB this is 0x1FFFFF1, 15 bytes before the end and so one byte short.
  EXPECT_EQ(d.driver->command(d.rdram(), SoundEffectDriver::kCommandPortVolumes, 0x3FFFFF1), 0x00000003u);
  EXPECT_EQ(d.driver->masterVolume(), before);
  // The 0 comes from the zero volumes sent earlier; the rejected command has not changed it.
  EXPECT_EQ(d.driver->port(0).volume, 0.0f);
}

// A second play on a busy port must not cut the old note off. The old voice goes into its release
// and the new note takes another voice, so for a moment both exist.
TEST(SoundEffectDriver, ReplayReleasesTheOldVoicesAndRestarts) {
  Driver d;
  d.load();
  d.play(0, 0);
  d.mixFrames(480);
  ASSERT_TRUE(d.driver->voice(0).used);
  EXPECT_EQ(d.driver->voice(0).envelopeState, kEnvelopeSustain);
  d.play(0, 0);
  EXPECT_EQ(d.driver->voice(0).envelopeState, kEnvelopeRelease) << "the old voice fades with its release rate";
  EXPECT_TRUE(d.driver->port(0).active);
  d.mixFrames(48);
  EXPECT_FALSE(d.driver->voice(0).used) << "release rate 0 ends it within two frames";
  // The new note got slot 1 because slot 0 was still fading when the sequence restarted.
  EXPECT_TRUE(d.driver->voice(1).used) << "the sequence started again from its first delta time";
  EXPECT_EQ(d.driver->voice(1).key, 60u);

  // Stop ends the sequence at once but only releases the voice, which fades as it does on a
  // replay.
  d.command(SoundEffectDriver::kCommandStop | 0);
  EXPECT_FALSE(d.driver->port(0).active);
  EXPECT_EQ(d.driver->voice(1).envelopeState, kEnvelopeRelease);
}

// There are 48 voices, in slots 0 to 47. The test fills them all and then asks for one more, with
// the start times chosen so that exactly one voice is clearly the quietest.
TEST(SoundEffectDriver, FortyNinthNoteTakesTheQuietestVoice) {
  // 47 notes at once, one more 100 ms later, and the 49th 50 ms after that:
  // with a slow linear attack the 48th voice is the quietest.
  TestBankFiles bank = toneTestBank();
  BankHeaderLayout layout;
  layout.vagi = {BankVagi{0, 28000}};
  BankSmpl slow;
  // The default attack is over within a few frames and would leave all voices equally loud. With
  // this slow one the level still rises throughout, so a later start means a lower level.
  slow.adsr1 = 0x500F;
  layout.smpl = {slow};
  layout.sset = {BankSset{}};
  layout.prog = {BankProg{127, 64, {BankSplit{}}}};
  bank.header = writeBankHeader(layout);
  std::vector<uint8_t> events;
  for (uint8_t key = 30; key < 30 + 47; ++key) events.insert(events.end(), {0x00, 0x90, key, 100});
  // 0x60 is 96 ticks and 0x30 is 48; at 480 ticks to half a second these are 100 ms and 50 ms.
  events.insert(events.end(), {0x60, 0x90, 100, 100, 0x30, 0x90, 110, 100});
  bank.sequence = writeSequenceFile({sequenceBlock(events)});
  Driver d(bank);
  d.load();
  d.play(0, 0);
  // 101 ms, just enough for the 48th note to have started, but not the 49th.
  d.mixFrames(48000 / 10 + 48);
  ASSERT_TRUE(d.driver->voice(47).used);
  EXPECT_EQ(d.driver->voice(47).key, 100u);
  // The clock now stands at 151 ms, one past the start of the 49th note.
  d.mixFrames(48000 / 20);
  EXPECT_EQ(d.driver->voice(47).key, 110u) << "the quietest voice was taken over";
  // The other voices keep their keys, so just the one slot was taken over.
  for (uint32_t i = 0; i < 47; ++i) EXPECT_EQ(d.driver->voice(i).key, 30 + i);
}

TEST(SoundEffectDriver, LoopFlagsOfTheSample) {
  // Three blocks: the second marks the loop start, the third ends the
  // sample, with or without a repeat.
  for (const bool repeat : {true, false}) {
    SCOPED_TRACE(repeat ? "loop end with repeat" : "loop end alone");
    TestBankFiles bank = toneTestBank();
    bank.body = encodePsAdpcmBlocks(sineSamples(1000.0, 48000, 84, 8000.0));
    // Flag bytes are set by hand here, since loopedAdpcm would put the loop start on the first
    // block instead of the second.
    bank.body[1] = 0;
    bank.body[16 + 1] = 0x04;
    bank.body[32 + 1] = repeat ? 0x03 : 0x01;
    BankHeaderLayout layout;
    layout.vagi = {BankVagi{0, 48000}};
    layout.smpl = {BankSmpl{}};
    layout.sset = {BankSset{}};
    layout.prog = {BankProg{127, 64, {BankSplit{}}}};
    bank.header = writeBankHeader(layout);
    Driver d(bank);
    d.load();
    d.play(0, 0);
    // One sample a frame from the first frame on: the last block's end
    // passes at frame 83, and again at frame 139 when it repeats.
    d.mixFrames(96);
    if (!repeat) {
      EXPECT_FALSE(d.driver->voice(0).used) << "the voice ends at once, in sustain, without a release";
      continue;
    }
    // Now at 144 frames. The looped part is two blocks, 56 samples, so its second end passes at 83
    // + 56 = 139 and the third pass has begun.
    d.mixFrames(48);
    ASSERT_TRUE(d.driver->voice(0).used);
    EXPECT_EQ(d.driver->voice(0).loopPosition, 16u);
    // The position points behind the decoded block: 32 means the block at 16 is playing.
    EXPECT_EQ(d.driver->voice(0).readPosition, 32u) << "playing the block with the loop-start flag again";
    d.mixFrames(4800);
    EXPECT_TRUE(d.driver->voice(0).used);
  }
}

TEST(SoundEffectDriver, AFastVoiceStopsAtTheEndOfItsSample) {
  // 2.5 samples a frame (an octave up at 60 kHz): the frame that takes the
  // end block's last sample would take one more; the block after the end
  // block (the next sample's data) is never read.
  TestBankFiles bank = toneTestBank();
  bank.body = encodePsAdpcmBlocks(sineSamples(1000.0, 48000, 28 * 4, 8000.0));
  bank.body[1] = 0;
  bank.body[16 + 1] = 0;
  bank.body[32 + 1] = 0x01;
  bank.body[48 + 1] = 0;
  BankHeaderLayout layout;
  // 60000 / 48000 is 1.25 samples a frame at the root key, and key 72 doubles that to 2.5.
  layout.vagi = {BankVagi{0, 60000}};
  layout.smpl = {BankSmpl{}};
  layout.sset = {BankSset{}};
  layout.prog = {BankProg{127, 64, {BankSplit{}}}};
  bank.header = writeBankHeader(layout);
  // Replaces the bank's own sequences, because effect 0 there plays the root key, 60.
  bank.sequence = writeSequenceFile({sequenceBlock({0x00, 0x90, 72, 100})});
  Driver d(bank);
  d.load();
  d.play(0, 0);
  // Three blocks are 84 samples, used up after about 34 frames at 2.5 a frame, so the end is well
  // inside this call.
  d.mixFrames(96);
  EXPECT_FALSE(d.driver->voice(0).used);
  // 48 is the end of the third block; 64 would mean that the fourth had been decoded.
  EXPECT_EQ(d.driver->voice(0).readPosition, 48u);
}

// Positive-going zero crossings of one channel, interpolated, per second.
double measuredFrequency(const std::vector<int16_t>& stereo, size_t fromFrame) {
  double first = -1, last = -1;
  int crossings = 0;
  // Starts one frame later than asked, because each step compares a frame with the one before it.
  // Index 2 * f picks the left channel.
  for (size_t f = fromFrame + 1; f < stereo.size() / 2; ++f) {
    const int a = stereo[2 * (f - 1)];
    const int b = stereo[2 * f];
    if (a < 0 && b >= 0) {
      // Places the crossing between the two frames by a straight line: from -300 to 100 it lies
      // 0.75 of a frame after the first. The condition above makes b - a positive, so the division
      // is sound.
      const double t = double(f - 1) + double(-a) / double(b - a);
      if (first < 0) {
        // The first crossing just starts the measurement. The counter then holds whole periods
        // between the first and the last crossing, and with fewer than two crossings the result is
        // 0.
        first = t;
      } else {
        ++crossings;
      }
      last = t;
    }
  }
  return crossings > 0 ? crossings * 48000.0 / (last - first) : 0.0;
}

// Read by the mixer callback in the next test, which captures nothing. It must point to a live
// driver whenever that mixer runs, and is cleared once the last mix is done.
SoundEffectDriver* mixedDriver = nullptr;

TEST(SoundEffectDriver, NotePitchInTheMixedOutput) {
  struct Case {
    const char* what;
    uint8_t key;
    int8_t fineTune;
    double hertz;
  };
  // The sample is 1 kHz at root key 60, so the expected pitch is 1000 * 2^((key - 60 + tune / 128)
  // / 12). Key 53 is seven semitones down, about 667.4 Hz, and a tune of 64 is half a semitone up,
  // about 1029.3 Hz.
  const Case cases[] = {
      {"the root key plays the 1 kHz sample at 1 kHz", 60, 0, 1000.0},
      {"an octave up", 72, 0, 2000.0},
      {"fine tune +64: a quarter tone up", 60, 64, 1000.0 * std::exp2(0.5 / 12.0)},
      {"a fifth down", 53, 0, 1000.0 * std::exp2(-7.0 / 12.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestBankFiles bank = toneTestBank();
    BankHeaderLayout layout;
    layout.vagi = {BankVagi{0, 28000}};
    BankSmpl s;
    s.fineTune = c.fineTune;
    layout.smpl = {s};
    layout.sset = {BankSset{}};
    layout.prog = {BankProg{127, 64, {BankSplit{}}}};
    bank.header = writeBankHeader(layout);
    bank.sequence = writeSequenceFile({sequenceBlock({0x00, 0x90, c.key, 127})});
    Driver d(bank);
    d.load();
    d.play(0, 0);
    AdxtPlayers players;
    MovieSampleQueue movie;
    NativeAudioMixer mixer(players, movie, NativeAudioMixOptions{false, 0});
    mixedDriver = d.driver.get();
    mixer.setSoundEffectMixer([](float* mix, int frames) { mixedDriver->mix(mix, frames); });
    // Half a second of stereo, filled below in 50 calls of 480 frames, so the sample's loop and
    // the borders between calls are part of what is measured.
    std::vector<int16_t> out(2 * 24000);
    for (size_t at = 0; at < 24000; at += 480) mixer.mix(out.data() + 2 * at, 480);
    mixedDriver = nullptr;
    int peak = 0;
    for (int16_t v : out) peak = std::max(peak, std::abs(int(v)));
    // Separates silence from a wrong pitch: without this check a silent output would show up just
    // as a frequency of 0.
    EXPECT_GT(peak, 3000) << "the note is heard";
    // Skips the first 10 ms, where the note starts. The tolerance of 0.2 percent is 2 Hz at 1 kHz,
    // far less than the 29 Hz that a quarter tone makes there.
    EXPECT_NEAR(measuredFrequency(out, 480), c.hertz, c.hertz * 0.002);
  }
}

TEST(SoundEffectDriver, StackTraceOfAPlay) {
  // The variable belongs to the whole process, so it is removed again below, before the checks, to
  // keep other tests from tracing.
  ASSERT_EQ(setenv("BMQAC_SKTRACE", "", 1), 0);
  Driver d;
  d.load();
  // A guest stack with two return addresses whose call sites are JALs, one
  // whose site is not, and one outside the code range.
  const uint32_t sp = 0x1F0000;
  // The trace lists a stack word when a call stands 8 bytes before the address it holds, a JAL
  // followed by its delay slot. Here 00200010 and 00200100 pass. 12345678 lies outside the code
  // range, and 00200204 has a nop at its call site.
  const uint32_t words[] = {0x00200010, 0x12345678, 0x00200100, 0x00200204, 0x00500000};
  for (int i = 0; i < 5; ++i) {
    for (int b = 0; b < 4; ++b) d.rdram()[sp + 4 * i + b] = uint8_t(words[i] >> (8 * b));
  }
  auto putWord = [&](uint32_t at, uint32_t w) {
    for (int b = 0; b < 4; ++b) d.rdram()[at + b] = uint8_t(w >> (8 * b));
  };
  putWord(0x00200008, 0x0C040000);  // jal
  putWord(0x002000F8, 0x0C040010);  // jal
  putWord(0x002001FC, 0x00000000);  // nop
  // A JAL does stand before 00500000, but the address lies above the range's end, 0x464FFF, so the
  // range test alone must reject it.
  putWord(0x004FFFF8, 0x0C040000);
  // Effect 4 is not in the test bank, and the trace line is expected all the same.
  std::copy_n(le32Bytes({4, 0}).begin(), 8, d.rdram() + kBlock);
  testing::internal::CaptureStderr();
  // The stack pointer is passed with low bits set. The words start at 0x1F0000, so the driver has
  // to round it down to 16 bytes to find the first of them.
  d.driver->command(d.rdram(), SoundEffectDriver::kCommandPlay | 1, kBlock, sp | 0xC, 0x00123448);
  const std::string said = testing::internal::GetCapturedStderr();
  unsetenv("BMQAC_SKTRACE");
  EXPECT_NE(said.find("[sktrace] 0.00s se 4 port 1 ra 00123448 stack 00200010 00200100\n"), std::string::npos) << said;
}

}  // namespace

namespace {

// The bound handler over the process's driver: banks from AFS partition 1 of
// a disc image, busy words at the profile's address, v0's upper half kept.
TEST(SoundEffectCommand, HandlerOverTheBankPartition) {
  // The driver finds the game's words in the carried profile, which this
  // binary carries in place of the game's generated code.
  ASSERT_TRUE(carryTheSupportedGameProfile());
  // Runs the same commands through the registered handlers and the process-wide driver instance,
  // so unlike in the tests above, state can remain from an earlier use in this process.
  HandlerHarness h;
  useDiscImage(SOUND_IMAGE);
  h.putString(0x4000, "cdrom0:\\SE\\SE.AFS;1");
  // The process's driver loads its banks once per process.
  const bool loadedBefore = SoundEffectDriver::instance().banksReady();
  testing::internal::CaptureStderr();
  // The partition must be loaded first, because the load command after it reads the bank files
  // from there.
  EXPECT_EQ(h.run(ps2_stubs::adxfLoadPartition, {1, 0x4000}), 0);
  h.run(ps2_stubs::soundEffectCommand, {0x0C0, 0});
  const std::string said = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(SoundEffectDriver::instance().banksReady()) << said;
  const TestBankFiles bank = toneTestBank();
  // The size line is printed just by the command that does the loading. If the banks were ready
  // before, there is nothing to compare.
  if (!loadedBefore) {
    EXPECT_NE(said.find("[sk] native sound effects: hd " + std::to_string(bank.header.size()) + " bd " +
                        std::to_string(bank.body.size()) + " sq " + std::to_string(bank.sequence.size()) + " bytes\n"),
              std::string::npos)
        << said;
  }

  const uint32_t block = 0x9000;
  const std::vector<uint8_t> play = le32Bytes({0, 0});
  std::copy(play.begin(), play.end(), h.rdram() + block);
  testing::internal::CaptureStderr();
  h.run(ps2_stubs::soundEffectCommand, {SoundEffectDriver::kCommandPlay | 0, block});
  const std::vector<uint8_t> volumes = {0xFF, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The same guest block is used again, which is possible because the play command has finished
  // with it on return.
  std::copy(volumes.begin(), volumes.end(), h.rdram() + block);
  // The held note keeps port 0 busy whether or not the mixer has run yet.
  EXPECT_EQ(h.run(ps2_stubs::soundEffectCommand, {SoundEffectDriver::kCommandPortVolumes, block}), 3);
  testing::internal::GetCapturedStderr();
  // The handler sets the low 64 bits of v0 and must leave the harness's pattern in the upper half
  // alone.
  EXPECT_EQ(h.v0High(), 0x5A5A5A5A5A5A5A5Aull);
  // The low byte of port 0's busy word, read from guest memory, agrees with the value the command
  // returned.
  EXPECT_EQ(h.rdram()[kBusyWords], 3);
}

}  // namespace
