// The records vu1gen keeps beside each program and the table it builds over
// them.

#include <gtest/gtest.h>

#include "vu1gen/table_emitter.h"

namespace {

using vu1gen::ProgramRecord;

// Two ranges and two entries show that repeated lines are appended in order, and the 16-digit hash
// shows that all 64 bits survive the hex text.
TEST(ProgramRecord, ReadsBackWhatWasWritten) {
  const ProgramRecord r{"transform", 0x29a5d97caed526b2ull, "/b/images/transform.bin", {{0, 264}, {11200, 15176}}, {0, 128}};
  ProgramRecord back;
  std::string error;
  ASSERT_TRUE(vu1gen::readProgramRecord(vu1gen::writeProgramRecord(r), back, error)) << error;
  EXPECT_EQ(back.name, r.name);
  EXPECT_EQ(back.hash, r.hash);
  EXPECT_EQ(back.imagePath, r.imagePath);
  ASSERT_EQ(back.ranges.size(), 2u);
  EXPECT_EQ(back.ranges[1].start, 11200u);
  EXPECT_EQ(back.ranges[1].end, 15176u);
  EXPECT_EQ(back.entries, r.entries);
}

// Hash and image lines are missing from all of these, but the reader doesn't require them, so each
// text fails for the reason beside it. The end 16392 is one 8-byte pair past the 16384 limit.
TEST(ProgramRecord, RefusesWhatIsNotOne) {
  const char* bad[] = {
      "name x\nrange 0 8\n",                        // no header
      "vu1program 2\nname x\nrange 0 8\n",          // another version
      "vu1program 1\nname 9x\nrange 0 8\n",         // not an identifier
      "vu1program 1\nname x\nrange 8 8\n",          // an empty range
      "vu1program 1\nname x\nrange 0 16392\n",      // past micro memory
      "vu1program 1\nname x\n",                     // no range
      "vu1program 1\nname x\nrange 0 8\nfoo 1\n",   // an unknown line
  };
  for (const char* text : bad) {
    ProgramRecord r;
    std::string error;
    EXPECT_FALSE(vu1gen::readProgramRecord(text, r, error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

TEST(ProgramTable, EntriesGoByTheEndOfTheirFirstRangeDescendingTiesInOrder) {
  std::vector<ProgramRecord> records = {
      {"short", 1, "", {{0, 64}}, {0}},
      {"long", 2, "", {{0, 256}, {1024, 1040}}, {0}},
      {"tieFirst", 3, "", {{0, 128}}, {0}},
      {"tieSecond", 4, "", {{0, 128}}, {0, 8}},
  };
  // Full-size images, since emitTable reads bytes up to the end of each range.
  std::vector<std::vector<uint8_t>> images(records.size(), std::vector<uint8_t>(16384, 0xAB));
  const std::string table = vu1gen::emitTable(records, images);
  // The search starts at kTable because the definitions before it follow the input order, not the
  // sorted one.
  const size_t at = table.find("const NativeVu1Entry kTable[]");
  ASSERT_NE(at, std::string::npos);
  const size_t first = table.find("&program_long", at), second = table.find("&program_tieFirst", at),
               third = table.find("&program_tieSecond", at), fourth = table.find("&program_short", at);
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  EXPECT_LT(third, fourth);
  // A missing name gives npos, the largest size_t, which would pass the comparison above, so the
  // last position is checked by itself.
  EXPECT_NE(fourth, std::string::npos);
  // Both paths of every program, chosen at each call.
  EXPECT_NE(table.find("nativeVu1UseAvx2() ? vu1native_long_avx2(state, data, startPc, sink)"), std::string::npos);
  EXPECT_NE(table.find("const uint32_t kEntries_tieSecond[] = {0x0000, 0x0008, };"), std::string::npos);
  // Without records the output ends before any registration call.
  EXPECT_EQ(vu1gen::emitTable({}, {}).find("registerNativeVu1Table"), std::string::npos);
}

}  // namespace
