// Memory-card directory listings as the guest reads them: 64-byte entries
// with local time stamps, "." and ".." first, then the folder's entries in
// case-insensitive name order, filtered by a pattern whose '*' and '?' match
// in exact case.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "card_file_shadows.h"

namespace ps2_stubs {

inline constexpr size_t kMcDirEntryBytes = 64;
inline constexpr uint16_t kMcAttrFile = 0x8093;
inline constexpr uint16_t kMcAttrDirectory = 0x80A3;
inline constexpr uint32_t kMcSizeUnknown = 0xFFFFFFFFu;

// Byte 0 unused, then second, minute, hour, day, month, year (u16).
struct McDateTime {
  std::array<uint8_t, 8> bytes{};
};

// The host's local time of an instant (seconds since 1970, UTC); all zero
// when the conversion fails.
McDateTime mcDateTimeFromTime(int64_t seconds);

struct McDirEntry {
  McDateTime created;
  McDateTime modified;  // always equal to created
  uint32_t size = 0;
  uint16_t attributes = 0;
  std::array<char, 32> name{};  // at most 31 bytes and a NUL

  void encode(uint8_t* out) const;  // 64 bytes, little-endian
};

bool mcWildcardMatch(std::string_view pattern, std::string_view name);
// ASCII letters lowered, then bytewise; a prefix sorts first.
bool mcEntryNameLess(std::string_view a, std::string_view b);
// Appends the entry for "." or ".." when the pattern lets it through.
void mcAddDotEntry(std::string_view pattern, std::string_view name, int64_t now, std::vector<McDirEntry>& list);

// The whole listing of one host folder under a pattern, dot entries first. A
// folder that cannot be opened lists only the dot entries; an error part-way
// through ends the walk with what was collected. Files that shadows hold
// (pending saves) are listed as the shadows show them.
std::vector<McDirEntry> mcListFolder(const std::filesystem::path& folder, std::string_view pattern, int64_t now,
                                     const std::vector<PendingCardFile>& pending = {});

}  // namespace ps2_stubs
