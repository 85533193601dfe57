// The generator at the supported game's scale: eegen on a synthetic
// executable with 5 MiB of code registers exactly the addresses its manifest
// lists, and the game's profile goes through the generator's own parser.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "eegen/binding_list.h"
#include "eegen/command_line.h"
#include "eegen/profile_tables.h"
#include "synthetic_elf.h"

namespace {

namespace fs = std::filesystem;

// The manifest and the generated table source are read separately and each reduced to a set of
// guest addresses, so an address missing from either one shows up as a difference.
TEST(GeneratorAtScale, TheManifestListsExactlyTheFilledSlotsOfTheTable) {
  // The process id in the folder name keeps test processes that run at the same time out of each
  // other's files.
  const fs::path dir = fs::temp_directory_path() / ("bindings_scale_" + std::to_string(getpid()));
  fs::create_directories(dir);
  synthetic::Layout layout;
  ASSERT_TRUE(synthetic::writeSyntheticElf((dir / "synthetic.elf").string(), 5u * 1024 * 1024, 1234, layout));
  std::ofstream(dir / "bindings.txt") << "# nothing is bound\n";
  std::ostringstream out, err;
  ASSERT_EQ(eegen::runCommandLine({"--elf", (dir / "synthetic.elf").string(), "--bindings",
                                   (dir / "bindings.txt").string(), "--out", (dir / "out").string()},
                                  out, err),
            0)
      << err.str();

  std::ifstream manifest(dir / "out" / "ee_manifest.txt");
  std::set<uint32_t> registered;
  uint64_t base = 0, slots = 0, stated = 0;
  size_t functions = 0;
  std::string line;
  while (std::getline(manifest, line)) {
    std::istringstream s(line);
    std::string key;
    s >> key;
    if (key == "register") {
      std::string a;
      s >> a;
      // The set would silently fold a repeated address into one, so the result of insert is
      // checked to make a duplicate line fail.
      EXPECT_TRUE(registered.insert(static_cast<uint32_t>(std::stoul(a, nullptr, 16))).second) << line;
    } else if (key == "table") {
      // The words between the numbers are read only to step over them.
      std::string b, e, slotsWord, registeredWord;
      s >> b >> e >> slotsWord >> slots >> registeredWord >> stated;
      base = std::stoul(b, nullptr, 16);
    } else if (key == "function") {
      ++functions;
    }
  }
  ASSERT_GT(slots, 0u);
  // The generator need not find every function of the layout; more than half is enough here.
  EXPECT_GT(functions, layout.functions / 2);
  EXPECT_EQ(registered.size(), stated);

  // The table's registration: one store per filled slot.
  std::ifstream table(dir / "out" / "ee_table.cpp");
  // Matches a whole line such as "  slots[12] = &ee_gen::name;" and captures the slot number.
  // Lines of another shape are skipped, so a change to how the generator writes a store has to be
  // repeated here.
  const std::regex store(R"(^  slots\[(\d+)\] = &ee_gen::\w+;$)");
  std::set<uint32_t> filled;
  while (std::getline(table, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, store)) continue;
    const uint64_t slot = std::stoull(m[1].str());
    EXPECT_LT(slot, slots);
    // One slot stands for four bytes of guest code: with a base of 0x100000, slot 3 is address
    // 0x10000C.
    EXPECT_TRUE(filled.insert(static_cast<uint32_t>(base + 4 * slot)).second) << "slot " << slot << " stored twice";
  }
  EXPECT_EQ(filled.size(), registered.size());
  EXPECT_EQ(filled, registered);
  std::error_code ec;
  // The overload with an error code does not throw, so a folder that cannot be removed does not
  // fail the test.
  fs::remove_all(dir, ec);
}

// The totals expected below belong to the profile as it stands: a line for a new address changes
// the first, and the second too if it names a new handler.
TEST(GameProfile, GoesThroughTheGeneratorsParser) {
  const eegen::BindingList profile = eegen::loadBindingList(KILN_GAME_PROFILE);
  ASSERT_TRUE(profile.tableBounds.has_value());
  EXPECT_EQ(profile.tableBounds->start, 0x100008u);
  EXPECT_EQ(profile.tableBounds->end, 0x5B6C04u);
  ASSERT_TRUE(profile.returnRange.has_value());
  EXPECT_EQ(profile.returnRange->end, 0x5C597Fu);

  std::set<uint32_t> addresses;
  std::set<std::string> handlers;
  for (const eegen::BindingEntry& e : profile.entries) {
    ASSERT_TRUE(e.address.has_value()) << "line " << e.line << " binds by symbol";
    // Guest instructions are four bytes long and aligned, so the low two bits of an address must
    // be zero.
    EXPECT_EQ(*e.address & 3u, 0u) << "line " << e.line;
    EXPECT_GE(*e.address, profile.tableBounds->start) << "line " << e.line;
    // The end is exclusive.
    EXPECT_LT(*e.address, profile.tableBounds->end) << "line " << e.line;
    EXPECT_TRUE(addresses.insert(*e.address).second) << "line " << e.line << " binds an address again";
    // A report line that stands in for a handler still names it.
    handlers.insert(e.handler.empty() ? e.keptFor : e.handler);
  }
  // Of the 271 addresses and 208 handlers the game binds, these are known.
  EXPECT_EQ(addresses.size(), 265u);
  // Smaller than the count of addresses because several addresses may bind the same handler, which
  // the set holds once.
  EXPECT_EQ(handlers.size(), 207u);
  // An empty name would come from a report line that stands in for no handler.
  EXPECT_EQ(handlers.count(""), 0u);
  for (const char* hook : {"idle-skip", "spin-hint"}) {
    bool found = false;
    for (const eegen::ProfileValue& h : profile.hooks) found = found || h.name == hook;
    EXPECT_TRUE(found) << hook;
  }
  const std::string tables = eegen::profileTablesSource(profile);
  EXPECT_NE(tables.find("{0x00443D60u, \"ps2_syscalls::GsSetCrt\", \"\"}"), std::string::npos);
}

}  // namespace
