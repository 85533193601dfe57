/*
 * Finds the named chunks of the header and sequence files and reads little-endian records out of
 * them. A load walks the files and keeps the chunk offsets; table lookups then go through
 * soundBankEntry, which turns a chunk and an index into a file offset with room for the bytes the
 * caller reads. Splits are reached from their ProgEntry and checked separately. A chunk offset of
 * 0 means missing, so table lookups before a load give nothing.
 */
#include "sound_bank.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kNoEntry = 0xFFFFFFFF;
constexpr uint32_t kChunkHeadBytes = 16;

// Does not check bounds: the caller must already know that four bytes lie at the offset.
uint32_t le32(const std::vector<uint8_t>& f, uint64_t at) {
  return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 | uint32_t(f[at + 3]) << 24;
}

uint16_t le16(const std::vector<uint8_t>& f, uint64_t at) { return uint16_t(f[at] | f[at + 1] << 8); }

// The sum is made in 64 bits, so an offset near 0xFFFFFFFF taken from a file cannot wrap to a
// small value and pass.
bool fits(const std::vector<uint8_t>& f, uint64_t at, uint64_t bytes) { return at + bytes <= f.size(); }

}  // namespace

uint32_t findSoundBankChunk(const std::vector<uint8_t>& file, std::string_view name) {
  if (file.size() < kChunkHeadBytes || name.size() != 4) return 0;
  // "Vagi" is stored in the file as "igaV".
  const char reversed[4] = {name[3], name[2], name[1], name[0]};
  uint64_t at = 0;
  while (std::memcmp(&file[at], "IECS", 4) == 0) {
    if (std::memcmp(&file[at + 4], reversed, 4) == 0) return static_cast<uint32_t>(at);
    const uint32_t size = le32(file, at + 8);
    // A zero size would leave the walk on the same chunk forever.
    if (size == 0) break;
    at += size;
    // The next pass reads the magic, name and size, so a whole 16-byte head must remain.
    if (at + kChunkHeadBytes > file.size()) break;
  }
  return 0;
}

std::optional<uint32_t> soundBankEntry(const std::vector<uint8_t>& file, uint32_t chunk, uint32_t index,
                                       uint32_t needBytes) {
  if (chunk == 0 || !fits(file, chunk, kChunkHeadBytes)) return std::nullopt;
  // The word at 12 is the highest index, not a count: a 3 there allows indexes 0 to 3.
  if (index > le32(file, uint64_t(chunk) + 12)) return std::nullopt;
  // For a chunk at 0x40 and index 2 the slot is 0x40 + 16 + 8 = 0x58. The offset stored there
  // counts from the chunk's start, not from the file's.
  const uint64_t slot = uint64_t(chunk) + kChunkHeadBytes + 4ull * index;
  if (!fits(file, slot, 4)) return std::nullopt;
  const uint32_t offset = le32(file, slot);
  if (offset == kNoEntry) return std::nullopt;
  const uint64_t at = uint64_t(chunk) + offset;
  if (at >= file.size() || !fits(file, at, needBytes)) return std::nullopt;
  return static_cast<uint32_t>(at);
}

bool SoundBank::load(SoundBankFiles files) {
  files_ = std::move(files);
  // A table chunk at offset 0 reads as "not found": the files open with a
  // version chunk, never with a table.
  auto walk = [](const std::vector<uint8_t>& file, std::string_view name, uint32_t& offset) {
    if (const uint32_t found = findSoundBankChunk(file, name)) offset = found;
  };
  walk(files_.header, "Vagi", chunks_.vagi);
  walk(files_.header, "Smpl", chunks_.smpl);
  walk(files_.header, "Sset", chunks_.sset);
  walk(files_.header, "Prog", chunks_.prog);
  walk(files_.sequence, "Midi", chunks_.midi);
  walk(files_.sequence, "Song", chunks_.song);
  ready_ = chunks_.vagi && chunks_.smpl && chunks_.sset && chunks_.prog && chunks_.midi;
  return ready_;
}

std::optional<VagiEntry> SoundBank::vagi(uint32_t index) const {
  const std::vector<uint8_t>& f = files_.header;
  const auto at = soundBankEntry(f, chunks_.vagi, index, 6);
  if (!at) return std::nullopt;
  return VagiEntry{le32(f, *at), le16(f, *at + 4)};
}

