/*
 * Builds the table a guest program sees when it lists a memory-card folder. mcListFolder gathers
 * the host's names, lays the pending files of the shadows over them by name, sorts the merged
 * rows, and then filters them by pattern and turns the survivors into entries. Entries stay in
 * host form until encode lays one out as guest bytes. Nothing is remembered between calls: the
 * caller passes in the clock value and the pending files.
 */
#include "memory_card_directory.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace ps2_stubs {
namespace {

unsigned char lowerAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// The name array starts zeroed and takes at most 31 bytes, so the last one stays NUL: a 40-byte
// name keeps its first 31.
McDirEntry makeEntry(std::string_view name, const McDateTime& stamp, uint32_t size, uint16_t attributes) {
  McDirEntry entry;
  entry.created = stamp;
  entry.modified = stamp;
  entry.size = size;
  entry.attributes = attributes;
  std::memcpy(entry.name.data(), name.data(), std::min<size_t>(name.size(), entry.name.size() - 1));
  return entry;
}

// The file clock's epoch depends on the library, so the time goes through the system clock before
// it is counted as seconds since 1970. A time the host cannot give becomes the fallback.
int64_t lastWriteSeconds(const fs::path& path, int64_t fallback) {
  std::error_code ec;
  const fs::file_time_type written = fs::last_write_time(path, ec);
  if (ec) return fallback;
  const auto system = std::chrono::file_clock::to_sys(written);
  return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

McDirEntry describeHostEntry(const fs::directory_entry& host, const std::string& name, int64_t now) {
  std::error_code ec;
  // Links are followed, so a link to a folder is listed as a folder. An entry the host cannot
  // examine is treated as a file.
  const bool directory = fs::is_directory(host.path(), ec) && !ec;
  uint32_t size = 0;
  if (!directory) {
    ec.clear();
    const uintmax_t bytes = fs::file_size(host.path(), ec);
    size = ec ? kMcSizeUnknown : static_cast<uint32_t>(bytes);
  }
  return makeEntry(name, mcDateTimeFromTime(lastWriteSeconds(host.path(), now)), size,
                   directory ? kMcAttrDirectory : kMcAttrFile);
}

}  // namespace

McDateTime mcDateTimeFromTime(int64_t seconds) {
  McDateTime stamp;
  const std::time_t instant = static_cast<std::time_t>(seconds);
  std::tm local{};
  // localtime_r fills the caller's own struct, so threads do not share a result buffer.
  if (!localtime_r(&instant, &local)) return stamp;
  // The C library counts years from 1900 and months from 0. The year 2024 is 0x07E8, stored as
  // 0xE8 and then 0x07.
  const int year = local.tm_year + 1900;
  stamp.bytes = {0,
                 static_cast<uint8_t>(local.tm_sec),
                 static_cast<uint8_t>(local.tm_min),
                 static_cast<uint8_t>(local.tm_hour),
                 static_cast<uint8_t>(local.tm_mday),
                 static_cast<uint8_t>(local.tm_mon + 1),
                 static_cast<uint8_t>(year & 0xFF),
                 static_cast<uint8_t>((year >> 8) & 0xFF)};
  return stamp;
}

void McDirEntry::encode(uint8_t* out) const {
  // Clearing first gives zeros to bytes 22 to 31, which no field fills. The caller must supply 64
  // writable bytes.
  std::memset(out, 0, kMcDirEntryBytes);
  std::memcpy(out + 0, created.bytes.data(), 8);
  std::memcpy(out + 8, modified.bytes.data(), 8);
  for (int i = 0; i < 4; ++i) out[16 + i] = static_cast<uint8_t>(size >> (8 * i));
  out[20] = static_cast<uint8_t>(attributes);
  out[21] = static_cast<uint8_t>(attributes >> 8);
  std::memcpy(out + 32, name.data(), 32);
  out[63] = 0;
}

// Greedy match with one retreat point. On a mismatch the latest '*' swallows one more byte and
// matching resumes after it: "*ab" against "aab" fails at the second 'a', restarts at name index 1
// and succeeds.
bool mcWildcardMatch(std::string_view pattern, std::string_view name) {
  size_t i = 0, j = 0, mark = 0;
  size_t star = std::string_view::npos;
  while (j < name.size()) {
    if (i < pattern.size() && (pattern[i] == '?' || pattern[i] == name[j])) {
      ++i;
      ++j;
    } else if (i < pattern.size() && pattern[i] == '*') {
      star = i;
      mark = j;
      ++i;
    } else if (star != std::string_view::npos) {
      i = star + 1;
      j = ++mark;
    } else {
      return false;
    }
  }
  while (i < pattern.size() && pattern[i] == '*') ++i;
  // Stars left over match nothing, so "a*" accepts "a", while "a?" does not because '?' needs a
  // byte.
  return i == pattern.size();
}

bool mcEntryNameLess(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return lowerAscii(static_cast<unsigned char>(x)) < lowerAscii(static_cast<unsigned char>(y));
  });
}

