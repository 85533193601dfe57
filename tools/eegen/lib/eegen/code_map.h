// The guest code that the generator translates: the word ranges that hold
// instructions, each word decoded once.
//
//   CodeMap code = CodeMap::build(elf, configuredRanges);
//   if (const Instruction* in = code.at(0x100010)) ...
//   int64_t i = code.indexOf(address);   // dense index for per-word tables
//
// Where the ranges come from, first that applies: the ranges the config
// names; the executable (SHF_EXECINSTR) sections of the file; the
// executable PT_LOAD segments. Only file-backed words of an executable
// segment can be code; ranges are cut to them, word-aligned and sorted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "eegen/elf_reader.h"
#include "eegen/r5900_decoder.h"

namespace eegen {

struct CodeRange {
  uint32_t start = 0;
  uint32_t end = 0;  // exclusive
  bool operator==(const CodeRange&) const = default;
};

class CodeMap {
 public:
  // `configured` may be empty. Throws ElfError when the configured ranges
  // hold no code of an executable segment.
  static CodeMap build(const ElfImage& elf, const std::vector<CodeRange>& configured);

  const std::vector<CodeRange>& ranges() const { return ranges_; }
  size_t wordCount() const { return words_.size(); }

  bool contains(uint32_t address) const { return indexOf(address) >= 0; }
  // Dense index of a code word (0 .. wordCount-1), -1 when the address is
  // not a word of the code.
  int64_t indexOf(uint32_t address) const;
  uint32_t addressOf(size_t index) const;
  // Null when the address is not a word of the code.
  const Instruction* at(uint32_t address) const {
    const int64_t i = indexOf(address);
    return i < 0 ? nullptr : &words_[static_cast<size_t>(i)];
  }
  const Instruction& atIndex(size_t index) const { return words_[index]; }
  // The end of the code range that holds the address (0 when none does).
  uint32_t rangeEnd(uint32_t address) const;
  // Where the ranges came from, for the manifest: "config", "sections" or
  // "segments".
  const std::string& source() const { return source_; }

 private:
  std::vector<CodeRange> ranges_;
  std::vector<size_t> firstIndex_;  // per range
  std::vector<Instruction> words_;
  std::string source_;
};

}  // namespace eegen
