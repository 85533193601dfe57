/*
 * Builds icon files from square RGBA pictures and reads them back, entirely in byte vectors. For
 * writing, makeIcoImage turns a picture into a bitmap body, icoFileBytes puts a directory in front
 * of the bodies, and writeIcoFile hands the bytes to replaceFileContents. For reading,
 * readIcoDirectory collects the entries and decodeIcoImage chooses between PNG and bitmap by
 * looking at an entry's first bytes. Numbers are little endian on both paths, and the get helpers
 * do no bounds checks, so their callers must test lengths first.
 */
#include "ico_file.h"

#include <cstring>

#include "replace_file.h"

using kiln::platform::Image;
using kiln::platform::PixelFormat;

namespace {

constexpr uint32_t kBitmapHeaderBytes = 40;
constexpr size_t kFileHeaderBytes = 6;
constexpr size_t kEntryBytes = 16;

void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

uint16_t get16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// A mask row has one bit per pixel and is padded to whole 4-byte words: size 48 needs two words,
// so 8 bytes.
uint32_t maskRowBytes(int size) { return ((uint32_t(size) + 31) / 32) * 4; }

// Relies on decodeIcoImage having checked that the entry lies inside the file. The length test
// comes before the first read, which keeps the header reads inside the entry.
Image decodeBitmap(const std::vector<uint8_t>& file, const IcoEntry& entry) {
  const size_t at = entry.offset;
  if (entry.bytes < kBitmapHeaderBytes || get32(file, at) != kBitmapHeaderBytes) return Image();
  const int32_t width = static_cast<int32_t>(get32(file, at + 4));
  const int32_t height = static_cast<int32_t>(get32(file, at + 8));
  // The stored height counts the colour rows and the mask rows together, so a 32-pixel icon says
  // 64. Width is limited first, so doubling it cannot overflow and the picture stays at 4 MiB or
  // less.
  if (width < 1 || width > 1024 || height != 2 * width || get16(file, at + 14) != 32 || get32(file, at + 16) != 0) {
    return Image();
  }
  const uint64_t pixelBytes = uint64_t(width) * width * 4;
  // Only the colour rows have to be present. The mask is not read, because transparency comes from
  // the alpha bytes.
  if (kBitmapHeaderBytes + pixelBytes > entry.bytes) return Image();
  Image image(width, width, PixelFormat::Rgba8);
  const uint8_t* pixels = file.data() + at + kBitmapHeaderBytes;
  for (int y = 0; y < width; ++y) {
    // Rows are stored bottom first: at width 32, target row 0 comes from stored row 31.
    const uint8_t* source = pixels + size_t(width - 1 - y) * width * 4;
    uint8_t* target = image.row(y);
    for (int x = 0; x < width; ++x) {
      target[4 * x + 0] = source[4 * x + 2];
      target[4 * x + 1] = source[4 * x + 1];
      target[4 * x + 2] = source[4 * x + 0];
      target[4 * x + 3] = source[4 * x + 3];
    }
  }
  return image;
}

}  // namespace

std::vector<uint8_t> makeIcoImage(const Image& image, int size) {
  if (size < 1 || image.width != size || image.height != size || image.format != PixelFormat::Rgba8) return {};
  const uint32_t maskRow = maskRowBytes(size);
  const uint32_t n = static_cast<uint32_t>(size);
  std::vector<uint8_t> out;
  out.reserve(kBitmapHeaderBytes + 4 * n * n + n * maskRow);
  put32(out, kBitmapHeaderBytes);
  put32(out, n);
  // Twice the size, for the colour rows plus the mask rows; decodeBitmap insists on this.
  put32(out, 2 * n);
  put16(out, 1);
  put16(out, 32);
  put32(out, 0);
  put32(out, 4 * n * n + n * maskRow);
  // Resolution and palette counts, unused here, which bring the header from 24 to its declared 40
  // bytes.
  for (int i = 0; i < 4; ++i) put32(out, 0);
  for (int y = size - 1; y >= 0; --y) {
    const uint8_t* row = image.row(y);
    for (int x = 0; x < size; ++x) {
      out.push_back(row[4 * x + 2]);
      out.push_back(row[4 * x + 1]);
      out.push_back(row[4 * x + 0]);
      out.push_back(row[4 * x + 3]);
    }
  }
  for (int y = size - 1; y >= 0; --y) {
    const size_t start = out.size();
    out.resize(start + maskRow, 0);
    const uint8_t* row = image.row(y);
    for (int x = 0; x < size; ++x) {
      // The leftmost pixel is the highest bit: x = 10 sets 0x20 in the row's second byte.
      if (row[4 * x + 3] == 0) out[start + x / 8] |= uint8_t(0x80 >> (x & 7));
    }
  }
  return out;
}

std::vector<uint8_t> icoFileBytes(const std::vector<IcoImage>& images) {
  std::vector<uint8_t> out;
  put16(out, 0);
  put16(out, 1);
  put16(out, static_cast<uint16_t>(images.size()));
  // Image data starts right after the directory: with three images, the first offset is 6 + 3 * 16
  // = 54.
  uint32_t offset = static_cast<uint32_t>(kFileHeaderBytes + kEntryBytes * images.size());
  for (const IcoImage& image : images) {
    // A byte cannot hold 256, so 0 stands for it; IcoEntry::width() turns it back.
    const uint8_t side = image.size >= 256 ? 0 : static_cast<uint8_t>(image.size);
    out.push_back(side);
    out.push_back(side);
    out.push_back(0);
    out.push_back(0);
    put16(out, 1);
    put16(out, 32);
    put32(out, static_cast<uint32_t>(image.bytes.size()));
    put32(out, offset);
    offset += static_cast<uint32_t>(image.bytes.size());
  }
  // Must keep the order of the loop above, since the offsets were added up in that order.
  for (const IcoImage& image : images) out.insert(out.end(), image.bytes.begin(), image.bytes.end());
  return out;
}

bool writeIcoFile(const std::filesystem::path& path, const std::vector<IcoImage>& images) {
  return replaceFileContents(path, icoFileBytes(images));
}

// After a false return, entries can still hold those read before the bad one.
bool readIcoDirectory(const std::vector<uint8_t>& file, std::vector<IcoEntry>& entries) {
  entries.clear();
  if (file.size() <= 5 || get16(file, 2) != 1) return false;
  const size_t count = get16(file, 4);
  for (size_t i = 0; i < count; ++i) {
    const size_t at = kFileHeaderBytes + kEntryBytes * i;
    if (at + kEntryBytes > file.size()) return false;
    IcoEntry entry;
    std::memcpy(entry.directory, file.data() + at, 8);
    entry.bytes = get32(file, at + 8);
    entry.offset = get32(file, at + 12);
    // Summed in 64 bits, so a large offset plus a large length cannot wrap round and pass.
    if (uint64_t(entry.offset) + entry.bytes > file.size()) return false;
    entries.push_back(entry);
  }
  return true;
}

Image decodeIcoImage(const std::vector<uint8_t>& file, const IcoEntry& entry) {
  // Checked again here because nothing ties the entry passed in to this particular file.
  if (uint64_t(entry.offset) + entry.bytes > file.size()) return Image();
  static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (entry.bytes >= 8 && std::memcmp(file.data() + entry.offset, kPngSignature, 8) == 0) {
    const std::vector<uint8_t> png(file.begin() + entry.offset, file.begin() + entry.offset + entry.bytes);
    return kiln::platform::decodePng(png);
  }
  return decodeBitmap(file, entry);
}