// Dot entries carry the time of the listing, not the folder's own. A pattern such as "SAVE*"
// leaves both out.
void mcAddDotEntry(std::string_view pattern, std::string_view name, int64_t now, std::vector<McDirEntry>& list) {
  if (mcWildcardMatch(pattern, name)) list.push_back(makeEntry(name, mcDateTimeFromTime(now), 0, kMcAttrDirectory));
}

std::vector<McDirEntry> mcListFolder(const fs::path& folder, std::string_view pattern, int64_t now,
                                     const std::vector<PendingCardFile>& pending) {
  std::vector<McDirEntry> list;
  mcAddDotEntry(pattern, ".", now, list);
  mcAddDotEntry(pattern, "..", now, list);

  std::vector<fs::directory_entry> found;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (!ec) {
    for (const fs::directory_iterator end; it != end;) {
      found.push_back(*it);
      // The error-code form is used because a plain ++ would throw on a host error.
      it.increment(ec);
      if (ec) {
        // The host gave up part-way; the game gets what was listed so far
        // instead of losing its run to the error.
        std::ostringstream line;
        line << "[MC] listing of " << folder << " stopped early: " << ec.message() << '\n';
        std::cerr << line.str() << std::flush;
        break;
      }
    }
  }
  // Each name with its host entry, or with the shadow that shows it.
  struct Named {
    std::string name;
    const fs::directory_entry* host = nullptr;
    const PendingCardFile* shadow = nullptr;
  };
  // The rows point into found and pending, so neither may change until the entries are built.
  std::vector<Named> named;
  named.reserve(found.size() + pending.size());
  for (const fs::directory_entry& entry : found) named.push_back({entry.path().filename().string(), &entry, nullptr});
  for (const PendingCardFile& file : pending) {
    // Names are compared in exact case here, so a pending file replaces the row of the host file
    // it shadows and the name is listed once.
    const auto same = std::find_if(named.begin(), named.end(), [&](const Named& n) { return n.name == file.name; });
    if (same != named.end()) {
      same->shadow = &file;
    } else {
      named.push_back({file.name, nullptr, &file});
    }
  }
  // Names that differ in case alone compare equal, and the stable sort keeps them in the order
  // they were gathered.
  std::stable_sort(named.begin(), named.end(),
                   [](const Named& a, const Named& b) { return mcEntryNameLess(a.name, b.name); });
  for (const Named& n : named) {
    if (!mcWildcardMatch(pattern, n.name)) continue;
    // The shadow is asked first, since the host's size and time do not yet show the pending data.
    if (n.shadow) {
      list.push_back(makeEntry(n.name, mcDateTimeFromTime(n.shadow->modifiedSeconds),
                               static_cast<uint32_t>(n.shadow->size), kMcAttrFile));
    } else {
      list.push_back(describeHostEntry(*n.host, n.name, now));
    }
  }
  return list;
}

}  // namespace ps2_stubs
