/*
 * Builds a small 32-bit little-endian MIPS executable in a byte vector and lists the edits that
 * turn it into a malformed one. buildTestElf() allocates the whole image zero-filled and then
 * writes headers, contents, symbols and section headers at the fixed elf_layout offsets. The
 * damage functions patch single fields through the same offset and put helpers, so layout changes
 * must keep both in step. An edit is not undone, so each case needs its own fresh image. The put
 * helpers do no bounds checks, and the offset must lie inside the image.
 */
#include "elf_builder.h"

#include <cstring>

namespace eegen::testing {

using namespace elf_layout;

// Stores the low byte first whatever the host order; it also writes offset + 1, which must exist.
void put16(std::vector<uint8_t>& image, uint32_t offset, uint16_t value) {
  image[offset] = value & 0xFF;
  image[offset + 1] = value >> 8;
}

// Low byte first as well: 0x27BDFFF0 is stored as F0 FF BD 27.
void put32(std::vector<uint8_t>& image, uint32_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) image[offset + i] = (value >> (8 * i)) & 0xFF;
}

namespace {

// The length is passed in because the string tables contain zero bytes, where a string function
// would stop.
void putBytes(std::vector<uint8_t>& image, uint32_t offset, const char* bytes, size_t n) {
  std::memcpy(image.data() + offset, bytes, n);
}

// The ten words follow the ELF32 section header order and fill its 40 bytes; the alignment is
// fixed at 4. Index 2 starts at 0x108 + 2 * 40 = 0x158.
void putSection(std::vector<uint8_t>& image, uint32_t index, uint32_t name, uint32_t type, uint32_t flags,
                uint32_t addr, uint32_t offset, uint32_t size, uint32_t link, uint32_t info, uint32_t entsize) {
  const uint32_t at = section(index, 0);
  const uint32_t fields[10] = {name, type, flags, addr, offset, size, link, info, 4, entsize};
  for (int i = 0; i < 10; ++i) put32(image, at + 4 * i, fields[i]);
}

void putPhdr(std::vector<uint8_t>& image, uint32_t at, uint32_t offset, uint32_t vaddr, uint32_t filesz,
             uint32_t memsz, uint32_t flags) {
  // The leading 1 marks a loadable segment, and the physical address repeats the virtual one.
  // Eight words make the 32-byte entry size that the ELF header declares.
  const uint32_t fields[8] = {1, offset, vaddr, vaddr, filesz, memsz, flags, 0x1000};
  for (int i = 0; i < 8; ++i) put32(image, at + 4 * i, fields[i]);
}

}  // namespace

