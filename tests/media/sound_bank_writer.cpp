/*
 * Serialises test banks into little-endian chunk files. The entry functions turn typed records
 * into byte strings, bankChunk places these behind a table of offsets, and the file writers append
 * the chunks after a leading "Vers" chunk. An entry's position in its list is its index, by which
 * the other tables refer to it, so gaps must be kept. toneTestBank runs the whole path, with
 * loopedAdpcm supplying the sample body.
 */
#include "sound_bank_writer.h"

#include "ps_adpcm_encoder.h"

namespace media_test {

namespace {

void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
}

void put16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
  v[at] = uint8_t(x);
  v[at + 1] = uint8_t(x >> 8);
}

void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

// Empty items are passed on as empty rather than dropped, so the later entries keep their indices.
template <typename T, typename F>
std::vector<std::optional<std::vector<uint8_t>>> entriesOf(const std::vector<std::optional<T>>& items, F encode) {
  std::vector<std::optional<std::vector<uint8_t>>> out;
  for (const std::optional<T>& item : items) {
    if (item) {
      out.push_back(encode(*item));
    } else {
      out.push_back(std::nullopt);
    }
  }
  return out;
}

std::vector<uint8_t> vagiEntry(const BankVagi& e) {
  std::vector<uint8_t> b(8, 0);
  put32(b, 0, e.bodyOffset);
  put16(b, 4, e.sampleRate);
  return b;
}

std::vector<uint8_t> smplEntry(const BankSmpl& e) {
  std::vector<uint8_t> b(24, 0);
  put16(b, 0, e.vagi);
  b[11] = e.rootKey;
  // The cast stores a negative tune in two's complement: -12 becomes 0xF4.
  b[12] = uint8_t(e.fineTune);
  b[13] = e.pan;
  b[16] = e.volume;
  put16(b, 18, e.adsr1);
  put16(b, 20, e.adsr2);
  return b;
}

std::vector<uint8_t> ssetEntry(const BankSset& e) {
  std::vector<uint8_t> b(8, 0);
  b[1] = e.lowVelocity;
  b[2] = e.highVelocity;
  b[3] = e.smplCount;
  put16(b, 4, e.firstSmpl);
  return b;
}

// The split records follow the 8-byte program head, 20 bytes each.
std::vector<uint8_t> progEntry(const BankProg& e) {
  constexpr uint8_t kSplitBytes = 20;
  std::vector<uint8_t> b(8 + kSplitBytes * e.splits.size(), 0);
  put32(b, 0, 8);
  // Holds the highest split index, not the count: two splits store 1. The test for an empty list
  // keeps size() - 1 from wrapping; such a list stores 0, as one split does.
  b[4] = uint8_t(e.splits.empty() ? 0 : e.splits.size() - 1);
  b[5] = kSplitBytes;
  b[6] = e.volume;
  b[7] = e.pan;
  for (size_t s = 0; s < e.splits.size(); ++s) {
    // The second split, s = 1, starts at 8 + 20 = 28.
    const size_t at = 8 + s * kSplitBytes;
    put16(b, at, e.splits[s].sset);
    b[at + 2] = e.splits[s].lowKey;
    b[at + 4] = e.splits[s].highKey;
    b[at + 16] = e.splits[s].volume;
    b[at + 17] = e.splits[s].pan;
  }
  return b;
}

}  // namespace

// The name needs at least four characters, since name[3] down to name[0] are read.
std::vector<uint8_t> bankChunk(const std::string& name,
                               const std::vector<std::optional<std::vector<uint8_t>>>& entries) {
  // The head stores the highest index, which cannot express zero entries, so an empty table gets
  // one slot marked as no entry.
  const size_t count = entries.empty() ? 1 : entries.size();
  std::vector<uint8_t> c(16 + 4 * count, 0);
  c[0] = 'I', c[1] = 'E', c[2] = 'C', c[3] = 'S';
  for (int i = 0; i < 4; ++i) c[4 + i] = uint8_t(name[3 - i]);
  put32(c, 12, uint32_t(count - 1));
  if (entries.empty()) put32(c, 16, 0xFFFFFFFF);
  for (size_t x = 0; x < entries.size(); ++x) {
    if (!entries[x]) {
      put32(c, 16 + 4 * x, 0xFFFFFFFF);
      continue;
    }
    // The offset is taken before the append, when the chunk's size is where the entry will start.
    // With one entry that is 16 + 4 = 20. Entries are packed without alignment.
    put32(c, 16 + 4 * x, uint32_t(c.size()));
    append(c, *entries[x]);
  }
  // Written last, because the size covers the head, the table and the entries just appended.
  put32(c, 8, uint32_t(c.size()));
  return c;
}

