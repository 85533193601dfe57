#include "disc_importer.h"

#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>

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

// The copy runs in two steps: the walk reads every directory, checks every
// name and plans each folder and file, and only a plan that passes the bound
// is written. The bound is the image's size: files of a real disc lie side by
// side in it, so together they can never need more; records that share an
// extent are made from the first copy by a hard link instead of being
// written again.
class TreeCopy {
 public:
  TreeCopy(ImporterDisc& disc, uint64_t maxFileBytes)
      : disc_(disc), maxFileBytes_(maxFileBytes), bound_(disc.imageBytes()) {
    visited_.insert(disc.rootSector());
  }

  TreeCopyResult run(const std::vector<DiscEntry>& entries, const fs::path& destination) {
    if (makeFolder(destination) != TreeCopyResult::kCopied) return TreeCopyResult::kFailed;
    if (!plan(entries, destination, 0)) return TreeCopyResult::kFailed;
    if (plannedBytes_ > bound_) {
      refuseOverBound(plannedBytes_);
      return TreeCopyResult::kOverBound;
    }
    for (const Step& step : steps_) {
      const TreeCopyResult result = step.file ? writeFile(*step.file, step.destination) : makeFolder(step.destination);
      if (result != TreeCopyResult::kCopied) return result;
    }
    return TreeCopyResult::kCopied;
  }

  uint64_t bytesWritten() const { return written_; }

 private:
  struct Step {
    fs::path destination;
    const DiscEntry* file;  // none: a folder
  };
  using Extent = std::pair<uint32_t, uint32_t>;  // first sector, size

  bool plan(const std::vector<DiscEntry>& entries, const fs::path& destination, int depth) {
    for (const DiscEntry& entry : entries) {
      if (!isSafeDiscName(entry.name)) {
        importLogLine("refused the disc name " + printableName(entry.name) + ": it would leave the game folder");
        return false;
      }
      if (entry.isDirectory) {
        if (!planDirectory(entry, destination, depth)) return false;
      } else if (upperExtension(entry.name) != ".AFS" && entry.size <= maxFileBytes_) {
        // A file the image does not hold cannot be read; it is not counted.
        if (!extentInsideImage(disc_, uint64_t(entry.sector) * kSector, entry.size)) {
          importLogLine("could not copy " + printableName(entry.name));
          return false;
        }
        if (planned_.insert({entry.sector, entry.size}).second) plannedBytes_ += entry.size;
        steps_.push_back({destination / entry.name, &entry});
      }
    }
    return true;
  }

  bool planDirectory(const DiscEntry& entry, const fs::path& destination, int depth) {
    if (depth + 1 >= kMaxDirectoryDepth) {
      importLogLine("directory nested deeper than " + std::to_string(kMaxDirectoryDepth) + " levels at " +
                    printableName(entry.name));
      return false;
    }
    if (!visited_.insert(entry.sector).second) {
      importLogLine("directory loop at " + printableName(entry.name));
      return false;
    }
    std::vector<DiscEntry>& children = directories_.emplace_back();
    if (!readDirectory(disc_, entry.sector, entry.size, children)) {
      importLogLine("could not copy " + printableName(entry.name));
      return false;
    }
    steps_.push_back({destination / entry.name, nullptr});
    return plan(children, destination / entry.name, depth + 1);
  }

  TreeCopyResult makeFolder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (!error) return TreeCopyResult::kCopied;
    importLogLine("could not create the folder " + folder.string());
    return TreeCopyResult::kFailed;
  }

  TreeCopyResult writeFile(const DiscEntry& entry, const fs::path& target) {
    const Extent extent{entry.sector, entry.size};
    if (const auto first = copies_.find(extent); first != copies_.end()) {
      if (linkInPlace(first->second, target)) return TreeCopyResult::kCopied;
    }
    // A copy of its own: the first of its extent, or one the folder's file
    // system would not link.
    if (entry.size > bound_ - written_) {
      refuseOverBound(written_ + entry.size);
      return TreeCopyResult::kOverBound;
    }
    std::vector<uint8_t> bytes;
    if (!readEntryFile(disc_, entry, bytes) || !writeBinaryFile(target, bytes)) {
      importLogLine("could not copy " + printableName(entry.name));
      return TreeCopyResult::kFailed;
    }
    written_ += entry.size;
    copies_.emplace(extent, target);
    return TreeCopyResult::kCopied;
  }

  // A hard link made under the temporary name and renamed over the target,
  // so an earlier file of that name is replaced whole.
  static bool linkInPlace(const fs::path& existing, const fs::path& target) {
    const fs::path temporary = temporaryPathFor(target);
    std::error_code error;
    fs::remove(temporary, error);
    fs::create_hard_link(existing, temporary, error);
    if (error) return false;
    fs::rename(temporary, target, error);
    if (!error) return true;
    fs::remove(temporary, error);
    return false;
  }

  void refuseOverBound(uint64_t bytes) const {
    importLogLine("refused the disc's files: copying them would write " + std::to_string(bytes) +
                  " bytes, more than the image's " + std::to_string(bound_) + " bytes");
  }

  ImporterDisc& disc_;
  uint64_t maxFileBytes_;
  uint64_t bound_;
  std::unordered_set<uint32_t> visited_;
  // The listings the plan's steps point into; a deque keeps them in place.
  std::deque<std::vector<DiscEntry>> directories_;
  std::vector<Step> steps_;
  std::set<Extent> planned_;
  uint64_t plannedBytes_ = 0;
  std::map<Extent, fs::path> copies_;
  uint64_t written_ = 0;
};

// The root must be a directory the walk can read: some bytes, no more than a
// directory may have, inside the image.
bool rootExtentPlausible(const ImporterDisc& disc) {
  const uint64_t bytes = (uint64_t(disc.rootSize()) + kSector - 1) / kSector * kSector;
  return bytes != 0 && bytes <= kMaxDirectoryBytes &&
         extentInsideImage(disc, uint64_t(disc.rootSector()) * kSector, bytes);
}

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

TreeCopyResult copyDiscTree(ImporterDisc& disc, const std::vector<DiscEntry>& entries, const fs::path& destination,
                            uint64_t maxFileBytes, uint64_t* bytesWritten) {
  TreeCopy tree(disc, maxFileBytes);
  const TreeCopyResult result = tree.run(entries, destination);
  if (bytesWritten) *bytesWritten = tree.bytesWritten();
  return result;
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
  if (!rootExtentPlausible(disc)) {
    importLogLine("the root directory's extent is absurd: sector " + std::to_string(disc.rootSector()) + ", " +
                  std::to_string(disc.rootSize()) + " bytes, image " + std::to_string(disc.imageBytes()) +
                  " bytes");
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
  switch (copyDiscTree(disc, root, gameFolder)) {
    case TreeCopyResult::kCopied:
      break;
    case TreeCopyResult::kFailed:
      return kImportWriteFailed;
    case TreeCopyResult::kOverBound:
      return kImportNotSupportedDisc;
  }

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
