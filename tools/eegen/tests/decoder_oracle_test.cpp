// The decoder against the GNU disassembler: the assembled corpus of every
// accepted form, and seeded random words.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <set>

#include "eegen/r5900_decoder.h"
#include "eegen/r5900_encoding.h"
#include "objdump_oracle.h"

namespace eegen {
namespace {

using testing::AllowEntry;
using testing::Mismatch;

// Bytes are joined lowest first: F0 FF BD 27 in the file gives 0x27BDFFF0. A tail shorter than
// four bytes is dropped, and a file that cannot be opened gives an empty vector.
std::vector<uint32_t> readWords(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint32_t> words;
  unsigned char b[4];
  while (in.read(reinterpret_cast<char*>(b), 4)) {
    // The top byte is widened to unsigned first: as a promoted int, 0x80 shifted left by 24 would
    // run into the sign bit.
    words.push_back(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24));
  }
  return words;
}

std::string describe(const std::vector<Mismatch>& mismatches) {
  std::string s;
  // At most 40 mismatches are spelled out; the callers print the full count.
  for (size_t i = 0; i < mismatches.size() && i < 40; ++i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "  %08x: %08x  objdump: ", mismatches[i].address, mismatches[i].word);
    s += buf + mismatches[i].objdump + "   decoder: " + mismatches[i].decoder + "\n";
  }
  return s;
}

// Sets the sample size of both random tests from the environment, without a rebuild; 100000 words
// when the variable is unset.
size_t randomWordCount() {
  const char* v = std::getenv("EEGEN_ORACLE_RANDOM_WORDS");
  return v ? std::strtoul(v, nullptr, 10) : 100000;
}

TEST(DecoderOracle, CorpusMatchesObjdump) {
  std::vector<uint32_t> corpus = readWords(EEGEN_CORPUS_BIN);
  // A corpus that cannot be opened reads as empty and would otherwise leave nothing to differ.
  ASSERT_GT(corpus.size(), 400u);
  std::vector<AllowEntry> allowlist = testing::loadAllowlist(EEGEN_ALLOWLIST);
  // At a typical guest text address, so J targets carry the region bits.
  std::vector<Mismatch> mismatches = testing::compareWithObjdump(corpus, 0x00100000, allowlist);
  EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " words differ:\n" << describe(mismatches);
  // Hits are read after the comparison that was handed this list, so the order matters; an entry
  // that excuses nothing in the corpus fails the test.
  for (const AllowEntry& e : allowlist) {
    EXPECT_GT(e.hits, 0) << "allowlist entry " << std::hex << e.mask << "/" << e.match
                         << " is not exercised by the corpus: " << e.reason;
  }
}

TEST(DecoderOracle, CorpusCoversEveryEncodingRow) {
  std::vector<uint32_t> corpus = readWords(EEGEN_CORPUS_BIN);
  std::set<const EncodingRow*> rowsSeen;
  std::set<Opcode> opcodesSeen;
  for (uint32_t w : corpus) {
    // Rows are told apart by address, so encodingRowFor has to return pointers into the same
    // storage that encodingRows walks.
    if (const EncodingRow* row = encodingRowFor(w)) rowsSeen.insert(row);
    opcodesSeen.insert(decode(w, 0).opcode);
  }
  for (const EncodingRow& row : encodingRows()) {
    EXPECT_TRUE(rowsSeen.count(&row)) << "no corpus word for " << row.spelling << " (" << std::hex << row.match
                                      << "/" << row.mask << ")";
  }
  for (int i = 0; i < kOpcodeCount; ++i) {
    EXPECT_TRUE(opcodesSeen.count(static_cast<Opcode>(i))) << opcodeName(static_cast<Opcode>(i));
  }
}

TEST(DecoderOracle, RandomWordsMatchObjdump) {
  // A fixed seed and mt19937, whose sequence the C++ standard fixes, give the same words on every
  // run, so a mismatch can be reproduced.
  std::mt19937 rng(0x5EED5900u);
  std::vector<uint32_t> words;
  size_t n = randomWordCount();
  for (size_t i = 0; i < n; ++i) words.push_back(rng());
  std::vector<AllowEntry> allowlist = testing::loadAllowlist(EEGEN_ALLOWLIST);
  std::vector<Mismatch> mismatches = testing::compareWithObjdump(words, 0, allowlist);
  EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " of " << n << " words differ:\n" << describe(mismatches);
}

// Uniform words reach each sub-map (SPECIAL, REGIMM, MMI, COP0-2) only one
// time in 64; these words stay inside them, where the reserved-field rules are.
TEST(DecoderOracle, RandomWordsInsideSubMapsMatchObjdump) {
  static constexpr uint32_t kPrimaries[] = {0x00, 0x01, 0x1C, 0x10, 0x11, 0x12};
  std::mt19937 rng(0x0DDC0DE5u);
  std::vector<uint32_t> words;
  size_t n = randomWordCount();
  for (size_t i = 0; i < n; ++i) {
    uint32_t w = rng();
    uint32_t primary = kPrimaries[w % std::size(kPrimaries)];
    // The lower 26 bits come from a second draw, separate from the one that chose the primary:
    // 0x1C << 26 gives 0x70000000 plus random fields. The clearing mask below, 0x03FF07C0, covers
    // bits 25 to 16 and 10 to 6 and so leaves the primary alone.
    w = (primary << 26) | (rng() & 0x03FFFFFF);
    // Half of them with the rarely-random fields cleared, where most of the
    // strict encodings live.
    if (i & 1) w &= ~(rng() & 0x03FF07C0u);
    words.push_back(w);
  }
  std::vector<AllowEntry> allowlist = testing::loadAllowlist(EEGEN_ALLOWLIST);
  std::vector<Mismatch> mismatches = testing::compareWithObjdump(words, 0x00400000, allowlist);
  EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " of " << n << " words differ:\n" << describe(mismatches);
}

}  // namespace
}  // namespace eegen
