// The sound-effect driver's data: a bank header ("basic.hd": instruments), a
// bank body ("basic.bd": PS-ADPCM samples) and a sequence file ("SE.sq": one
// short MIDI sequence per sound effect). Each file is a row of chunks, each
// "IECS", its name stored reversed, its size and, for tables, the highest
// index and one entry offset per index (0xFFFFFFFF: no entry).
//
// Every lookup stays inside its file: a table entry, a split record or a
// sequence block whose fields would lie past the end of the file counts as
// missing. Nothing here locks; the driver holds its mutex around it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

struct SoundBankFiles {
  std::vector<uint8_t> header;    // basic.hd
  std::vector<uint8_t> body;      // basic.bd
  std::vector<uint8_t> sequence;  // SE.sq
};

struct VagiEntry {
  uint32_t bodyOffset = 0;  // first ADPCM block in the body
  uint16_t sampleRate = 0;
};

struct SmplEntry {
  uint16_t vagiIndex = 0;
  uint8_t rootKey = 0;
  int8_t fineTune = 0;  // 1/128 semitone
  uint8_t pan = 0;
  uint8_t volume = 0;
  uint16_t adsr1 = 0;
  uint16_t adsr2 = 0;
};

struct SsetEntry {
  uint8_t lowVelocity = 0;
  uint8_t highVelocity = 0;
  uint8_t smplCount = 1;  // a stored 0 counts as 1
  uint16_t firstSmpl = 0;
};

struct ProgEntry {
  uint32_t entryOffset = 0;  // of the entry in the header file
  uint32_t splitOffset = 0;  // relative to the entry
  uint32_t splitCount = 0;
  uint8_t splitBytes = 0;
  uint8_t volume = 0;
  uint8_t pan = 0;
};

struct SplitRecord {
  uint16_t ssetIndex = 0;
  uint8_t lowKey = 0;
  uint8_t highKey = 0;
  uint8_t volume = 0;
  uint8_t pan = 0;
};

// A sequence block of the Midi chunk, in the sequence file.
struct SequenceBlock {
  uint32_t offset = 0;  // in the sequence file
  uint32_t size = 0;
  uint32_t firstEvent = 0;  // relative to the block
  uint32_t division = 480;  // ticks per quarter note
};

// The offset of the chunk whose name is `name` (as read, e.g. "Vagi"), or 0.
// Files of 15 bytes or fewer are not walked.
uint32_t findSoundBankChunk(const std::vector<uint8_t>& file, std::string_view name);

class SoundBank {
 public:
  // Walks the files for their chunks; a name not found keeps the offset it
  // had (0 at first). True when Vagi, Smpl, Sset, Prog and Midi are all
  // found (Song is optional).
  bool load(SoundBankFiles files);
  bool ready() const { return ready_; }
  const SoundBankFiles& files() const { return files_; }

  std::optional<VagiEntry> vagi(uint32_t index) const;
  std::optional<SmplEntry> smpl(uint32_t index) const;
  std::optional<SsetEntry> sset(uint32_t index) const;
  std::optional<ProgEntry> prog(uint32_t index) const;
  std::optional<SplitRecord> split(const ProgEntry& prog, uint32_t index) const;
  // The Midi index the Song chunk gives a sound effect, when it has one.
  std::optional<uint32_t> songMidiIndex(uint32_t id) const;
  // Midi block x runs to block x + 1's start, or to the chunk's end for the
  // last; an empty block or one without its 6-byte head is missing.
  std::optional<SequenceBlock> midiBlock(uint32_t index) const;

  struct ChunkOffsets {
    uint32_t vagi = 0, smpl = 0, sset = 0, prog = 0, midi = 0, song = 0;
  };
  const ChunkOffsets& chunks() const { return chunks_; }

 private:
  SoundBankFiles files_;
  ChunkOffsets chunks_;
  bool ready_ = false;
};

// Entry x of the table chunk at `chunk` in `file`: its offset in the file, or
// none (x above the highest index, no entry, or an entry not below the file's
// size). `needBytes` bytes must fit from the entry's start.
std::optional<uint32_t> soundBankEntry(const std::vector<uint8_t>& file, uint32_t chunk, uint32_t index,
                                       uint32_t needBytes);
