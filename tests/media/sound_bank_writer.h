// Writers of sound-effect bank files for tests: the bank header with its
// Vagi, Smpl, Sset and Prog tables, and the sequence file with its Midi and
// Song tables, each a row of "IECS" chunks behind a version chunk. Entries
// left empty (std::nullopt) are written as 0xFFFFFFFF offsets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace media_test {

struct BankVagi {
  uint32_t bodyOffset = 0;
  uint16_t sampleRate = 48000;
};

struct BankSmpl {
  uint16_t vagi = 0;
  uint8_t rootKey = 60;
  int8_t fineTune = 0;
  uint8_t pan = 64;
  uint8_t volume = 127;
  uint16_t adsr1 = 0x00FF;  // fastest linear attack, sustain level 15
  uint16_t adsr2 = 0x1FC0;  // sustain rate 0x7F (held), linear release rate 0
};

struct BankSset {
  uint8_t lowVelocity = 0;
  uint8_t highVelocity = 127;
  uint8_t smplCount = 1;
  uint16_t firstSmpl = 0;
};

struct BankSplit {
  uint16_t sset = 0;
  uint8_t lowKey = 0;
  uint8_t highKey = 127;
  uint8_t volume = 127;
  uint8_t pan = 64;
};

struct BankProg {
  uint8_t volume = 127;
  uint8_t pan = 64;
  std::vector<BankSplit> splits;
};

struct BankHeaderLayout {
  std::vector<std::optional<BankVagi>> vagi;
  std::vector<std::optional<BankSmpl>> smpl;
  std::vector<std::optional<BankSset>> sset;
  std::vector<std::optional<BankProg>> prog;
};

// One chunk: "IECS", the name reversed, the size, the highest index and the
// entry offsets (relative to the chunk), then the entries.
std::vector<uint8_t> bankChunk(const std::string& name,
                               const std::vector<std::optional<std::vector<uint8_t>>>& entries);
// A chunk without a table (the leading version chunk).
std::vector<uint8_t> bankPlainChunk(const std::string& name, uint32_t bodyBytes);

std::vector<uint8_t> writeBankHeader(const BankHeaderLayout& layout);

// A sequence block: its 8-byte head (first event at +8, the division) and
// the events.
std::vector<uint8_t> sequenceBlock(const std::vector<uint8_t>& events, uint16_t division = 480);
// The sequence file: Midi blocks in order, and a Song table (sound-effect id
// -> Midi index) when one is given.
std::vector<uint8_t> writeSequenceFile(const std::vector<std::optional<std::vector<uint8_t>>>& blocks,
                                       const std::optional<std::vector<std::optional<uint8_t>>>& song = std::nullopt);

// PS-ADPCM blocks with the loop flags set: loop start on the first block,
// loop end (with repeat when `repeat`) on the last.
std::vector<uint8_t> loopedAdpcm(const std::vector<int16_t>& samples, bool repeat);

}  // namespace media_test

namespace media_test {

// The three files of a small bank: one sample (a 1 kHz sine at 28 kHz, 28
// samples a period, looped), program 0 over every key at root key 60, and
// sound effects 0 (a held note 60 on channel 0) and 1 (note 72 for 50 ms).
struct TestBankFiles {
  std::vector<uint8_t> header;
  std::vector<uint8_t> body;
  std::vector<uint8_t> sequence;
};
TestBankFiles toneTestBank();

}  // namespace media_test
