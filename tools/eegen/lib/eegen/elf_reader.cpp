/*
 * Turns the bytes of a MIPS ELF file into an image with an entry point, loadable segments,
 * sections and symbols, or throws ElfError at the first problem found. Loading reads the file and
 * passes its bytes to the parser, which stores them before any header field is read. The parsing
 * steps run in a fixed order, because the entry check needs the segments and the symbol step needs
 * the sections. The byte getters do no bounds checks, so each step tests a range before reading
 * from it. Later queries read from the same stored bytes.
 */
#include "eegen/elf_reader.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace eegen {
namespace {

constexpr uint32_t kEhdrSize = 52;
constexpr uint32_t kPhdrSize = 32;
constexpr uint32_t kShdrSize = 40;
constexpr uint32_t kSymSize = 16;

constexpr uint16_t kTypeExec = 2;
constexpr uint16_t kMachineMips = 8;
constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kShtNull = 0;
constexpr uint32_t kShtSymtab = 2;
constexpr uint32_t kShtStrtab = 3;
constexpr uint32_t kShtNobits = 8;
constexpr uint16_t kShnLoreserve = 0xFF00;
// In the ELF format this count means that the real number of program headers is stored elsewhere,
// in section header 0.
constexpr uint16_t kPnXnum = 0xFFFF;

std::string hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

// Assembles the value byte by byte, so the result depends neither on the host's byte order nor on
// alignment. The caller must already know that at + 1 lies inside the buffer.
uint16_t get16(const std::vector<uint8_t>& b, uint64_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

uint32_t get32(const std::vector<uint8_t>& b, uint64_t at) {
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Subtracting from total avoids a sum that could wrap. With total 0x40, offset 0x30 and size 0x20,
// the second test compares 0x20 with the 0x10 bytes left and fails. An empty range exactly at the
// end passes.
bool rangeInside(uint64_t offset, uint64_t size, uint64_t total) {
  return offset <= total && size <= total - offset;
}

}  // namespace

void ElfImage::fail(const std::string& message) const { throw ElfError(displayName_ + ": " + message); }

ElfImage ElfImage::load(const std::string& path) {
  // Opening at the end makes tellg return the file size, which is checked before the buffer is
  // allocated.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw ElfError(path + ": cannot open file");
  std::streamoff size = in.tellg();
  if (size < 0) throw ElfError(path + ": cannot read file size");
  if (static_cast<uint64_t>(size) > kMaxFileSize) {
    throw ElfError(path + ": file is " + std::to_string(size) + " bytes, more than the " +
                   std::to_string(kMaxFileSize) + " an executable may have");
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  in.seekg(0);
  // An empty file skips the read and is then refused by the header size check.
  if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) {
    throw ElfError(path + ": read error");
  }
  return parse(std::move(bytes), path);
}

ElfImage ElfImage::parse(std::vector<uint8_t> bytes, std::string displayName) {
  ElfImage image;
  // The name is set before the first check because fail puts it at the front of the message.
  image.displayName_ = std::move(displayName);
  if (bytes.size() > kMaxFileSize) image.fail("file is larger than an executable may be");
  image.bytes_ = std::move(bytes);
  image.parseHeader();
  return image;
}

void ElfImage::parseHeader() {
  const auto& b = bytes_;
  // This one check covers the fixed-offset reads below, the last of which takes bytes 50 and 51.
  if (b.size() < kEhdrSize) {
    fail("file is " + std::to_string(b.size()) + " bytes, too small for an ELF header");
  }
  if (b[0] != 0x7F || b[1] != 'E' || b[2] != 'L' || b[3] != 'F') fail("not an ELF file (bad magic)");
  if (b[4] != 1) fail("not a 32-bit ELF file (class " + std::to_string(b[4]) + ")");
  if (b[5] != 1) fail("not a little-endian ELF file (data encoding " + std::to_string(b[5]) + ")");
  if (b[6] != 1) fail("unsupported ELF version " + std::to_string(b[6]));
  uint16_t type = get16(b, 16);
  uint16_t machine = get16(b, 18);
  if (machine != kMachineMips) fail("not a MIPS executable (machine " + std::to_string(machine) + ")");
  if (type != kTypeExec) fail("not an executable file (ELF type " + std::to_string(type) + ")");
  if (get32(b, 20) != 1) fail("unsupported ELF version " + std::to_string(get32(b, 20)));
  entry_ = get32(b, 24);
  uint32_t phoff = get32(b, 28);
  uint32_t shoff = get32(b, 32);
  flags_ = get32(b, 36);
  uint16_t phentsize = get16(b, 42);
  uint16_t phnum = get16(b, 44);
  uint16_t shentsize = get16(b, 46);
  uint16_t shnum = get16(b, 48);
  uint16_t shstrndx = get16(b, 50);

  // checkEntry searches segments_, and parseSymbols follows links into sections_, so both must
  // come after the step that fills them.
  parseSegments(phoff, phentsize, phnum);
  checkEntry();
  parseSections(shoff, shentsize, shnum, shstrndx);
  parseSymbols();
}

void ElfImage::parseSegments(uint32_t phoff, uint32_t phentsize, uint32_t phnum) {
  if (phnum == 0) fail("no program headers");
  if (phnum == kPnXnum) fail("extended program header numbering is not supported");
  // Entries larger than 32 bytes are accepted: the loop steps by phentsize and reads just the
  // first 32 bytes of each.
  if (phentsize < kPhdrSize) {
    fail("program header entry size " + std::to_string(phentsize) + " is smaller than " +
         std::to_string(kPhdrSize));
  }
  // The product is taken in 64 bits, so a large entry size and count cannot wrap to a small table.
  if (!rangeInside(phoff, uint64_t{phentsize} * phnum, bytes_.size())) {
    fail("program header table (offset " + hex(phoff) + ", " + std::to_string(phnum) + " entries of " +
         std::to_string(phentsize) + " bytes) extends past the end of the file");
  }
  for (uint32_t i = 0; i < phnum; ++i) {
    uint64_t at = phoff + uint64_t{i} * phentsize;
    if (get32(bytes_, at) != kPtLoad) continue;
    ElfSegment s;
    s.fileOffset = get32(bytes_, at + 4);
    s.vaddr = get32(bytes_, at + 8);
    s.paddr = get32(bytes_, at + 12);
    s.fileSize = get32(bytes_, at + 16);
    s.memSize = get32(bytes_, at + 20);
    s.flags = get32(bytes_, at + 24);
    s.align = get32(bytes_, at + 28);
    std::string what = "segment " + std::to_string(i);
    if (!rangeInside(s.fileOffset, s.fileSize, bytes_.size())) {
      fail(what + ": file range " + hex(s.fileOffset) + "+" + hex(s.fileSize) +
           " extends past the end of the file (" + hex(bytes_.size()) + " bytes)");
    }
    if (s.fileSize > s.memSize) {
      fail(what + ": file size " + hex(s.fileSize) + " is larger than its memory size " + hex(s.memSize));
    }
    // The end may equal 2^32: address 0xFFFFF000 with size 0x1000 reaches exactly the top and
    // passes, one byte more fails.
    if (uint64_t{s.vaddr} + s.memSize > (uint64_t{1} << 32)) {
      fail(what + ": addresses " + hex(s.vaddr) + "+" + hex(s.memSize) + " wrap past the 32-bit address space");
    }
    segments_.push_back(s);
  }
  if (segments_.empty()) fail("no loadable (PT_LOAD) segment");
  // Sorting a copy leaves segments_ in program header order, the order that callers see and that
  // address lookups search.
  std::vector<ElfSegment> sorted = segments_;
  std::sort(sorted.begin(), sorted.end(), [](const ElfSegment& a, const ElfSegment& c) { return a.vaddr < c.vaddr; });
  for (size_t i = 1; i < sorted.size(); ++i) {
    const ElfSegment& prev = sorted[i - 1];
    if (prev.memSize != 0 && sorted[i].memSize != 0 && uint64_t{prev.vaddr} + prev.memSize > sorted[i].vaddr) {
      fail("loadable segments overlap at " + hex(sorted[i].vaddr));
    }
  }
}

void ElfImage::checkEntry() {
  if (entry_ % 4 != 0) fail("entry point " + hex(entry_) + " is not word-aligned");
  for (const ElfSegment& s : segments_) {
    // fileBacked comes first so that the subtraction cannot wrap. With a file size of 0x100, an
    // entry at offset 0xFC leaves 4 bytes and passes.
    if (s.executable() && s.fileBacked(entry_) && s.fileSize - (entry_ - s.vaddr) >= 4) return;
  }
  fail("entry point " + hex(entry_) + " lies outside the code of every executable segment");
}

void ElfImage::parseSections(uint32_t shoff, uint32_t shentsize, uint32_t shnum, uint32_t shstrndx) {
  if (shoff == 0 && shnum == 0) return;  // stripped of its section headers
  if (shnum == 0) fail("extended section numbering is not supported");
  if (shnum >= kShnLoreserve) fail("section count " + std::to_string(shnum) + " is out of range");
  if (shentsize < kShdrSize) {
    fail("section header entry size " + std::to_string(shentsize) + " is smaller than " +
         std::to_string(kShdrSize));
  }
  if (!rangeInside(shoff, uint64_t{shentsize} * shnum, bytes_.size())) {
    fail("section header table (offset " + hex(shoff) + ", " + std::to_string(shnum) + " entries of " +
         std::to_string(shentsize) + " bytes) extends past the end of the file");
  }
  if (shstrndx >= shnum) {
    fail("section name table index " + std::to_string(shstrndx) + " is not below the section count " +
         std::to_string(shnum));
  }
  // Names wait for a second loop because the section that holds them may come later in the table
  // than the sections it names.
  std::vector<uint32_t> nameOffsets;
  for (uint32_t i = 0; i < shnum; ++i) {
    uint64_t at = shoff + uint64_t{i} * shentsize;
    ElfSection s;
    nameOffsets.push_back(get32(bytes_, at));
    s.type = get32(bytes_, at + 4);
    s.flags = get32(bytes_, at + 8);
    s.addr = get32(bytes_, at + 12);
    s.offset = get32(bytes_, at + 16);
    s.size = get32(bytes_, at + 20);
    s.link = get32(bytes_, at + 24);
    s.info = get32(bytes_, at + 28);
    s.entrySize = get32(bytes_, at + 36);
    // NOBITS sections such as .bss take no space in the file, so their size may exceed it. The
    // offset and size of a NULL section carry no meaning.
    if (s.type != kShtNull && s.type != kShtNobits && !rangeInside(s.offset, s.size, bytes_.size())) {
      fail("section " + std::to_string(i) + ": file range " + hex(s.offset) + "+" + hex(s.size) +
           " extends past the end of the file");
    }
    sections_.push_back(s);
  }
  // Index 0 is SHN_UNDEF: no section names at all.
  if (shstrndx == 0) return;
  const ElfSection& names = sections_[shstrndx];
  // Requiring a string table also rules out the NULL and NOBITS types, whose file ranges were not
  // checked above, so the pointers formed below stay inside bytes_.
  if (names.type != kShtStrtab) fail("section name table (section " + std::to_string(shstrndx) + ") is not a string table");
  for (uint32_t i = 0; i < shnum; ++i) {
    uint32_t off = nameOffsets[i];
    // Offset 0 needs a byte as well, so an empty name table fails at the first section.
    if (off >= names.size) {
      fail("section " + std::to_string(i) + ": name offset " + hex(off) + " is outside the section name table");
    }
    const uint8_t* first = bytes_.data() + names.offset + off;
    const uint8_t* last = bytes_.data() + names.offset + names.size;
    const uint8_t* nul = std::find(first, last, uint8_t{0});
    // Reaching the end of the table without a zero byte means that the name would run into
    // unrelated data.
    if (nul == last) fail("section " + std::to_string(i) + ": name is not terminated inside the section name table");
    sections_[i].name.assign(first, nul);
  }
}

void ElfImage::parseSymbols() {
  for (size_t i = 0; i < sections_.size(); ++i) {
    const ElfSection& symtab = sections_[i];
    if (symtab.type != kShtSymtab) continue;
    std::string what = "symbol table (section " + std::to_string(i) + ")";
    if (symtab.entrySize != kSymSize) {
      fail(what + ": entry size " + std::to_string(symtab.entrySize) + " is not " + std::to_string(kSymSize));
    }
    if (symtab.size % kSymSize != 0) fail(what + ": size " + hex(symtab.size) + " is not a whole number of entries");
    // The type test matters beyond the format: a string table's range has been checked against the
    // file, so strBegin and strEnd are valid bounds.
    if (symtab.link == 0 || symtab.link >= sections_.size() || sections_[symtab.link].type != kShtStrtab) {
      fail(what + ": linked string table " + std::to_string(symtab.link) + " is not a string table");
    }
    const ElfSection& strtab = sections_[symtab.link];
    const uint8_t* strBegin = bytes_.data() + strtab.offset;
    const uint8_t* strEnd = strBegin + strtab.size;
    // Entry 0, the null symbol, is kept too, so a position in symbols_ equals the index in the
    // file's table.
    for (uint32_t k = 0; k < symtab.size / kSymSize; ++k) {
      uint64_t at = uint64_t{symtab.offset} + uint64_t{k} * kSymSize;
      uint32_t nameOffset = get32(bytes_, at);
      ElfSymbol sym;
      sym.value = get32(bytes_, at + 4);
      sym.size = get32(bytes_, at + 8);
      uint8_t info = bytes_[at + 12];
      // The low four bits hold the type and the high four the binding: 0x12 is type 2 (FUNC) with
      // binding 1 (GLOBAL).
      sym.type = info & 0xF;
      sym.binding = info >> 4;
      sym.sectionIndex = get16(bytes_, at + 14);
      // An empty string table is accepted as long as the symbols use name offset 0, which leaves
      // their names empty. A nonzero offset into it fails.
      if (nameOffset != 0 || strtab.size != 0) {
        if (nameOffset >= strtab.size) {
          fail(what + ": symbol " + std::to_string(k) + " has name offset " + hex(nameOffset) +
               " outside its string table");
        }
        const uint8_t* nul = std::find(strBegin + nameOffset, strEnd, uint8_t{0});
        if (nul == strEnd) {
          fail(what + ": name of symbol " + std::to_string(k) + " is not terminated inside its string table");
        }
        sym.name.assign(strBegin + nameOffset, nul);
      }
      symbols_.push_back(std::move(sym));
    }
    // Returning after the first symbol table leaves later ones unread and unchecked.
    return;  // one symbol table per executable
  }
}

// The segment must belong to this image, since subspan does not check its bounds.
std::span<const uint8_t> ElfImage::segmentData(const ElfSegment& segment) const {
  return std::span<const uint8_t>(bytes_).subspan(segment.fileOffset, segment.fileSize);
}

// The result points into segments_, so it must not outlive the image. It is null when no segment
// covers the address, and an address in the zero-filled tail still finds its segment.
const ElfSegment* ElfImage::segmentContaining(uint32_t address) const {
  for (const ElfSegment& s : segments_) {
    if (s.contains(address)) return &s;
  }
  return nullptr;
}

bool ElfImage::readWord(uint32_t address, uint32_t& word) const {
  const ElfSegment* s = segmentContaining(address);
  // On failure the caller's word is left unchanged. The last test rejects a word cut off by the
  // end of the file data: with a file size of 0x10, offset 0xE leaves 2 bytes. Alignment is not
  // required.
  if (s == nullptr || !s->fileBacked(address) || s->fileSize - (address - s->vaddr) < 4) return false;
  word = get32(bytes_, uint64_t{s->fileOffset} + (address - s->vaddr));
  return true;
}

std::string printableSymbolName(const std::string& name) {
  constexpr size_t kMaxShown = 200;
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    // The limit applies to the escaped text and is tested before each byte, so an escape is never
    // split. At 199 characters a four-character escape still fits in, giving 203 before the dots.
    if (out.size() >= kMaxShown) {
      out += "...";
      break;
    }
    // Going through unsigned char keeps bytes from 0x80 up positive; a negative value would print
    // as eight hex digits instead of two.
    auto c = static_cast<unsigned char>(name[i]);
    // The backslash is escaped too, as \x5c, so a name that literally contains "\x41" cannot be
    // confused with an escaped byte.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

}  // namespace eegen
