/*
 * Tables of inputs and expected results for the string side of CD paths: normalising, the folded
 * lookup keys, the test for leaving the root, and a printable copy. Nothing here touches the host
 * file system.
 */
#include "cd_path_model.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(CdPathModel, NormalizeCdPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"cdrom0:\\DATA\\FILE.BIN;1", "DATA/FILE.BIN"},
      {"CDROM0:/Data/File.bin", "Data/File.bin"},  // the prefix in any case, the rest keeps its case
      {"cdrom:\\\\A.BIN", "A.BIN"},
      {"cdrom0:", ""},
      {"/", ""},
      {";1", ""},
      {"  \tDATA/X.BIN \r\n", "DATA/X.BIN"},
      {" /X", "/X"},  // a slash behind leading white space stays
      {"FILE;", "FILE;"},
      {"FILE;1A", "FILE;1A"},
      {"A;B;1", "A;B;1"},  // only the first ';' counts
      {"cdrom1:X", "cdrom1:X"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalizeCdPath(in), out) << in;
}

TEST(CdPathModel, NaturalFileKeyAndLooseKeys) {
  const std::pair<const char*, const char*> names[] = {
      {"FILE007.BIN", "file7.bin"}, {"A00.DAT", "a0.dat"}, {"X10", "x10"},
      {"0", "0"},                   {"B0.DAT;1", "b0.dat"}, {"V0012X003", "v12x3"},
  };
  for (const auto& [in, out] : names) EXPECT_EQ(naturalFileKey(in), out) << in;

  // Only the last component loses its leading zeros: FILE007 becomes file7 while map01 keeps its
  // 0.
  EXPECT_EQ(cdLoosePathKeyFromRelative("DATA/MAP01/FILE007.BIN"), "data/map01/file7.bin");
  EXPECT_EQ(cdLoosePathKeyFromRelative("data\\map01\\file7.bin"), "data/map01/file7.bin");
  EXPECT_NE(cdLoosePathKeyFromRelative("DATA/MAP1/FILE007.BIN"), "data/map01/file7.bin");
  EXPECT_EQ(cdLoosePathKeyFromRelative("FILE01.BIN"), "file1.bin");
  EXPECT_THROW(cdLoosePathKeyFromRelative("  "), std::runtime_error);
}

TEST(CdPathModel, PathsThatLeaveTheRoot) {
  // DATA/.. climbs back only to the root itself and still counts as leaving; dots that merely
  // begin a longer name do not.
  const std::pair<const char*, bool> cases[] = {
      {"DATA/FILE.BIN", false}, {"/X", true},          {"..", true},          {"../X", true},
      {"DATA/../../X", true},   {"DATA/..", true},     {"DATA/..X/Y", false}, {"...", false},
      {"./DATA", false},        {"DATA/.hidden", false},
  };
  for (const auto& [path, leaves] : cases) EXPECT_EQ(cdPathLeavesRoot(path), leaves) << path;
  EXPECT_EQ(cdPathLeavesRoot(normalizeCdPath(" /etc/passwd")), true);
  // The explicit length of 7 covers the whole literal; tab and newline survive, while 0x01, 0x7F
  // and 0xFF turn into dots.
  EXPECT_EQ(printableCopy(std::string("a\x01\tb\x7f\xff\n", 7)), "a.\tb..\n");
}
