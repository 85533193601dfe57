// rom0: files and the ROM profile chosen for the loaded executable.
#include <gtest/gtest.h>

#include "rom0_file_system.h"

namespace {

// All five spellings must reach the same entry, so the device prefix is optional, letter case is
// ignored, and a leading slash or backslash is dropped.
TEST(Rom0Test, RomverAndNameNormalisation) {
  Rom0FileSystem fs;
  std::vector<uint8_t> bytes;
  for (const char* name : {"rom0:ROMVER", "ROMVER", "/romver", "rom0:\\RomVer", "ROM0:romver"}) {
    ASSERT_TRUE(fs.lookup(name, bytes)) << name;
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x30, 0x32, 0x30, 0x30, 0x41, 0x43, 0x32, 0x30, 0x30, 0x34, 0x30, 0x36,
                                           0x31, 0x34}));
  }
  // The vector starts non-empty, so the emptiness check below proves that a failed lookup clears
  // the caller's output instead of leaving old bytes in it.
  bytes = {1};
  EXPECT_FALSE(fs.lookup("rom0:", bytes));
  EXPECT_TRUE(bytes.empty());
  EXPECT_FALSE(fs.lookup("rom0", bytes));
  EXPECT_EQ(normalizeRom0Name("rom0:\\DIR\\File"), "dir/file");
}

// Builds a profile holding one three-byte file. An empty name or a zero crc does not prevent a
// match: the cases below select on the entry address alone while the executable's crc is 7.
RomProfile profile(const char* id, const char* name, uint32_t entry, uint32_t crc, const char* file) {
  RomProfile p;
  p.profileId = id;
  p.profileGroup = "test";
  p.elfName = name;
  p.entry = entry;
  p.crc = crc;
  p.files.push_back({file, {1, 2, 3}});
  return p;
}

TEST(Rom0Test, EmptyRegistryLeavesOnlyRomver) {
  Rom0FileSystem fs;
  // This entry is planted before the selection to show that old files are dropped even when there
  // is no profile to install, which still counts as success.
  fs.files["stale"] = {9};
  std::string error;
  EXPECT_TRUE(selectRomProfile(fs, ElfIdentity{"ANY.ELF", 1, 2}, &error));
  EXPECT_EQ(fs.files.size(), 1u);
  EXPECT_EQ(fs.files.count("romver"), 1u);
}

TEST(Rom0Test, BestScoreWinsAndTiesAreAmbiguous) {
  RomProfileRegistry registry;
  registry.add(profile("a", "", 0x100008, 0, "FILEA"));
  registry.add(profile("b", "", 0x100008, 0, "FILEB"));
  registry.add(profile("other", "", 0x200000, 0, "FILEC"));
  Rom0FileSystem fs;
  std::string error;
  // Profiles a and b both match on entry 0x100008 and nothing else, so neither outranks the other.
  // The third has another entry address and stays out of the message.
  EXPECT_FALSE(selectRomProfile(fs, ElfIdentity{"GAME.ELF", 0x100008, 7}, &error, registry));
  EXPECT_EQ(error, "ambiguous ROM profiles 'test:a' and 'test:b'");
  EXPECT_EQ(fs.files.size(), 1u);  // nothing installed

  // Matching name and entry together beats the two profiles that match on entry only, which
  // resolves the tie. The name matches although its case differs, and the file is stored under its
  // lowercase key.
  registry.add(profile("named", "game.elf", 0x100008, 0, "ROMVER"));
  EXPECT_TRUE(selectRomProfile(fs, ElfIdentity{"GAME.ELF", 0x100008, 7}, &error, registry));
  EXPECT_EQ(fs.activeProfileId, "named");
  EXPECT_EQ(fs.files.at("romver"), (std::vector<uint8_t>{1, 2, 3}));  // a profile may replace ROMVER

  // A later selection resets to ROMVER alone before choosing again.
  EXPECT_TRUE(selectRomProfile(fs, ElfIdentity{"X", 0x300000, 0}, &error, registry));
  // No profile has entry 0x300000, so the selection succeeds with nothing installed, and the
  // profile's ROMVER file and id from the previous selection must be gone.
  EXPECT_EQ(fs.files.size(), 1u);
  EXPECT_TRUE(fs.activeProfileId.empty());
}

}  // namespace
