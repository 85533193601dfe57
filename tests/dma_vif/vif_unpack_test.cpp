// UNPACK: the per-format fast handlers against the general path over random
// data, cycles, addresses and stream ends; the general path's own rules
// (masks, MODE arithmetic, filling writes, the odd formats) on known values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "vif_unpack.h"

namespace {

using namespace vif_unpack;

constexpr uint32_t kVuBytes = 16384;

struct Memory {
  std::vector<uint8_t> vu = std::vector<uint8_t>(kVuBytes);
};

uint32_t qwordWord(const std::vector<uint8_t>& vu, uint32_t qword, uint32_t k) {
  uint32_t w;
  std::memcpy(&w, vu.data() + (qword & 0x3FF) * 16 + 4 * k, 4);
  return w;
}

TEST(VifUnpackTest, FastHandlersEqualTheGeneralPathOverRandomInputs) {
  std::mt19937 rng(20240601);
  auto pick = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
  int checked = 0;
  for (int round = 0; round < 4000; ++round) {
    UnpackShape s;
    do {
      s.vl = pick(0, 3);
      s.vn = pick(0, 3);
    } while (s.vl == 3 && s.vn != 3);
    s.unsignedData = pick(0, 1) != 0;
    s.writes = pick(1, 256);
    s.cl = pick(1, 8);
    s.wl = pick(1, s.cl);  // the fast path serves CL >= WL only
    const uint32_t start = pick(0, 1023);
    const UnpackHandler handler = fastHandler(s);
    ASSERT_NE(handler, nullptr) << s.vl << ' ' << s.vn;

    // The elements, followed by a few stream bytes or none: the V3 formats
    // read their w there.
    const uint32_t bytes = dataBytes(s);
    const uint32_t trailing = pick(0, 2) * 4;
    std::vector<uint8_t> stream(bytes + trailing);
    for (uint8_t& b : stream) b = uint8_t(pick(0, 255));

    Memory fast, general;
    for (size_t i = 0; i < kVuBytes; ++i) fast.vu[i] = general.vu[i] = uint8_t(pick(0, 255));
    uint32_t row[4] = {pick(0, ~0u), pick(0, ~0u), pick(0, ~0u), pick(0, ~0u)};
    const uint32_t rowBefore[4] = {row[0], row[1], row[2], row[3]};
    const uint32_t col[4] = {1, 2, 3, 4};
    UnpackRegisters regs{0, 0, row, col};

    const uint8_t* end = stream.data() + stream.size();
    handler(fast.vu.data(), stream.data(), end, s.writes, start, s.cl, s.wl);
    unpackGeneral(general.vu.data(), stream.data(), end, s, start, regs);
    ASSERT_EQ(fast.vu, general.vu) << "vl " << s.vl << " vn " << s.vn << " usn " << s.unsignedData << " num "
                                   << s.writes << " cl " << s.cl << " wl " << s.wl << " start " << start
                                   << " trailing " << trailing;
    EXPECT_EQ(std::memcmp(row, rowBefore, sizeof row), 0);
    ++checked;
  }
  EXPECT_EQ(checked, 4000);
}

TEST(VifUnpackTest, TheFormatTablesHaveNoHandlersForTheUndefinedFiveBitFormats) {
  for (uint32_t index : {12u, 13u, 14u}) {
    EXPECT_EQ(unpackUnsignedTable[index], nullptr);
    EXPECT_EQ(unpackSignedTable[index], nullptr);
  }
  EXPECT_EQ(unpackUnsignedTable[3], unpackSignedTable[3]);    // V4-32 is shared
  EXPECT_EQ(unpackUnsignedTable[15], unpackSignedTable[15]);  // and V4-5
  EXPECT_NE(unpackUnsignedTable[7], unpackSignedTable[7]);
}

TEST(VifUnpackTest, ElementCountsOfSkippingAndFillingCycles) {
  struct Case {
    uint32_t vl, vn, num, cl, wl;
    uint32_t elements, bytes;
  };
  const Case cases[] = {
      {0, 3, 4, 4, 4, 4, 64},    // V4-32
      {0, 3, 4, 4, 2, 4, 64},    // skipping: every write takes data
      {0, 3, 4, 1, 2, 2, 32},    // filling: one data write per two
      {0, 3, 5, 2, 3, 4, 64},    // 2 * (5 / 3) + min(5 % 3, 2)
      {1, 2, 3, 1, 1, 3, 20},    // V3-16: 18 bytes padded to a word
      {2, 0, 5, 1, 1, 5, 8},     // S-8
      {3, 3, 3, 1, 1, 3, 8},     // V4-5
      {3, 1, 2, 1, 1, 2, 8},     // undefined V2-5: 4 bytes an element
  };
  for (const Case& c : cases) {
    UnpackShape s;
    s.vl = c.vl;
    s.vn = c.vn;
    s.writes = c.num;
    s.cl = c.cl;
    s.wl = c.wl;
    EXPECT_EQ(elementsInStream(s), c.elements) << c.vl << c.vn << ' ' << c.num;
    EXPECT_EQ(dataBytes(s), c.bytes) << c.vl << c.vn << ' ' << c.num;
  }
}

class GeneralPathTest : public ::testing::Test {
 protected:
  // Runs one UNPACK of `stream` (its elements, nothing after them).
  void unpack(uint32_t vl, uint32_t vn, uint32_t num, uint32_t cl, uint32_t wl, const std::vector<uint32_t>& words,
              bool masked = false, bool usn = false, uint32_t mode = 0, uint32_t mask = 0) {
    std::vector<uint8_t> stream(words.size() * 4);
    std::memcpy(stream.data(), words.data(), stream.size());
    UnpackShape s;
    s.vl = vl;
    s.vn = vn;
    s.writes = num;
    s.cl = cl;
    s.wl = wl;
    s.masked = masked;
    s.unsignedData = usn;
    UnpackRegisters regs{mode, mask, row, col};
    unpackGeneral(vu.data(), stream.data(), stream.data() + stream.size(), s, 10, regs);
  }
  uint32_t at(uint32_t qword, uint32_t k) const { return qwordWord(vu, qword, k); }
  void fill(uint32_t value) {
    for (size_t i = 0; i < kVuBytes; i += 4) std::memcpy(vu.data() + i, &value, 4);
  }

