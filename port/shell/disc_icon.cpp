/*
 * Turns the save icon stored on a disc image into the program's icon file. Control starts in
 * makeIconFromDisc, which locates the archive in the root directory and wraps the disc in a byte
 * reader. The archive lookup then copies one named file into memory, and the icon step parses it,
 * weighs it against the pixel budget and draws it at each size. Offsets inside the archive are
 * relative to its start, while the reader takes offsets from the start of the image.
 */
#include "disc_icon.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "disc_image_reader.h"
#include "disc_importer.h"
#include "import_log.h"
#include "save_icon.h"

namespace {

constexpr uint64_t kNameRecordBytes = 48;
constexpr size_t kNameBytes = 32;
// The save icon is at most a few hundred kilobytes; an entry claiming more is
// not read into memory.
constexpr uint64_t kMaxIconFileBytes = 16u << 20;

uint32_t readLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Subtracts instead of adding offset and bytes, so a huge value cannot wrap round and pass; the
// first test keeps the subtraction from going below zero. With 100 archive bytes and offset 90, up
// to 10 bytes fit.
bool insideArchive(uint64_t offset, uint64_t bytes, uint64_t archiveBytes) {
  return offset <= archiveBytes && bytes <= archiveBytes - offset;
}

}  // namespace

bool readAfsFileByName(const DiscByteReader& read, uint64_t archiveOffset, uint64_t archiveBytes,
                       std::string_view name, std::vector<uint8_t>& out) {
  uint8_t header[8];
  // 16 bytes are the 8-byte header plus one 8-byte table entry.
  if (archiveBytes < 16 || !read(archiveOffset, header, 8) || std::memcmp(header, "AFS", 3) != 0) return false;
  const uint32_t count = readLe32(header + 4);
  // The table holds count + 1 entries (the last one locates the names). The
  // sum is taken in 64 bits: a count of 0xFFFFFFFF must not wrap to an empty
  // table, and the table has to fit in the archive before it is read.
  const uint64_t tableBytes = (uint64_t(count) + 1) * 8;
  if (count == 0 || !insideArchive(8, tableBytes, archiveBytes)) return false;
  std::vector<uint8_t> table(tableBytes);
  if (!read(archiveOffset + 8, table.data(), tableBytes)) return false;

  // The entry after the last file locates the names: with a count of 2 it starts at table byte 16,
  // its size at byte 20.
  const uint32_t namesOffset = readLe32(&table[8ull * count]);
  const uint32_t namesBytes = readLe32(&table[8ull * count + 4]);
  if (namesBytes == 0 || !insideArchive(namesOffset, namesBytes, archiveBytes)) return false;
  std::vector<uint8_t> names(namesBytes);
  if (!read(archiveOffset + namesOffset, names.data(), namesBytes)) return false;

  const std::string wanted = uppercaseCopy(name);
  // The names block may be shorter than the count implies, so the loop ends at the last whole
  // record: 100 bytes yield at most two.
  for (uint64_t i = 0; i < count && (i + 1) * kNameRecordBytes <= names.size(); ++i) {
    const char* record = reinterpret_cast<const char*>(&names[i * kNameRecordBytes]);
    // A name that fills all 32 bytes has no terminator, hence the bounded length.
    const std::string recordName(record, strnlen(record, kNameBytes));
    if (uppercaseCopy(recordName) != wanted) continue;
    const uint32_t fileOffset = readLe32(&table[8 * i]);
    const uint32_t fileBytes = readLe32(&table[8 * i + 4]);
    // The first matching name decides; a bad extent fails the lookup without trying later
    // duplicates.
    if (fileBytes > kMaxIconFileBytes || !insideArchive(fileOffset, fileBytes, archiveBytes)) return false;
    out.assign(fileBytes, 0);
    return read(archiveOffset + fileOffset, out.data(), fileBytes);
  }
  return false;
}

IconMaking iconImagesFromSaveIcon(const std::vector<uint8_t>& saveIcon, std::vector<IcoImage>& images,
                                  int* refusedSize, uint64_t* refusedPixels) {
  SaveIconMesh mesh;
  SaveIconTexture texture;
  if (!parseSaveIcon(saveIcon, mesh, texture)) return IconMaking::kNotASaveIcon;
  for (int size : kIconSizes) {
    const uint64_t pixels = saveIconPixelsToVisit(mesh, size);
    if (pixels <= saveIconPixelBudget(size)) continue;
    if (refusedSize) *refusedSize = size;
    if (refusedPixels) *refusedPixels = pixels;
    return IconMaking::kOverBudget;
  }
  // Reached only when every size is within budget, so a refusal leaves the caller's images as they
  // were.
  images.clear();
  for (int size : kIconSizes) images.push_back({size, makeIcoImage(renderSaveIcon(mesh, texture, size), size)});
  return IconMaking::kMade;
}

bool makeIconFromDisc(ImporterDisc& disc, const std::filesystem::path& icoPath) {
  DiscEntry archive;
  if (!findRootEntry(disc, kIconArchiveName, archive) || archive.isDirectory || archive.size <= 15) return false;
  const DiscByteReader read = [&disc](uint64_t offset, void* dst, uint64_t count) {
    return disc.readBytes(offset, dst, count);
  };
  // The record's size may claim more than the image holds; the archive's
  // tables are measured against what it does hold.
  const uint64_t offset = uint64_t(archive.sector) * kDiscSectorBytes;
  // An archive starting past the image's end gets 0 bytes, which the lookup refuses as too short.
  const uint64_t inside = offset < disc.imageBytes() ? disc.imageBytes() - offset : 0;
  std::vector<uint8_t> saveIcon;
  if (!readAfsFileByName(read, offset, std::min<uint64_t>(archive.size, inside), kSaveIconName, saveIcon)) {
    return false;
  }
  std::vector<IcoImage> images;
  int size = 0;
  uint64_t pixels = 0;
  switch (iconImagesFromSaveIcon(saveIcon, images, &size, &pixels)) {
    case IconMaking::kMade:
      return writeIcoFile(icoPath, images);
    case IconMaking::kOverBudget:
      importLogLine("the save icon is refused: drawn at " + std::to_string(size) + " pixels it would visit " +
                    std::to_string(pixels) + " pixels, over the budget of " +
                    std::to_string(saveIconPixelBudget(size)) + " (" + std::to_string(kSaveIconBudgetPerCanvasPixel) +
                    " times its " + std::to_string(4 * size) + " x " + std::to_string(4 * size) + " canvas)");
      return false;
    case IconMaking::kNotASaveIcon:
      break;
  }
  return false;
}
