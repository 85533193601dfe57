// Lays out an AFS archive: the "AFS" header with the file count, the table of
// (offset, size) pairs, the name-table pointer, the files on 2048-byte
// boundaries and a name table of 48-byte records (a 32-byte name, a date and
// the file's size).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct AfsInputFile {
  std::string name;  // at most 32 bytes are stored
  std::vector<uint8_t> bytes;
};

struct AfsWriterOptions {
  bool names = true;
  // Stored in place of the name table's real size (for damaged fixtures).
  std::optional<uint32_t> nameTableSize;
  // Stored in place of the file count (for damaged fixtures).
  std::optional<uint32_t> count;
};

std::vector<uint8_t> buildAfsArchive(const std::vector<AfsInputFile>& files, const AfsWriterOptions& options);
