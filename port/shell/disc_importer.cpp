#include "disc_importer.h"

#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <unordered_set>

#include "disc_icon.h"
#include "disc_image_reader.h"
#include "import_log.h"
#include "replace_file.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kSector = kDiscSectorBytes;
constexpr uint32_t kDescriptorSector = 16;
// Directories of a real disc take a few sectors; a record claiming more than
// this is damaged, and is refused before a buffer is sized from it.
constexpr uint64_t kMaxDirectoryBytes = 16u << 20;
// ISO9660 nests eight levels deep and extensions somewhat more; anything
// deeper is a crafted tree and would only use up the stack.
constexpr int kMaxDirectoryDepth = 64;

uint32_t readLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool extentInsideImage(const ImporterDisc& disc, uint64_t offset, uint64_t bytes) {
  return offset <= disc.imageBytes() && bytes <= disc.imageBytes() - offset;
}

DiscEntry entryFrom(const IsoDirRecord& record) {
  DiscEntry entry;
  entry.name = record.name;
  if (!entry.name.empty() && entry.name.back() == '.') entry.name.pop_back();
  entry.sector = record.lsn;
  entry.size = record.size;
  entry.isDirectory = record.isDirectory;
  return entry;
}

bool isSelfOrParent(const IsoDirRecord& record) {
  return record.name.size() == 1 && (record.name[0] == '\0' || record.name[0] == '\1');
}

// The directory's entries; false when its extent cannot be read.
bool readDirectory(ImporterDisc& disc, uint32_t sector, uint32_t size, std::vector<DiscEntry>& out) {
  out.clear();
  const uint64_t bytes = (uint64_t(size) + kSector - 1) / kSector * kSector;
  const uint64_t offset = uint64_t(sector) * kSector;
  if (bytes > kMaxDirectoryBytes || !extentInsideImage(disc, offset, bytes)) return false;
  std::vector<uint8_t> extent(bytes);
  if (!disc.readBytes(offset, extent.data(), bytes)) return false;
  for (const IsoDirRecord& record : parseDirectoryExtent(extent.data(), extent.size())) {
    if (!isSelfOrParent(record)) out.push_back(entryFrom(record));
  }
  return true;
}

std::string upperExtension(const std::string& name) {
  // std::filesystem's rule is the one wanted: from the last dot, a dot that
  // starts the name not counting.
  return uppercaseCopy(fs::path(name).extension().string());
}

class TreeCopy {
 public:
  TreeCopy(ImporterDisc& disc, uint64_t maxFileBytes) : disc_(disc), maxFileBytes_(maxFileBytes) {
    visited_.insert(disc.rootSector());
  }

  bool copy(const std::vector<DiscEntry>& entries, const fs::path& destination, int depth) {
    std::error_code error;
    fs::create_directories(destination, error);
    if (error) {
      importLogLine("could not create the folder " + destination.string());
      return false;
    }
    for (const DiscEntry& entry : entries) {
      if (!isSafeDiscName(entry.name)) {
        importLogLine("refused the disc name " + printableName(entry.name) + ": it would leave the game folder");
        return false;
      }
      if (entry.isDirectory ? !copyDirectory(entry, destination, depth) : !copyFile(entry, destination)) {
        return false;
      }
    }
    return true;
  }

 private:
  bool copyDirectory(const DiscEntry& entry, const fs::path& destination, int depth) {
    if (depth + 1 >= kMaxDirectoryDepth || !visited_.insert(entry.sector).second) {
      importLogLine("directory loop at " + printableName(entry.name));
      return false;
    }
    std::vector<DiscEntry> children;
    if (!readDirectory(disc_, entry.sector, entry.size, children)) {
      importLogLine("could not copy " + printableName(entry.name));
      return false;
    }
    return copy(children, destination / entry.name, depth + 1);
  }

  bool copyFile(const DiscEntry& entry, const fs::path& destination) {
    if (upperExtension(entry.name) == ".AFS" || entry.size > maxFileBytes_) return true;
    std::vector<uint8_t> bytes;
    if (!readEntryFile(disc_, entry, bytes) || !writeBinaryFile(destination / entry.name, bytes)) {
      importLogLine("could not copy " + printableName(entry.name));
      return false;
    }
    return true;
  }

  ImporterDisc& disc_;
  uint64_t maxFileBytes_;
  std::unordered_set<uint32_t> visited_;
};

bool systemConfigNamesBootFile(ImporterDisc& disc) {
  DiscEntry config;
  std::vector<uint8_t> bytes;
  if (!findRootEntry(disc, "SYSTEM.CNF", config) || config.isDirectory || !readEntryFile(disc, config, bytes)) {
    return false;
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return text.find(kBootExecutableName) != std::string_view::npos;
}

bool bootFilePresent(ImporterDisc& disc) {
  DiscEntry boot;
  return findRootEntry(disc, kBootExecutableName, boot) && !boot.isDirectory &&
         extentInsideImage(disc, uint64_t(boot.sector) * kSector, boot.size);
}

bool sameFile(const fs::path& a, const fs::path& b) {
  std::error_code error;
  const bool same = fs::equivalent(a, b, error);
  return !error && same;
}

}  // namespace

