// The rom0: device: small read-only files of the console's boot ROM, served
// from memory, and the ROM profile chosen for the loaded executable.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// How the loader names the executable it loaded.
struct ElfIdentity {
  std::string elfName;  // file name of the executable path
  uint32_t entry = 0;
  uint32_t crc = 0;     // CRC-32 of the file, 0 when it could not be computed
};

struct RomProfileFile {
  std::string name;
  std::vector<uint8_t> bytes;
};

// Files to install under rom0: for one executable. Empty or 0 fields match
// anything and add nothing to the score.
struct RomProfile {
  std::string profileId;
  std::string profileGroup;
  std::string elfName;
  uint32_t entry = 0;
  uint32_t crc = 0;
  std::vector<RomProfileFile> files;
};

// The registered profiles. The process has one default instance, which holds
// none; tests make their own.
class RomProfileRegistry {
 public:
  static RomProfileRegistry& instance();
  void add(RomProfile profile);
  std::vector<RomProfile> snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::vector<RomProfile> profiles_;
};

class Rom0FileSystem {
 public:
  Rom0FileSystem();

  // Puts "ROMVER" back (inserting or replacing it).
  void seed();
  // Removes every file and forgets the active profile.
  void clear();

  // A copy of the file's bytes; false (and `out` emptied) when there is none.
  bool lookup(std::string_view name, std::vector<uint8_t>& out) const;

  std::unordered_map<std::string, std::vector<uint8_t>> files;
  std::string activeProfileId;
  std::string activeProfileGroup;
};

// "rom0:" prefix (any case) and leading slashes dropped, '\' made '/', lower case.
std::string normalizeRom0Name(std::string_view name);

// Resets the files to "ROMVER" alone and installs the single best-scoring
// profile that matches the identity. True also when none matches; false, with
// the reason in `error`, when two profiles share the best score.
bool selectRomProfile(Rom0FileSystem& fs, const ElfIdentity& identity, std::string* error,
                      const RomProfileRegistry& registry);
bool selectRomProfile(Rom0FileSystem& fs, const ElfIdentity& identity, std::string* error = nullptr);