std::vector<uint8_t> bankPlainChunk(const std::string& name, uint32_t bodyBytes) {
  std::vector<uint8_t> c(16 + bodyBytes, 0);
  c[0] = 'I', c[1] = 'E', c[2] = 'C', c[3] = 'S';
  for (int i = 0; i < 4; ++i) c[4 + i] = uint8_t(name[3 - i]);
  put32(c, 8, uint32_t(c.size()));
  return c;
}

std::vector<uint8_t> writeBankHeader(const BankHeaderLayout& layout) {
  // The leading chunk also keeps the tables away from offset 0, which the chunk search returns for
  // "not found".
  std::vector<uint8_t> f = bankPlainChunk("Vers", 0);
  append(f, bankChunk("Vagi", entriesOf(layout.vagi, vagiEntry)));
  append(f, bankChunk("Smpl", entriesOf(layout.smpl, smplEntry)));
  append(f, bankChunk("Sset", entriesOf(layout.sset, ssetEntry)));
  append(f, bankChunk("Prog", entriesOf(layout.prog, progEntry)));
  return f;
}

std::vector<uint8_t> sequenceBlock(const std::vector<uint8_t>& events, uint16_t division) {
  std::vector<uint8_t> b(8, 0);
  put32(b, 0, 8);
  put16(b, 4, division);
  append(b, events);
  return b;
}

std::vector<uint8_t> writeSequenceFile(const std::vector<std::optional<std::vector<uint8_t>>>& blocks,
                                       const std::optional<std::vector<std::optional<uint8_t>>>& song) {
  std::vector<uint8_t> f = bankPlainChunk("Vers", 0);
  append(f, bankChunk("Midi", blocks));
  if (song) {
    // Each Song entry is four bytes with the Midi index in the third.
    append(f, bankChunk("Song", entriesOf(*song, [](uint8_t midi) { return std::vector<uint8_t>{0, 0, midi, 0}; })));
  }
  return f;
}

std::vector<uint8_t> loopedAdpcm(const std::vector<int16_t>& samples, bool repeat) {
  std::vector<uint8_t> blocks = encodePsAdpcmBlocks(samples);
  // Without samples there is no block to flag, and the indexing below would run outside the
  // vector.
  if (blocks.size() < 16) return blocks;
  blocks[1] |= 0x04;
  // The flags are OR-ed in, so a single block carries both ends: 0x04 with 0x03 gives 0x07.
  blocks[blocks.size() - 16 + 1] |= repeat ? 0x03 : 0x01;
  return blocks;
}

}  // namespace media_test

namespace media_test {

TestBankFiles toneTestBank() {
  TestBankFiles f;
  // At 28 samples a period, 20 periods fill 20 blocks, or 320 bytes, exactly. No padding is added,
  // and the loop joins the end to the start at the same phase.
  f.body = loopedAdpcm(sineSamples(1000.0, 28000, 28 * 20, 12000.0), true);
  BankHeaderLayout layout;
  layout.vagi = {BankVagi{0, 28000}};
  layout.smpl = {BankSmpl{}};
  layout.sset = {BankSset{}};
  layout.prog = {BankProg{127, 64, {BankSplit{}}}};
  f.header = writeBankHeader(layout);
  // Sound effect 1: note 72, released after 48 ticks (50 ms at 480 ticks a
  // quarter and 500000 us a quarter), then the end of the track.
  const std::vector<uint8_t> held = {0x00, 0x90, 60, 100, 0x00, 0xFF, 0x2F, 0x00};
  const std::vector<uint8_t> shortNote = {0x00, 0x90, 72, 100, 0x30, 0x80, 72, 0, 0x00, 0xFF, 0x2F, 0x00};
  // No Song table is passed, so effect ids 0 and 1 are the indices of the Midi blocks.
  f.sequence = writeSequenceFile({sequenceBlock(held), sequenceBlock(shortNote)});
  return f;
}

}  // namespace media_test
