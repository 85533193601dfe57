// Builds small 32-bit little-endian MIPS executables in memory, so loader
// tests can shape every header field and segment.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

struct TestSegment {
  uint32_t type = 1;  // PT_LOAD
  uint32_t vaddr = 0x100000;
  uint32_t flags = 5;  // R+X
  std::vector<uint8_t> payload;
  // Set it above the payload size for a zero-filled tail, or with an empty payload for a segment
  // that is zero fill throughout.
  uint32_t memsz = 0;  // 0: payload size
  // Overrides of the computed fields, for malformed files.
  bool overrideOffset = false;
  uint32_t offset = 0;
  bool overrideFilesz = false;
  uint32_t filesz = 0;
};

// The defaults describe a valid 32-bit little-endian MIPS executable without segments; a test
// changes just the field it is about.
struct TestElf {
  uint8_t elfClass = 1;
  uint8_t dataEncoding = 1;
  uint16_t type = 2;
  uint16_t machine = 8;
  uint32_t entry = 0x100000;
  uint16_t phentsize = 32;
  bool overridePhoff = false;
  uint32_t phoff = 0;
  bool overridePhnum = false;
  uint16_t phnum = 0;
  std::vector<TestSegment> segments;

  // Lays out the 52-byte header, the program-header table right behind it, then the payloads back
  // to back in segment order. Overrides change the header fields written, not where the data goes.
  std::vector<uint8_t> bytes() const {
    const uint32_t headerSize = 52;
    const uint32_t tableOffset = headerSize;
    const uint32_t count = uint32_t(segments.size());
    uint32_t dataOffset = tableOffset + phentsize * count;
    // Rounds up to 16: one 32-byte entry ends at 84, so its payload starts at 96.
    dataOffset = (dataOffset + 15) & ~15u;
    std::vector<uint8_t> out(dataOffset, 0);
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&out[at], &v, 2); };
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&out[at], &v, 4); };
    out[0] = 0x7F;
    out[1] = 'E';
    out[2] = 'L';
    out[3] = 'F';
    out[4] = elfClass;
    out[5] = dataEncoding;
    out[6] = 1;
    put16(16, type);
    put16(18, machine);
    put32(20, 1);
    put32(24, entry);
    put32(28, overridePhoff ? phoff : (count ? tableOffset : 0));
    put16(40, 52);
    put16(42, phentsize);
    put16(44, overridePhnum ? phnum : uint16_t(count));
    for (uint32_t i = 0; i < count; ++i) {
      const TestSegment& s = segments[i];
      const uint32_t at = tableOffset + phentsize * i;
      // Taken before the payload is appended, while the size is still the payload's start.
      const uint32_t offset = uint32_t(out.size());
      const uint32_t filesz = uint32_t(s.payload.size());
      out.insert(out.end(), s.payload.begin(), s.payload.end());
      put32(at + 0, s.type);
      put32(at + 4, s.overrideOffset ? s.offset : offset);
      put32(at + 8, s.vaddr);
      put32(at + 12, s.vaddr);
      put32(at + 16, s.overrideFilesz ? s.filesz : filesz);
      // The fallback is the payload's real size, even when the filesz field is overridden.
      put32(at + 20, s.memsz ? s.memsz : filesz);
      put32(at + 24, s.flags);
      put32(at + 28, 16);
    }
    return out;
  }
};

// Steps of 7 modulo 256 repeat after 256 bytes, so shifted or swapped data shows up in a
// comparison. Seed 1 gives 1, 8, 15.
inline std::vector<uint8_t> patternBytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7);
  return v;
}

// The process id keeps test programs running at the same time apart; within one process a repeated
// name overwrites the earlier file. The stream is closed on return, so the path can be opened at
// once.
inline std::string writeTestFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("kiln-core-tests-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path path = dir / name;
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path.string();
}