std::optional<SmplEntry> SoundBank::smpl(uint32_t index) const {
  const std::vector<uint8_t>& f = files_.header;
  // 22 bytes reach to the end of adsr2, the last field read below; a new field further on needs a
  // larger number here.
  const auto at = soundBankEntry(f, chunks_.smpl, index, 22);
  if (!at) return std::nullopt;
  SmplEntry e;
  e.vagiIndex = le16(f, *at);
  e.rootKey = f[*at + 11];
  e.fineTune = static_cast<int8_t>(f[*at + 12]);
  e.pan = f[*at + 13];
  e.volume = f[*at + 16];
  e.adsr1 = le16(f, *at + 18);
  e.adsr2 = le16(f, *at + 20);
  return e;
}

std::optional<SsetEntry> SoundBank::sset(uint32_t index) const {
  const std::vector<uint8_t>& f = files_.header;
  const auto at = soundBankEntry(f, chunks_.sset, index, 6);
  if (!at) return std::nullopt;
  SsetEntry e;
  e.lowVelocity = f[*at + 1];
  e.highVelocity = f[*at + 2];
  e.smplCount = f[*at + 3] == 0 ? 1 : f[*at + 3];
  e.firstSmpl = le16(f, *at + 4);
  return e;
}

std::optional<ProgEntry> SoundBank::prog(uint32_t index) const {
  const std::vector<uint8_t>& f = files_.header;
  const auto at = soundBankEntry(f, chunks_.prog, index, 8);
  if (!at) return std::nullopt;
  ProgEntry e;
  e.entryOffset = *at;
  e.splitOffset = le32(f, *at);
  // The file stores the count less one: 0 means one split and 255 means 256, which no longer fits
  // in a byte.
  e.splitCount = uint32_t(f[*at + 4]) + 1;
  e.splitBytes = f[*at + 5];
  e.volume = f[*at + 6];
  e.pan = f[*at + 7];
  return e;
}

std::optional<SplitRecord> SoundBank::split(const ProgEntry& prog, uint32_t index) const {
  const std::vector<uint8_t>& f = files_.header;
  if (index >= prog.splitCount) return std::nullopt;
  // The record stride comes from the file. With the entry at 0x200, a split offset of 8 and 20
  // bytes per split, split 3 starts at 0x200 + 8 + 60 = 0x244.
  const uint64_t at = uint64_t(prog.entryOffset) + prog.splitOffset + uint64_t(index) * prog.splitBytes;
  // 18 bytes cover the fields read here, whatever stride the entry gives.
  if (!fits(f, at, 18)) return std::nullopt;
  SplitRecord r;
  r.ssetIndex = le16(f, at);
  r.lowKey = f[at + 2];
  r.highKey = f[at + 4];
  r.volume = f[at + 16];
  r.pan = f[at + 17];
  return r;
}

std::optional<uint32_t> SoundBank::songMidiIndex(uint32_t id) const {
  const auto at = soundBankEntry(files_.sequence, chunks_.song, id, 3);
  if (!at) return std::nullopt;
  return files_.sequence[*at + 2];
}

std::optional<SequenceBlock> SoundBank::midiBlock(uint32_t index) const {
  const std::vector<uint8_t>& f = files_.sequence;
  const uint32_t chunk = chunks_.midi;
  const auto start = soundBankEntry(f, chunk, index, 1);
  if (!start) return std::nullopt;
  // The chunk's end, the next block's start, and the file's end bound it.
  uint64_t end = uint64_t(chunk) + le32(f, uint64_t(chunk) + 8);
  // The highest index has no following slot, so its block keeps the chunk's end, as does a block
  // whose next slot holds no entry.
  if (index < le32(f, uint64_t(chunk) + 12)) {
    const uint64_t slot = uint64_t(chunk) + kChunkHeadBytes + 4ull * (index + 1);
    if (fits(f, slot, 4) && le32(f, slot) != kNoEntry) end = uint64_t(chunk) + le32(f, slot);
  }
  end = std::min<uint64_t>(end, f.size());
  // Also rejects a block whose successor starts at or before it, which would make the size below
  // wrap. The 6 bytes are the first-event offset and the division.
  if (end <= *start || end - *start < 6) return std::nullopt;
  SequenceBlock b;
  b.offset = *start;
  b.size = static_cast<uint32_t>(end - *start);
  b.firstEvent = le32(f, *start);
  const uint16_t division = le16(f, uint64_t(*start) + 4);
  // A stored 0 becomes 480, so the division handed on is never zero.
  b.division = division == 0 ? 480 : division;
  return b;
}