  std::vector<uint8_t> vu = std::vector<uint8_t>(kVuBytes);
  uint32_t row[4] = {100, 200, 300, 400};
  uint32_t col[4] = {7, 8, 9, 10};
};

TEST_F(GeneralPathTest, FillingWritesTakeTheRowWithoutAMask) {
  fill(0xEEEEEEEE);
  unpack(0, 0, 4, 1, 2, {5, 6});  // S-32, CL 1 WL 2
  EXPECT_EQ(at(10, 0), 5u);
  EXPECT_EQ(at(10, 3), 5u);
  EXPECT_EQ(at(11, 0), 100u);
  EXPECT_EQ(at(11, 3), 400u);
  EXPECT_EQ(at(12, 2), 6u);
  EXPECT_EQ(at(13, 1), 200u);
}

TEST_F(GeneralPathTest, MaskCodesChooseDataRowColumnOrProtection) {
  fill(0xEEEEEEEE);
  // Row 0: x data, y R1, z C0, w protected. Row 1: x C1, y data, z data, w R3.
  const uint32_t mask = (0u | 1u << 2 | 2u << 4 | 3u << 6) | ((2u | 0u << 2 | 0u << 4 | 1u << 6) << 8);
  unpack(0, 3, 2, 2, 2, {1, 2, 3, 4, 5, 6, 7, 8}, true, false, 0, mask);
  EXPECT_EQ(at(10, 0), 1u);
  EXPECT_EQ(at(10, 1), 200u);
  EXPECT_EQ(at(10, 2), 7u);
  EXPECT_EQ(at(10, 3), 0xEEEEEEEEu);
  EXPECT_EQ(at(11, 0), 8u);  // the column of the row, not of the component
  EXPECT_EQ(at(11, 1), 6u);
  EXPECT_EQ(at(11, 2), 7u);
  EXPECT_EQ(at(11, 3), 400u);
}

TEST_F(GeneralPathTest, OffsetAndDifferenceModes) {
  unpack(0, 0, 3, 1, 1, {1, 2, 3}, false, false, 2);
  EXPECT_EQ(at(10, 0), 101u);
  EXPECT_EQ(at(11, 0), 103u);
  EXPECT_EQ(at(12, 0), 106u);
  EXPECT_EQ(row[0], 106u);  // difference mode keeps the running sum
  EXPECT_EQ(row[3], 406u);  // in every component the broadcast reached
  row[1] = 200;
  unpack(0, 0, 1, 1, 1, {5}, false, false, 1);
  EXPECT_EQ(at(10, 1), 205u);
  EXPECT_EQ(row[1], 200u);  // offset mode leaves the row alone
}

TEST_F(GeneralPathTest, SixteenAndEightBitValuesExtendByUsn) {
  unpack(1, 1, 1, 1, 1, {0x8001FFFFu}, false, false);  // V2-16 signed
  EXPECT_EQ(at(10, 0), 0xFFFFFFFFu);
  EXPECT_EQ(at(10, 1), 0xFFFF8001u);
  EXPECT_EQ(at(10, 2), 0xFFFFFFFFu);  // V2: z = x, w = y
  EXPECT_EQ(at(10, 3), 0xFFFF8001u);
  unpack(2, 3, 1, 1, 1, {0x80FF017Fu}, false, true);  // V4-8 unsigned
  EXPECT_EQ(at(10, 0), 0x7Fu);
  EXPECT_EQ(at(10, 1), 0x01u);
  EXPECT_EQ(at(10, 2), 0xFFu);
  EXPECT_EQ(at(10, 3), 0x80u);
}

TEST_F(GeneralPathTest, V45SpreadsTheColourBitsAndSkipsTheModeArithmetic) {
  // R 31, G 1, B 16, A 1.
  const uint32_t v = 31u | (1u << 5) | (16u << 10) | (1u << 15);
  unpack(3, 3, 1, 1, 1, {v}, false, false, 1);
  EXPECT_EQ(at(10, 0), 31u << 3);
  EXPECT_EQ(at(10, 1), 1u << 3);
  EXPECT_EQ(at(10, 2), 16u << 3);
  EXPECT_EQ(at(10, 3), 0x80u);
}

TEST_F(GeneralPathTest, TheUndefinedFiveBitFormatsCopyRawBytesOrKeepTheTarget) {
  fill(0xEEEEEEEE);
  unpack(3, 1, 1, 1, 1, {0x44332211u});  // V2-5: 4 raw bytes
  EXPECT_EQ(at(10, 0), 0x44332211u);
  EXPECT_EQ(at(10, 1), 0xEEEEEEEEu);
  fill(0xEEEEEEEE);
  unpack(3, 1, 1, 1, 1, {0x44332211u}, false, false, 1);  // nothing decoded: old values
  EXPECT_EQ(at(10, 0), 0xEEEEEEEEu);
}

TEST_F(GeneralPathTest, V3TakesWFromTheStreamOnlyWhenItIsThere) {
  fill(0xEEEEEEEE);
  // Two V3-32 elements and nothing after them: the first takes the second's
  // x as w, the last keeps the old w.
  unpack(0, 2, 2, 1, 1, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(at(10, 3), 4u);
  EXPECT_EQ(at(11, 3), 0xEEEEEEEEu);
}

TEST(VifUnpackVif0Test, OnlyThirtyTwoBitFormatsWriteAndOnlyInsideVu0) {
  std::vector<uint8_t> vu0(4096, 0xEE);
  const uint32_t words[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  UnpackShape s;
  s.vl = 0;
  s.vn = 1;  // V2-32: two words into x and y, no broadcast
  s.writes = 2;
  s.cl = s.wl = 1;
  unpackVif0(vu0.data(), reinterpret_cast<const uint8_t*>(words), s, 255);
  EXPECT_EQ(qwordWord(vu0, 255, 0), 1u);
  EXPECT_EQ(qwordWord(vu0, 255, 1), 2u);
  EXPECT_EQ(qwordWord(vu0, 255, 2), 0xEEEEEEEEu);
  // The second write (address 256) lies beyond VU0's memory: skipped.
  EXPECT_EQ(std::count(vu0.begin(), vu0.begin() + 255 * 16, 0xEE), 255 * 16);

  std::vector<uint8_t> untouched(vu0);
  s.vl = 1;  // V2-16: consumed, not written
  unpackVif0(vu0.data(), reinterpret_cast<const uint8_t*>(words), s, 0);
  EXPECT_EQ(vu0, untouched);
}

}  // namespace
