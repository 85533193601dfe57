/*
 * Builds the archive in memory in two passes. The first walks the input sizes to fix each file's
 * offset and the end of the data; the second fills a zeroed buffer through put32 and put16, which
 * store little-endian values at absolute positions. The name table goes last, behind the padded
 * file data. With names off the function returns before writing it, which leaves its pointer and
 * size in the header zero.
 */
#include "afs_writer.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kAlign = 2048;
constexpr size_t kNameRecord = 48;
constexpr size_t kNameBytes = 32;

// Exact multiples stay as they are: 24 gives 2048, 2048 gives 2048, 2049 gives 4096.
size_t alignUp(size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

void put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void put16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
  out[at] = static_cast<uint8_t>(v);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

std::vector<uint8_t> buildAfsArchive(const std::vector<AfsInputFile>& files, const AfsWriterOptions& options) {
  const size_t n = files.size();
  const size_t headerBytes = 8 + 8 * n + 8;
  size_t cursor = alignUp(headerBytes);
  std::vector<size_t> offsets;
  for (const AfsInputFile& f : files) {
    offsets.push_back(cursor);
    // An empty file does not move the cursor, so the file after it gets the same offset.
    cursor = alignUp(cursor + f.bytes.size());
  }
  const size_t nameTableOffset = cursor;
  const size_t nameTableBytes = kNameRecord * n;
  const size_t total = options.names ? alignUp(nameTableOffset + nameTableBytes) : cursor;

  std::vector<uint8_t> out(std::max(total, alignUp(headerBytes)), 0);
  std::memcpy(out.data(), "AFS", 4);
  // The override changes this field only; the tables and the data are still laid out for n files.
  put32(out, 4, options.count.value_or(static_cast<uint32_t>(n)));
  for (size_t i = 0; i < n; ++i) {
    put32(out, 8 + 8 * i, static_cast<uint32_t>(offsets[i]));
    put32(out, 12 + 8 * i, static_cast<uint32_t>(files[i].bytes.size()));
    std::copy(files[i].bytes.begin(), files[i].bytes.end(), out.begin() + offsets[i]);
  }
  if (!options.names) return out;

  put32(out, 8 + 8 * n, static_cast<uint32_t>(nameTableOffset));
  put32(out, 12 + 8 * n, options.nameTableSize.value_or(static_cast<uint32_t>(nameTableBytes)));
  for (size_t i = 0; i < n; ++i) {
    const size_t record = nameTableOffset + kNameRecord * i;
    // A longer name is cut at 32 bytes without a terminator; a shorter one is padded by the
    // buffer's zeros.
    std::memcpy(&out[record], files[i].name.data(), std::min(files[i].name.size(), kNameBytes));
    // Date (year, month, day, hour, minute, second) and size follow the name,
    // so the byte after a full 32-byte name is never zero.
    const uint16_t date[6] = {2004, 6, 15, 12, 30, 45};
    // 2004 is 0x07D4 and goes in low byte first, so byte 32 of the record is 0xD4.
    for (int k = 0; k < 6; ++k) put16(out, record + kNameBytes + 2 * k, date[k]);
    put32(out, record + kNameBytes + 12, static_cast<uint32_t>(files[i].bytes.size()));
  }
  return out;
}
