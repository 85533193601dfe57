// Reading 32-bit little-endian MIPS ELF files: positioned reads of exact
// byte counts and the header fields the loaders take. Callers check every
// field before using it, in 64-bit arithmetic.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace elf_file {

inline constexpr size_t kHeaderSize = 52;
inline constexpr size_t kProgramHeaderSize = 32;
inline constexpr size_t kSectionHeaderSize = 40;
inline constexpr uint32_t kMagic = 0x464C457Fu;
inline constexpr uint32_t kPtLoad = 1;

inline uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

struct ProgramHeader {
  uint32_t type;
  uint32_t offset;
  uint32_t vaddr;
  uint32_t filesz;
  uint32_t memsz;
  uint32_t flags;
};

inline ProgramHeader parseProgramHeader(const uint8_t* p) {
  return ProgramHeader{le32(p + 0), le32(p + 4), le32(p + 8), le32(p + 16), le32(p + 20), le32(p + 24)};
}

// The header fields both loaders use.
struct Header {
  uint16_t type = 0;
  uint16_t machine = 0;
  uint32_t entry = 0;
  uint32_t phoff = 0;
  uint32_t shoff = 0;
  uint16_t phentsize = 0;
  uint16_t phnum = 0;
  uint16_t shentsize = 0;
  uint16_t shnum = 0;
};

inline Header parseHeader(const uint8_t* h) {
  Header f;
  f.type = le16(h + 16);
  f.machine = le16(h + 18);
  f.entry = le32(h + 24);
  f.phoff = le32(h + 28);
  f.shoff = le32(h + 32);
  f.phentsize = le16(h + 42);
  f.phnum = le16(h + 44);
  f.shentsize = le16(h + 46);
  f.shnum = le16(h + 48);
  return f;
}

// A file opened for reading; reads are positioned and all-or-nothing.
class ElfFile {
 public:
  explicit ElfFile(const std::string& path) : file_(std::fopen(path.c_str(), "rb")) {}
  bool isOpen() const { return file_ != nullptr; }

  // The file's size, or -1 when it cannot be told.
  int64_t size();
  // Exactly `bytes` bytes at `offset`, or false.
  bool readAt(uint64_t offset, void* out, size_t bytes);

 private:
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> file_;
};

}  // namespace elf_file
