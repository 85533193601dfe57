/*
 * Serves small files from a map in memory and picks which extra ones to add for the loaded
 * executable. Names go through normalizeRom0Name both when stored and when looked up, so spelling
 * variants meet at one key. selectRomProfile resets the map, scores a copy of the registry's
 * profiles against the identity and installs the winner's files over the seeded one.
 */
#include "rom0_file_system.h"

#include <cctype>
#include <utility>

namespace {

constexpr char kRomverName[] = "ROMVER";
constexpr char kRomverText[] = "0200AC20040614";  // 14 bytes, no terminating NUL

// tolower is undefined for negative values other than EOF, so the char is made unsigned first.
unsigned char lower(char c) { return static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c))); }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The profile's score against the identity, or -1 when a condition fails.
int scoreProfile(const RomProfile& profile, const ElfIdentity& identity) {
  // Each condition met adds 1: a match on name and crc scores 2 and beats one on name alone. A
  // profile with no conditions scores 0 and so fits any executable.
  int score = 0;
  if (!profile.elfName.empty()) {
    if (!equalsIgnoringCase(profile.elfName, identity.elfName)) return -1;
    ++score;
  }
  if (profile.entry != 0) {
    if (profile.entry != identity.entry) return -1;
    ++score;
  }
  if (profile.crc != 0) {
    if (profile.crc != identity.crc) return -1;
    ++score;
  }
  return score;
}

}  // namespace

RomProfileRegistry& RomProfileRegistry::instance() {
  static RomProfileRegistry registry;
  return registry;
}

void RomProfileRegistry::add(RomProfile profile) {
  std::lock_guard<std::mutex> lock(mutex_);
  profiles_.push_back(std::move(profile));
}

std::vector<RomProfile> RomProfileRegistry::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy, so the caller can keep pointers into it while other threads call add().
  return profiles_;
}

std::string normalizeRom0Name(std::string_view name) {
  // The prefix goes before the slashes: "rom0:\Dir\A.BIN" becomes "dir/a.bin".
  if (name.size() > 4 && equalsIgnoringCase(name.substr(0, 5), "rom0:")) name.remove_prefix(5);
  while (!name.empty() && (name.front() == '/' || name.front() == '\\')) name.remove_prefix(1);
  std::string out;
  out.reserve(name.size());
  for (char c : name) out.push_back(c == '\\' ? '/' : static_cast<char>(lower(c)));
  return out;
}

Rom0FileSystem::Rom0FileSystem() { seed(); }

void Rom0FileSystem::seed() {
  files[normalizeRom0Name(kRomverName)] =
      std::vector<uint8_t>(kRomverText, kRomverText + sizeof(kRomverText) - 1);
}

void Rom0FileSystem::clear() {
  files.clear();
  activeProfileId.clear();
  activeProfileGroup.clear();
}

bool Rom0FileSystem::lookup(std::string_view name, std::vector<uint8_t>& out) const {
  auto it = files.find(normalizeRom0Name(name));
  if (it == files.end()) {
    out.clear();
    return false;
  }
  out = it->second;
  return true;
}

bool selectRomProfile(Rom0FileSystem& fs, const ElfIdentity& identity, std::string* error,
                      const RomProfileRegistry& registry) {
  // Done before any choice is made, so no match and a tie both leave ROMVER alone and no active
  // profile.
  fs.clear();
  fs.seed();
  const std::vector<RomProfile> profiles = registry.snapshot();

  const RomProfile* best = nullptr;
  const RomProfile* tie = nullptr;
  int bestScore = -1;
  for (const RomProfile& profile : profiles) {
    const int score = scoreProfile(profile, identity);
    if (score < 0) continue;
    if (score > bestScore) {
      best = &profile;
      bestScore = score;
      // A better score cancels an earlier tie: scores 1, 1, 2 pick the third.
      tie = nullptr;
    } else if (score == bestScore) {
      tie = &profile;
    }
  }
  if (!best) return true;
  if (tie) {
    if (error) {
      *error = "ambiguous ROM profiles '" + best->profileGroup + ":" + best->profileId + "' and '" +
               tie->profileGroup + ":" + tie->profileId + "'";
    }
    return false;
  }
  // Assignment replaces: a profile may supply its own ROMVER, and of two equal names in it the
  // last one stays.
  for (const RomProfileFile& file : best->files) fs.files[normalizeRom0Name(file.name)] = file.bytes;
  fs.activeProfileId = best->profileId;
  fs.activeProfileGroup = best->profileGroup;
  return true;
}

bool selectRomProfile(Rom0FileSystem& fs, const ElfIdentity& identity, std::string* error) {
  return selectRomProfile(fs, identity, error, RomProfileRegistry::instance());
}