std::vector<uint8_t> buildTestElf() {
  // The size is 264 + 6 * 40 = 504 bytes. Fields not written later rely on the zero fill, among
  // them the null section, the null symbol and the header flags.
  std::vector<uint8_t> image(kShdrs + kSectionCount * kShdrSize, 0);
  // After the magic come 32-bit class, little-endian data and version 1; the remaining bytes are
  // zero.
  const uint8_t ident[16] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
  std::memcpy(image.data(), ident, sizeof ident);
  put16(image, 16, 2);  // ET_EXEC
  put16(image, 18, 8);  // EM_MIPS
  put32(image, 20, 1);
  put32(image, 24, kCodeAddress);
  put32(image, 28, kPhdr0);
  put32(image, 32, kShdrs);
  // The counts and entry sizes that follow have to match the tables written below. The header is
  // 52 bytes, which is 0x34, so the first program header begins directly after it.
  put16(image, 40, 52);
  put16(image, 42, 32);
  put16(image, 44, 2);
  put16(image, 46, kShdrSize);
  put16(image, 48, kSectionCount);
  // Index of .shstrtab, the section that holds the section names.
  put16(image, 50, 5);

  putPhdr(image, kPhdr0, kCode, kCodeAddress, 16, 32, 5);  // r-x, 16 bytes of zero fill
  putPhdr(image, kPhdr1, kData, kDataAddress, 16, 16, 6);  // rw-
  // Sixteen bytes fill the gap up to kData exactly, so a longer code array would run into the
  // data.
  for (int i = 0; i < 4; ++i) put32(image, kCode + 4 * i, kCodeWords[i]);
  for (int i = 0; i < 16; ++i) image[kData + i] = static_cast<uint8_t>(0xD0 + i);

  // Thirteen counts the last written zero but not the one the compiler appends. _start begins at
  // offset 1 and main at 8, the name offsets used by the symbols.
  putBytes(image, kStrtab, "\0_start\0main\0", 13);
  // symbol 1: _start, symbol 2: main, both global functions in .text
  put32(image, symbol(1, 0), 1);
  put32(image, symbol(1, 4), kCodeAddress);
  put32(image, symbol(1, 8), 8);
  // The upper four bits, 1, mean global and the lower four, 2, mean function.
  image[symbol(1, 12)] = 0x12;
  put16(image, symbol(1, 14), 1);
  put32(image, symbol(2, 0), 8);
  // main starts where _start ends, and the two 8-byte sizes cover the 16 bytes of .text.
  put32(image, symbol(2, 4), kCodeAddress + 8);
  put32(image, symbol(2, 8), 8);
  image[symbol(2, 12)] = 0x12;
  put16(image, symbol(2, 14), 1);

  // The names start at 1, 7, 13, 21 and 29, the name arguments below. The 39 bytes end just before
  // kShdrs.
  putBytes(image, kShstrtab, "\0.text\0.data\0.symtab\0.strtab\0.shstrtab\0", 39);
  // Flags 6 are allocated and executable, against 3, allocated and writable, for .data. The size
  // is 16, so the zero-filled tail belongs to the segment but not to the section.
  putSection(image, 1, 1, 1, 6, kCodeAddress, kCode, 16, 0, 0, 0);
  putSection(image, 2, 7, 1, 3, kDataAddress, kData, 16, 0, 0, 0);
  // 48 bytes are three 16-byte symbols including the null one. Link 4 names .strtab, and info 1 is
  // the index of the first non-local symbol.
  putSection(image, 3, 13, 2, 0, 0, kSymtab, 48, 4, 1, 16);
  putSection(image, 4, 21, 3, 0, 0, kStrtab, 13, 0, 0, 0);
  putSection(image, 5, 29, 3, 0, 0, kShstrtab, 39, 0, 0, 0);
  return image;
}

