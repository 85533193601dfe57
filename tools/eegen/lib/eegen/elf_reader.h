// Reader of the guest executable: a 32-bit little-endian MIPS ELF file of type
// EXEC. Every offset and size taken from the file is checked against the
// file before it is used, so a damaged or hostile file gives an ElfError
// with a message that says what is wrong, never a read outside the buffer.
//
//   ElfImage elf = ElfImage::load("game.elf");      // throws ElfError
//   for (const ElfSegment& s : elf.segments()) ...  // the PT_LOAD segments
//   uint32_t w; if (elf.readWord(elf.entry(), w)) ...
//
// What is checked: the identification bytes, machine and type; the program
// header table and every PT_LOAD segment (file range inside the file, file
// size not above memory size, no wrap past 4 GiB, no two segments over the
// same addresses); the entry point (word-aligned, inside the file-backed part
// of an executable segment); the section header table when there is one,
// every section's file range, the section names; the symbol table and its
// string table when present (entry size, link, every name inside the table
// and terminated).
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace eegen {

class ElfError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ElfSegment {
  uint32_t fileOffset = 0;
  uint32_t vaddr = 0;
  uint32_t paddr = 0;
  uint32_t fileSize = 0;
  uint32_t memSize = 0;
  uint32_t flags = 0;  // PF_X = 1, PF_W = 2, PF_R = 4
  uint32_t align = 0;

  bool executable() const { return (flags & 1u) != 0; }
  // Addresses [vaddr, vaddr + memSize) are the segment's; the first fileSize
  // bytes come from the file, the rest are zero.
  bool contains(uint32_t address) const { return address - vaddr < memSize; }
  bool fileBacked(uint32_t address) const { return address - vaddr < fileSize; }
};

struct ElfSection {
  std::string name;
  uint32_t type = 0;
  uint32_t flags = 0;
  uint32_t addr = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
  uint32_t link = 0;
  uint32_t info = 0;
  uint32_t entrySize = 0;
};

struct ElfSymbol {
  // The bytes of the name as the file holds them; nothing guarantees they
  // are printable or an identifier (see printableSymbolName).
  std::string name;
  uint32_t value = 0;
  uint32_t size = 0;
  uint8_t type = 0;     // STT_*: 0 NOTYPE, 1 OBJECT, 2 FUNC, 3 SECTION, 4 FILE
  uint8_t binding = 0;  // STB_*: 0 LOCAL, 1 GLOBAL, 2 WEAK
  uint16_t sectionIndex = 0;

  bool isFunction() const { return type == 2; }
};

class ElfImage {
 public:
  // Files larger than this are refused before anything is read into memory.
  static constexpr uint64_t kMaxFileSize = 256u * 1024 * 1024;

  // Parses an image held in memory; `displayName` names it in messages.
  static ElfImage parse(std::vector<uint8_t> bytes, std::string displayName);
  // Reads and parses a file.
  static ElfImage load(const std::string& path);

  const std::string& displayName() const { return displayName_; }
  uint32_t entry() const { return entry_; }
  uint32_t flags() const { return flags_; }
  const std::vector<ElfSegment>& segments() const { return segments_; }
  const std::vector<ElfSection>& sections() const { return sections_; }
  const std::vector<ElfSymbol>& symbols() const { return symbols_; }
  std::span<const uint8_t> fileBytes() const { return bytes_; }

  // The file-backed bytes of a segment.
  std::span<const uint8_t> segmentData(const ElfSegment& segment) const;
  const ElfSegment* segmentContaining(uint32_t address) const;
  // The little-endian word at a guest address, when all four bytes lie in
  // the file-backed part of one segment.
  bool readWord(uint32_t address, uint32_t& word) const;

 private:
  ElfImage() = default;
  void parseHeader();
  void parseSegments(uint32_t phoff, uint32_t phentsize, uint32_t phnum);
  void parseSections(uint32_t shoff, uint32_t shentsize, uint32_t shnum, uint32_t shstrndx);
  void parseSymbols();
  void checkEntry();
  [[noreturn]] void fail(const std::string& message) const;

  std::string displayName_;
  std::vector<uint8_t> bytes_;
  uint32_t entry_ = 0;
  uint32_t flags_ = 0;
  std::vector<ElfSegment> segments_;
  std::vector<ElfSection> sections_;
  std::vector<ElfSymbol> symbols_;
};

// A symbol name fit for a terminal or a log: bytes outside printable ASCII
// become \xNN escapes, and very long names are cut with "...".
std::string printableSymbolName(const std::string& name);

}  // namespace eegen
