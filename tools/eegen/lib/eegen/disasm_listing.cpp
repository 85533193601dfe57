/*
 * Prints an executable as text in two passes over its segments: first a summary line for each,
 * then the decoded words of the executable ones. A map from address to symbol name is built
 * between the passes and consulted for each word, so a label appears just above the word it names.
 */
#include "eegen/disasm_listing.h"

#include <cstdio>
#include <map>

#include "eegen/r5900_decoder.h"
#include "eegen/r5900_disasm.h"

namespace eegen {
namespace {

std::string flagString(uint32_t flags) {
  std::string s;
  s += (flags & 4) ? 'r' : '-';
  s += (flags & 2) ? 'w' : '-';
  s += (flags & 1) ? 'x' : '-';
  return s;
}

// Text past 159 characters is cut, so symbol names, which can be longer, are streamed separately.
std::string line(const char* format, auto... args) {
  char buf[160];
  std::snprintf(buf, sizeof buf, format, args...);
  return buf;
}

// One label per address: the first function symbol there, else the first
// other named code or data symbol.
std::map<uint32_t, std::string> labels(const ElfImage& elf) {
  std::map<uint32_t, std::string> out;
  // Functions go in first and emplace never replaces an entry, so a data symbol at a function's
  // address is dropped.
  for (int pass = 0; pass < 2; ++pass) {
    for (const ElfSymbol& sym : elf.symbols()) {
      bool wanted = pass == 0 ? sym.isFunction() : (sym.type == 0 || sym.type == 1);
      // Section index 0 marks an undefined symbol, whose value is no address in this executable.
      if (!wanted || sym.name.empty() || sym.sectionIndex == 0) continue;
      out.emplace(sym.value, printableSymbolName(sym.name));
    }
  }
  return out;
}

}  // namespace

void writeDisassembly(const ElfImage& elf, std::ostream& out) {
  out << printableSymbolName(elf.displayName()) << ": entry " << line("0x%08x", elf.entry()) << "\n";
  const auto& segments = elf.segments();
  for (size_t i = 0; i < segments.size(); ++i) {
    const ElfSegment& s = segments[i];
    out << line("segment %zu: vaddr 0x%08x memsz 0x%08x filesz 0x%08x flags %s\n", i, s.vaddr, s.memSize,
                s.fileSize, flagString(s.flags).c_str());
  }
  const auto names = labels(elf);
  for (size_t i = 0; i < segments.size(); ++i) {
    const ElfSegment& s = segments[i];
    if (!s.executable()) continue;
    // Rounds down, so trailing bytes that fill no word are left out: a file size of 10 lists two
    // words.
    uint32_t words = s.fileSize / 4;
    out << line("\nDisassembly of segment %zu (0x%08x-0x%08x):\n", i, s.vaddr, s.vaddr + words * 4);
    for (uint32_t k = 0; k < words; ++k) {
      uint32_t address = s.vaddr + k * 4;
      auto label = names.find(address);
      if (label != names.end()) out << line("\n%08x <", address) << label->second << ">:\n";
      uint32_t word = 0;
      elf.readWord(address, word);
      out << line("%8x:\t%08x \t", address, word) << formatInstruction(decode(word, address)) << "\n";
    }
  }
}

}  // namespace eegen
