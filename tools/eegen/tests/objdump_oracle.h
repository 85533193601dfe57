// Runs the GNU disassembler over raw instruction words and compares its text
// with the decoder's, under the reviewed allowlist of known disagreements.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace eegen::testing {

struct DisassembledText {
  std::string mnemonic;
  std::vector<std::string> operands;
  bool isWord() const { return mnemonic == ".word"; }
};

DisassembledText splitText(const std::string& text);

// objdump's text for each word of `words`, keyed by address (`vma` + 4 * i).
std::map<uint32_t, std::string> objdumpWords(const std::vector<uint32_t>& words, uint32_t vma);

enum class AllowKind { ObjdumpOnly, R5900Only, OperandOrder };

struct AllowEntry {
  AllowKind kind;
  uint32_t mask;
  uint32_t match;
  std::vector<std::string> mnemonics;
  std::string reason;
  int hits = 0;
};

std::vector<AllowEntry> loadAllowlist(const std::string& path);

struct Mismatch {
  uint32_t address;
  uint32_t word;
  std::string objdump;
  std::string decoder;
};

// Compares every word; disagreements an allowlist entry explains count as a
// hit of that entry, the rest are returned.
std::vector<Mismatch> compareWithObjdump(const std::vector<uint32_t>& words, uint32_t vma,
                                         std::vector<AllowEntry>& allowlist);

}  // namespace eegen::testing