bool ImporterDisc::open(const fs::path& path) {
  stream_.close();
  stream_.clear();
  path_ = path;
  imageBytes_ = volumeBytes_ = 0;
  rootSector_ = rootSize_ = 0;
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return false;
  const uintmax_t bytes = fs::file_size(path, error);
  if (error) return false;
  stream_.open(path, std::ios::in | std::ios::binary);
  if (!stream_.is_open()) return false;
  imageBytes_ = bytes;
  uint8_t descriptor[kSector];
  if (!readSectors(kDescriptorSector, 1, descriptor) || descriptor[0] != 1 ||
      std::memcmp(descriptor + 1, "CD001", 5) != 0) {
    stream_.close();
    return false;
  }
  volumeBytes_ = uint64_t(readLe32(descriptor + 80)) * kSector;
  rootSector_ = readLe32(descriptor + 158);
  rootSize_ = readLe32(descriptor + 166);
  return true;
}

bool ImporterDisc::readBytes(uint64_t offset, void* dst, uint64_t count) {
  if (!stream_.is_open() || (!dst && count != 0)) return false;
  if (!extentInsideImage(*this, offset, count) ||
      count > uint64_t(std::numeric_limits<std::streamsize>::max())) {
    return false;
  }
  if (count == 0) return true;
  stream_.clear();
  stream_.seekg(static_cast<std::streamoff>(offset));
  stream_.read(static_cast<char*>(dst), static_cast<std::streamsize>(count));
  return stream_.gcount() == static_cast<std::streamsize>(count);
}

bool ImporterDisc::readSectors(uint32_t sector, uint32_t count, void* dst) {
  return readBytes(uint64_t(sector) * kSector, dst, uint64_t(count) * kSector);
}

bool openDiscImage(ImporterDisc& disc, const fs::path& path) { return disc.open(path); }

std::vector<DiscEntry> readIsoDirectory(ImporterDisc& disc, uint32_t sector, uint32_t size) {
  std::vector<DiscEntry> entries;
  readDirectory(disc, sector, size, entries);
  return entries;
}

bool findRootEntry(ImporterDisc& disc, std::string_view name, DiscEntry& out) {
  const std::string wanted = uppercaseCopy(name);
  for (DiscEntry& entry : readIsoDirectory(disc, disc.rootSector(), disc.rootSize())) {
    if (uppercaseCopy(entry.name) == wanted) {
      out = std::move(entry);
      return true;
    }
  }
  return false;
}

bool readEntryFile(ImporterDisc& disc, const DiscEntry& entry, std::vector<uint8_t>& out) {
  out.clear();
  if (entry.size == 0) return true;
  const uint64_t offset = uint64_t(entry.sector) * kSector;
  if (entry.size > kMaxCopiedFileBytes || !extentInsideImage(disc, offset, entry.size)) return false;
  out.resize(entry.size);
  if (disc.readBytes(offset, out.data(), entry.size)) return true;
  out.clear();
  return false;
}

bool writeBinaryFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  return replaceFileContents(path, bytes);
}

bool copyDiscTree(ImporterDisc& disc, const std::vector<DiscEntry>& entries, const fs::path& destination,
                  uint64_t maxFileBytes) {
  TreeCopy tree(disc, maxFileBytes);
  return tree.copy(entries, destination, 0);
}

bool isSafeDiscName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  const bool driveLetter = name.size() >= 2 && name[1] == ':' &&
                           ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  return !driveLetter;
}

int importDiscImage(const fs::path& image, const fs::path& folder) {
  ImporterDisc disc;
  if (!openDiscImage(disc, image)) {
    importLogLine("not a disc image: " + image.string());
    return kImportNotSupportedDisc;
  }
  // A download or copy that stopped early still starts like a disc; its
  // archives, read from the image while the game runs, would be missing.
  if (disc.imageBytes() < disc.volumeBytes()) {
    importLogLine("the disc image is cut short (" + std::to_string(disc.imageBytes()) + " of " +
                  std::to_string(disc.volumeBytes()) + " bytes): " + image.string());
    return kImportNotSupportedDisc;
  }
  if (!systemConfigNamesBootFile(disc)) {
    importLogLine("not Brookmead: Quiet Acres SE (TDUS-904.12): " + image.string());
    return kImportNotSupportedDisc;
  }
  if (!bootFilePresent(disc)) {
    importLogLine(std::string("the disc has no boot file ") + kBootExecutableName + ": " + image.string());
    importLogLine("not Brookmead: Quiet Acres SE (TDUS-904.12): " + image.string());
    return kImportNotSupportedDisc;
  }

  const fs::path gameFolder = folder / kGameFolderName;
  std::vector<DiscEntry> root;
  if (!readDirectory(disc, disc.rootSector(), disc.rootSize(), root)) {
    importLogLine("could not copy the root folder");
    return kImportWriteFailed;
  }
  if (!copyDiscTree(disc, root, gameFolder)) return kImportWriteFailed;

  const fs::path discCopy = gameFolder / kDiscCopyName;
  if (!sameFile(discCopy, image)) {
    importLogLine("copying the disc image to " + discCopy.string());
    if (!replaceFileWithCopy(discCopy, image, disc.imageBytes())) {
      importLogLine("could not copy the disc image");
      return kImportWriteFailed;
    }
  }

  if (!makeIconFromDisc(disc, folder / kIconFileName)) {
    importLogLine("no icon made");
    return kImportNoIcon;
  }
  importLogLine("game folder ready: " + gameFolder.string());
  return kImportDone;
}

bool discImageComplete(const fs::path& image) {
  ImporterDisc disc;
  return disc.open(image) && disc.imageBytes() >= disc.volumeBytes();
}

bool gameFolderBuilt(const fs::path& folder) {
  const fs::path gameFolder = folder / kGameFolderName;
  std::error_code error;
  return fs::is_regular_file(gameFolder / kBootExecutableName, error) &&
         discImageComplete(gameFolder / kDiscCopyName);
}