const std::vector<MalformedCase>& malformedCases() {
  using Image = std::vector<uint8_t>;
  // Each row disturbs one property and leaves the rest valid, so that the expected message is the
  // one reported. Sizes are cut with care: 38 drops the last zero of .shstrtab, 12 drops the zero
  // after main, and 40 leaves two and a half symbols.
  static const std::vector<MalformedCase> kCases = {
      {"empty file", [](Image& b) { b.clear(); }, "too small for an ELF header"},
      {"truncated header", [](Image& b) { b.resize(40); }, "too small for an ELF header"},
      {"bad magic", [](Image& b) { b[1] = 'X'; }, "bad magic"},
      {"64-bit class", [](Image& b) { b[4] = 2; }, "not a 32-bit ELF file"},
      {"big-endian", [](Image& b) { b[5] = 2; }, "not a little-endian ELF file"},
      {"identification version 0", [](Image& b) { b[6] = 0; }, "unsupported ELF version"},
      {"x86-64 machine", [](Image& b) { put16(b, 18, 62); }, "not a MIPS executable"},
      {"relocatable object", [](Image& b) { put16(b, 16, 1); }, "not an executable file"},
      {"no program headers", [](Image& b) { put16(b, 44, 0); }, "no program headers"},
      {"short program header entries", [](Image& b) { put16(b, 42, 16); }, "program header entry size"},
      {"program headers past the end", [](Image& b) { put32(b, 28, 0x10000); }, "program header table"},
      {"program header offset wraps", [](Image& b) { put32(b, 28, 0xFFFFFFF0u); }, "extends past the end"},
      {"too many program headers", [](Image& b) { put16(b, 44, 0xFFFE); }, "extends past the end"},
      {"segment beyond the file", [](Image& b) { put32(b, kPhdr0 + 4, 0x100000); }, "segment 0: file range"},
      {"segment range wraps", [](Image& b) {
         // In 32 bits 0xFFFFFF00 + 0x200 wraps to 0x100, which lies inside the 504-byte file, so a
         // check on the wrapped sum would accept it. The memory size is raised too, or the
         // file-size-above-memory-size rule would also be broken.
         put32(b, kPhdr0 + 4, 0xFFFFFF00u);
         put32(b, kPhdr0 + 16, 0x200);
         put32(b, kPhdr0 + 20, 0x200);
       }, "extends past the end of the file"},
      {"file size above memory size", [](Image& b) { put32(b, kPhdr0 + 20, 8); }, "larger than its memory size"},
      {"segment wraps the address space", [](Image& b) {
         // The segment is 16 bytes long, so its end would be 0x100000008, past the 32-bit range.
         put32(b, kPhdr1 + 8, 0xFFFFFFF8u);
       }, "wrap past the 32-bit address space"},
      {"no loadable segment", [](Image& b) {
         // Types 6 and 4 are valid but not loadable, and both entries must change because one
         // remaining loadable segment would be enough.
         put32(b, kPhdr0, 6);
         put32(b, kPhdr1, 4);
       }, "no loadable (PT_LOAD) segment"},
      {"overlapping segments", [](Image& b) { put32(b, kPhdr1 + 8, kCodeAddress + 8); }, "segments overlap"},
      {"misaligned entry", [](Image& b) { put32(b, 24, kCodeAddress + 2); }, "not word-aligned"},
      {"entry outside every segment", [](Image& b) { put32(b, 24, 0x300000); }, "outside the code"},
      {"entry in the data segment", [](Image& b) { put32(b, 24, kDataAddress); }, "outside the code"},
      {"entry in the zero-filled tail", [](Image& b) { put32(b, 24, kCodeAddress + 16); }, "outside the code"},
      {"section headers past the end", [](Image& b) { put32(b, 32, 0x10000); }, "section header table"},
      {"section header offset wraps", [](Image& b) { put32(b, 32, 0xFFFFFFFFu); }, "section header table"},
      {"short section header entries", [](Image& b) { put16(b, 46, 20); }, "section header entry size"},
      {"extended section numbering", [](Image& b) { put16(b, 48, 0); }, "extended section numbering"},
      {"reserved section count", [](Image& b) { put16(b, 48, 0xFF00); }, "out of range"},
      {"name table index out of range", [](Image& b) { put16(b, 50, 6); }, "section name table index"},
      {"name table is not a string table", [](Image& b) { put16(b, 50, 1); }, "is not a string table"},
      {"section beyond the file", [](Image& b) { put32(b, section(2, 16), 0x7FFFFFF0u); }, "section 2: file range"},
      {"section size wraps", [](Image& b) { put32(b, section(4, 20), 0xFFFFFFF0u); }, "section 4: file range"},
      {"section name outside the name table", [](Image& b) { put32(b, section(2, 0), 500); }, "name offset"},
      {"unterminated section name", [](Image& b) { put32(b, section(5, 20), 38); }, "not terminated"},
      {"symbol entry size", [](Image& b) { put32(b, section(3, 36), 12); }, "entry size 12"},
      {"partial symbol entry", [](Image& b) { put32(b, section(3, 20), 40); }, "whole number of entries"},
      {"symbol table linked to a non-string table", [](Image& b) { put32(b, section(3, 24), 1); },
       "linked string table"},
      {"symbol table link out of range", [](Image& b) { put32(b, section(3, 24), 99); }, "linked string table"},
      {"symbol name outside the string table", [](Image& b) { put32(b, symbol(2, 0), 200); },
       "outside its string table"},
      {"unterminated symbol name", [](Image& b) { put32(b, section(4, 20), 12); }, "not terminated inside its string table"},
  };
  return kCases;
}

}  // namespace eegen::testing
