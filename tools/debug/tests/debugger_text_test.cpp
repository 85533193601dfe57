// The debugger's texts that do not need a window: name tables, flag and
// button texts, hex-view rows and their addressing.
#include <gtest/gtest.h>

#include <vector>

#include "debugger_names.h"
#include "runtime_debugger.h"

namespace {

// Codes just past the end of a table and a negative one must give a question mark instead of an
// index outside the array. Gaps inside the GS register table, such as 0x3F, must do the same.
TEST(DebuggerNames, CodesOutsideEachTableShowAQuestionMark) {
  struct Case {
    const char* (*name)(int);
    int code;
    const char* text;
  };
  const Case cases[] = {
      {threadStatusName, 0, "RUN"},   {threadStatusName, 5, "DORMANT"}, {threadStatusName, 7, "?"},
      {threadStatusName, -1, "?"},    {waitKindName, 6, "MPEG"},        {waitKindName, 7, "?"},
      {primTypeName, 6, "SPRITE"},    {primTypeName, 7, "?"},           {gsRegisterName, 0x3F, "?"},
      {gsRegisterName, 0x62, "LABEL"}, {gsRegisterName, 0x3B, "TEXA"},  {gsRegisterName, 0x3D, "?"},  // FOGCOL
      {gsHistoryKindName, 4, "PRESENT"}, {gsHistoryKindName, 5, "?"},   {gifFlgName, 3, "DISABLED"},
      {gifFlgName, 4, "?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_STREQ(c.name(c.code), c.text);
  }
}

TEST(DebuggerNames, FlagAndButtonTextsKeepTheTableOrder) {
  // 0x1C1 is 0x1 + 0x40 + 0x80 + 0x100. The names follow the bits from the lowest up, joined by
  // commas without spaces.
  EXPECT_EQ(rpcFlagsText(0x1C1), "nowait,unhandled,fallback-copy,fallback-zero");
  EXPECT_EQ(rpcFlagsText(0x20), "") << "bit 0x20 has no name";
  EXPECT_EQ(rpcFlagsText(0x1F), "nowait,hle,callback,bad-client,server");
  // Active-low: a clear bit is a pressed button.
  EXPECT_EQ(padButtonNames(0xFFFF), "none");
  EXPECT_EQ(padButtonNames(0xFFFE), "Select");
  // 0xBFEF has bits 4 and 14 clear, which are Up and Cross. The order is that of the bits, as the
  // full list below shows.
  EXPECT_EQ(padButtonNames(0xBFEF), "Up, Cross");
  EXPECT_EQ(padButtonNames(0x0000),
            "Select, L3, R3, Start, Up, Right, Down, Left, L2, R2, L1, R1, Triangle, Circle, Cross, Square");
  const uint8_t bytes[] = {0x00, 0x7F, 0xAB};
  // Spaces stand between bytes only, with none at the end. No bytes and no pointer both give an
  // empty text.
  EXPECT_EQ(hexBytes(bytes, 3), "00 7F AB");
  EXPECT_EQ(hexBytes(bytes, 0), "");
  EXPECT_EQ(hexBytes(nullptr, 3), "");
  EXPECT_EQ(narrowPathText({}), "<empty>");
}

TEST(DebuggerHexView, RowsShowBytesAndPrintableCharacters) {
  uint8_t row[16];
  // Steps of 7 run from 0x1E to 0x1E + 105 = 0x87. The first byte is a control code and the last
  // two, 0x80 and 0x87, lie above ASCII, so those three print as dots.
  for (int i = 0; i < 16; ++i) row[i] = uint8_t(0x1E + i * 7);  // 0x1E .. 0x81: both ends unprintable
  EXPECT_EQ(hexViewRow(0x00100000, row),
            "00100000: 1E 25 2C 33 3A 41 48 4F 56 5D 64 6B 72 79 80 87 |.%,3:AHOV]dkry..|");
  EXPECT_EQ(hexViewRow(0x70000010, nullptr), "70000010: <invalid>");
}

TEST(DebuggerHexView, AddressesFollowTheGuestPointerRuleInWholeRows) {
  std::vector<uint8_t> rdram(32u << 20), scratchpad(16u << 10);
  uint8_t* r = rdram.data();
  uint8_t* s = scratchpad.data();
  struct Case {
    uint32_t row;
    const uint8_t* expected;
  };
  // The scratchpad is 16 KiB, so 0x70003FF0 is its last row and 0x70004000 is already outside.
  // Addresses in the other high windows lose their offset altogether, as 0xC0001230 shows.
  // 0x03F00000 masked with 0x01FFFFFF is 0x01F00000.
  const Case cases[] = {
      {0x00100000, r + 0x100000},     {0x80100000, r + 0x100000},  // KSEG0 folds into RDRAM
      {0x20100000, r + 0x100000},     {0xA0100000, r + 0x100000},
      {0x70000010, s + 0x10},         {0xF0003FF0, s + 0x3FF0},    // the scratchpad, also with bit 31
      {0x50000000, r},                {0x70004000, r},             // other high windows: the start of RDRAM
      {0xC0001230, r},                {0x03F00000, r + 0x1F00000}, // masked into 32 MiB
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    EXPECT_EQ(hexViewRowBytes(r, s, c.row), c.expected);
  }
  // Only the region an address falls into matters: the other pointer is never used as a
  // substitute.
  EXPECT_EQ(hexViewRowBytes(r, nullptr, 0x70000000), nullptr) << "no scratchpad";
  EXPECT_EQ(hexViewRowBytes(nullptr, s, 0x00100000), nullptr) << "no RDRAM";

  // The address is rounded down first and the bytes are counted from there, so 20 bytes are two
  // rows.
  EXPECT_EQ(hexViewRowAddresses(0x0010000F, 20), (std::vector<uint32_t>{0x00100000, 0x00100010}));
  EXPECT_EQ(hexViewRowAddresses(0x00100000, 0).size(), 1u) << "0 bytes is 16";
  // The size is clamped to 16 up to 4096 bytes, and 4096 / 16 gives the 256 rows.
  EXPECT_EQ(hexViewRowAddresses(0x00100000, 5000).size(), 256u) << "5000 bytes is 4096";
  EXPECT_EQ(clampMemoryBytes(0), 16u);
  EXPECT_EQ(clampMemoryBytes(5000), 4096u);
  EXPECT_EQ(clampMemoryBytes(20), 20u);
}

}  // namespace
