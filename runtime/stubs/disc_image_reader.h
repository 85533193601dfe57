// The one shared reader of the player's disc image: finds files by path in
// the ISO9660 tree and copies bytes from any byte offset of the image. The CD
// file search, the CRI file system and the media players all read through it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

inline constexpr uint32_t kDiscSectorBytes = 2048;

// One parsed ISO9660 directory record.
struct IsoDirRecord {
  uint32_t lsn = 0;
  uint32_t size = 0;
  bool isDirectory = false;
  // The identifier cut at its first ';' (FILE.BIN;1 gives FILE.BIN); the self
  // and parent entries keep their one-byte identifiers 0x00 and 0x01.
  std::string name;
};

// Reads the fields of the directory record that starts at `bytes`; `length`
// bytes are available there. The identifier is cut to what lies inside both
// the record and the bytes given.
IsoDirRecord parseDirRecord(const uint8_t* bytes, size_t length);

// Every record of a directory extent held in `bytes`, in order, the self and
// parent entries included. A record length of 0, or a record too short for
// its fields or running past the bytes given, ends the records of its sector;
// the walk goes on at the next sector and ends at the end of the bytes.
std::vector<IsoDirRecord> parseDirectoryExtent(const uint8_t* bytes, size_t length);

// Every byte upper-cased as ASCII: only a to z change.
std::string uppercaseCopy(std::string_view text);

// The image is opened on first use, kept open while its path stays the same,
// and reopened (cache emptied) when the path changes or the last open or check
// failed. Every public call holds the reader's mutex from the open check to
// the end of its walk or read; nothing inside takes another lock, so callers
// may hold theirs.
class DiscImageReader {
 public:
  // The process's reader; created empty on first use, never destroyed.
  static DiscImageReader& instance();

  DiscImageReader() = default;
  DiscImageReader(const DiscImageReader&) = delete;
  DiscImageReader& operator=(const DiscImageReader&) = delete;

  // Finds a file (not a directory) by its path on the disc, '/' or '\'
  // between components, letter case and ";1" suffixes ignored. False for an
  // empty image path, an image that cannot be opened or is no ISO9660 image,
  // or a path that is not found. A file whose extent runs past the image's
  // end is cut to the image, with one warning line when it is first found,
  // so no caller sizes a buffer or a table from bytes the image lacks.
  bool findFile(const std::filesystem::path& image, std::string_view path, IsoDirRecord& out);
  // Copies count bytes from a byte offset of the image. False when no image
  // can be used or the read came short; what was read stays in dst.
  bool read(const std::filesystem::path& image, uint64_t offset, void* dst, uint64_t count);

  // Number of cached lookups (tests and the debugger).
  size_t cachedLookupCount() const;

 private:
  bool openImage(const std::filesystem::path& image);
  bool lookupPath(std::string_view path, IsoDirRecord& out);
  bool readSectors(uint64_t firstSector, uint64_t count, uint8_t* dst);
  bool findInDirectory(const IsoDirRecord& dir, std::string_view component, IsoDirRecord& out);
  void cutToImage(std::string_view path, IsoDirRecord& file) const;

  mutable std::mutex mutex_;
  std::filesystem::path openPath_;
  std::ifstream stream_;
  uint64_t imageBytes_ = 0;
  IsoDirRecord root_;
  std::unordered_map<std::string, IsoDirRecord> cache_;
};

// The process reader on the disc image that the runtime paths name (read at
// every call).
bool discFindFile(const std::string& path, uint32_t& lsn, uint32_t& size);
bool discRead(uint64_t offset, void* dst, uint64_t count);
