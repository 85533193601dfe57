// Builds the game folder, "game" beside the program, from the player's disc
// image: every file of the disc except the large .AFS archives (and anything
// over 64 MiB), which stay readable in the copy of the image kept there as
// "disc.iso", then the program's icon from the disc's save icon.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* kGameFolderName = "game";
inline constexpr const char* kBootExecutableName = "TDUS_904.12";
inline constexpr const char* kDiscCopyName = "disc.iso";
inline constexpr const char* kIconFileName = "bmqac.ico";
inline constexpr uint64_t kMaxCopiedFileBytes = 0x4000000;  // 64 MiB

// Results of an import, which are also the exit codes of "--import".
enum ImportResult : int {
  kImportDone = 0,
  kImportNotSupportedDisc = 2,  // not the supported disc, or not a (whole) disc image
  kImportWriteFailed = 3,       // the game folder could not be written
  kImportNoIcon = 4,            // folder built, icon not made
};

// One directory record as the importer reads it.
struct DiscEntry {
  std::string name;  // version suffix and one trailing dot removed
  uint32_t sector = 0;
  uint32_t size = 0;
  bool isDirectory = false;
};

// The disc image opened for one import: whole-directory walks from the root
// and whole-range reads at byte offsets, nothing cached.
class ImporterDisc {
 public:
  bool open(const std::filesystem::path& path);
  bool isOpen() const { return stream_.is_open(); }
  const std::filesystem::path& path() const { return path_; }
  uint64_t imageBytes() const { return imageBytes_; }
  // The volume's size as its descriptor gives it.
  uint64_t volumeBytes() const { return volumeBytes_; }
  uint32_t rootSector() const { return rootSector_; }
  uint32_t rootSize() const { return rootSize_; }

  // False when fewer than `count` bytes arrive.
  bool readBytes(uint64_t offset, void* dst, uint64_t count);
  bool readSectors(uint32_t sector, uint32_t count, void* dst);

 private:
  std::filesystem::path path_;
  std::ifstream stream_;
  uint64_t imageBytes_ = 0;
  uint64_t volumeBytes_ = 0;
  uint32_t rootSector_ = 0;
  uint32_t rootSize_ = 0;
};

// Opens the image and checks its primary volume descriptor (type 1,
// "CD001"); keeps the root directory's extent.
bool openDiscImage(ImporterDisc& disc, const std::filesystem::path& path);

// The entries of one directory, without its self and parent entries; empty
// when the extent cannot be read.
std::vector<DiscEntry> readIsoDirectory(ImporterDisc& disc, uint32_t sector, uint32_t size);
// The root directory entry of that name, compared upper-cased.
bool findRootEntry(ImporterDisc& disc, std::string_view name, DiscEntry& out);
// The whole file; an empty file reads as success. Files over 64 MiB and
// extents past the end of the image are refused before anything is allocated.
bool readEntryFile(ImporterDisc& disc, const DiscEntry& entry, std::vector<uint8_t>& out);
// Writes the bytes through a temporary file and a rename.
bool writeBinaryFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

enum class TreeCopyResult {
  kCopied,
  kFailed,     // a name, a folder or a file could not be taken or written
  kOverBound,  // the files would need more bytes than the image has
};

// Copies the entries (a directory's listing) into the destination, folders by
// recursion. The whole tree is walked and checked before anything is
// written: names that would leave the destination, directory loops, folders
// nested too deep and unreadable directories fail the copy, each with a line
// in the import log. The bytes written are bounded by the image's size: a
// file on an extent already copied is a hard link to the first copy, and a
// tree that would still need more than the image is refused with one log
// line. `maxFileBytes` is the size above which a file stays on the disc only.
TreeCopyResult copyDiscTree(ImporterDisc& disc, const std::vector<DiscEntry>& entries,
                            const std::filesystem::path& destination, uint64_t maxFileBytes = kMaxCopiedFileBytes,
                            uint64_t* bytesWritten = nullptr);

// True for a disc name that is a plain file or folder name: not empty, not
// "." or "..", no '/', '\\' or NUL, no drive letter.
bool isSafeDiscName(std::string_view name);

// The whole import into folder/"game" and folder/"bmqac.ico"; one of the
// ImportResult codes. A disc tree over the copy bound counts as no supported
// disc (2).
int importDiscImage(const std::filesystem::path& image, const std::filesystem::path& folder);

// True when folder/"game" holds the boot executable and a whole disc image.
bool gameFolderBuilt(const std::filesystem::path& folder);

// True when the file is an ISO9660 image at least as long as its volume.
bool discImageComplete(const std::filesystem::path& image);
