/*
 * Computes the reflected CRC-32 through a byte table built on first use, and feeds files to it in
 * 16 KiB pieces.
 */
#include "file_crc32.h"

#include <array>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

std::array<uint32_t, 256> makeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

// The inversions on entry and exit cancel between calls, so passing one piece's result into the
// next equals a single pass; start with 0.
uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t size) {
  static const std::array<uint32_t, 256> table = makeTable();
  uint32_t c = ~crc;
  for (size_t i = 0; i < size; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

bool fileCrc32(const std::string& path, uint32_t& out) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  std::vector<uint8_t> buffer(0x4000);
  uint32_t crc = 0;
  for (;;) {
    const size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
    crc = crc32Update(crc, buffer.data(), n);
    // A short read means end or error, and only ferror tells which. `out` is written on success
    // only; an empty file gives 0.
    if (n < buffer.size()) {
      if (std::ferror(file.get())) return false;
      break;
    }
  }
  out = crc;
  return true;
}
