// The game overrides registry and its matching rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game_overrides.h"
#include "ps2_runtime.h"

namespace {

// Fills a registry, passes it to applyGameOverrides and checks which apply functions ran, in what
// order, and the exact text printed. The apply functions receive just the runtime, so they record
// through this pointer, which the fixture aims at its own vector before a test and resets
// afterwards.
std::vector<std::string>* appliedLog = nullptr;
void applyA(PS2Runtime&) { appliedLog->push_back("A"); }
void applyB(PS2Runtime&) { appliedLog->push_back("B"); }

class GameOverridesTest : public ::testing::Test {
 protected:
  void SetUp() override { appliedLog = &applied; }
  void TearDown() override { appliedLog = nullptr; }
  // Entries and the applied log carry over between calls; only the captured text is per call.
  std::string run(const std::string& path, uint32_t entry, uint32_t crc, bool crcValid) {
    ::testing::internal::CaptureStdout();
    applyGameOverrides(runtime, path, entry, crc, crcValid, registry);
    return ::testing::internal::GetCapturedStdout();
  }
  void add(GameOverride o) { registry.entries().push_back(o); }

  PS2Runtime runtime;
  GameOverrideRegistry registry;
  std::vector<std::string> applied;
};

TEST_F(GameOverridesTest, EmptyRegistryLogsNothing) {
  EXPECT_EQ(run("/g/TDUS_904.12", 0x100008, 1, true), "");
  EXPECT_TRUE(gameOverrideRegistry().empty());
}

TEST_F(GameOverridesTest, MatchingByNameEntryAndCrc) {
  add({"open", nullptr, 0, 0, applyA});
  add({"by-name", "tdus_904.12", 0, 0, applyB});
  // Names must match in full, though case is ignored, so this prefix does not apply.
  add({"prefix", "TDUS", 0, 0, applyA});
  add({"entry", nullptr, 0x200000, 0, applyA});
  add({"crc", nullptr, 0, 0xCAFE, applyA});
  // Matches everything but has nothing to call, so it is neither logged nor counted.
  add({"no-apply", nullptr, 0, 0, nullptr});
  // The CRC value matches, but crcValid is false, so the "crc" entry is skipped.
  const std::string out = run("C:\\games\\TDUS_904.12", 0x100008, 0xCAFE, false);
  EXPECT_EQ(applied, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(out,
            "[game_overrides] applying 'open'\n[game_overrides] applying 'by-name'\n"
            "[game_overrides] applied 2 matching override(s).\n");

  applied.clear();
  run("TDUS_904.12", 0x200000, 0xCAFE, true);  // no separator: the whole path is the name
  EXPECT_EQ(applied, (std::vector<std::string>{"A", "B", "A", "A"}));
}

TEST_F(GameOverridesTest, UnnamedLabel) {
  add({"", nullptr, 0, 0, applyA});
  EXPECT_EQ(run("/x/y", 1, 2, true),
            "[game_overrides] applying 'unnamed'\n[game_overrides] applied 1 matching override(s).\n");
}

TEST(PathFileName, SeparatorsAndEmptyNames) {
  EXPECT_EQ(pathFileName("/a/b/c.elf"), "c.elf");
  EXPECT_EQ(pathFileName("a\\b\\c.elf"), "c.elf");
  EXPECT_EQ(pathFileName("plain"), "plain");
  // A trailing separator leaves no name, so the whole path comes back.
  EXPECT_EQ(pathFileName("/a/b/"), "/a/b/");
}

}  // namespace
