// What vu1gen decides about an image before it writes code: the ranges the
// program depends on, its entries and labels, and the pairs it stops before.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vu1gen/code_image.h"
#include "vu_assembler.h"

namespace {

using vu1gen::CodeImage;
using vu1gen::StopReason;

CodeImage imageOf(const std::string& source, const std::vector<uint32_t>& entries = {}) {
  const vuasm::AssembleResult r = vuasm::assemble(source);
  EXPECT_TRUE(r.ok()) << (r.errors.empty() ? "" : r.errors.front());
  std::vector<std::string> errors;
  CodeImage image = CodeImage::fromBytes(r.image, entries, errors);
  EXPECT_TRUE(errors.empty()) << errors.front();
  return image;
}

std::string nops(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "nop | nop\n";
  return s;
}

TEST(CodeImage, RangesCoverTheCodeAndOnePairBeyondIt) {
  struct Case {
    const char* what;
    std::vector<uint8_t> image;
    std::vector<vu1gen::CodeRange> ranges;
  };
  auto withPairs = [](std::initializer_list<uint32_t> pairs) {
    std::vector<uint8_t> image(vu1gen::kImageBytes, 0);
    for (uint32_t p : pairs) image[p * 8] = 1;
    return image;
  };
  const Case cases[] = {
      {"one pair", withPairs({0}), {{0, 16}}},
      {"thirty-two zero pairs between code join the spans", withPairs({0, 33}), {{0, 35 * 8}}},
      {"thirty-three split them", withPairs({0, 34}), {{0, 16}, {34 * 8, 36 * 8}}},
      {"code far from 0 starts its own range", withPairs({1400, 1401}), {{1400 * 8, 1403 * 8}}},
      {"code near 0 takes the leading zeros in", withPairs({20}), {{0, 22 * 8}}},
      {"the last pair of micro memory ends the range", withPairs({0, 2047}), {{0, 16}, {2047 * 8, 16384}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> errors;
    const CodeImage image = CodeImage::fromBytes(c.image, {}, errors);
    ASSERT_EQ(image.ranges().size(), c.ranges.size());
    for (size_t i = 0; i < c.ranges.size(); ++i) {
      EXPECT_EQ(image.ranges()[i].start, c.ranges[i].start);
      EXPECT_EQ(image.ranges()[i].end, c.ranges[i].end);
    }
  }
}

TEST(CodeImage, EntriesAreStartsAfterEBitsReturnAddressesAndGivenAddresses) {
  const CodeImage image = imageOf(
      "nop | bal vi15, sub\n"     // 0x00: returns to 0x10
      "nop | nop\n"
      "nop[e] | nop\n"            // 0x10
      "nop | nop\n"
      "second: nop | iaddiu vi1, vi0, 1\n"  // 0x20: after the E bit's delay slot
      "nop | jalr vi14, vi1\n"    // returns to 0x38
      "nop | nop\n"
      "nop[e] | nop\n"            // 0x38
      "nop | nop\n"               // the last program's tail: no entry after it
      "sub: nop | jr vi15\n"      // 0x48: the BAL's target, after the E bit at 0x38
      "nop | nop\n",
      {0x50});
  EXPECT_EQ(image.entries(), (std::vector<uint32_t>{0x00, 0x10, 0x20, 0x38, 0x48, 0x50}));
  EXPECT_TRUE(image.pairAt(0x48).label);
  EXPECT_FALSE(image.pairAt(0x40).entry);  // a delay slot
}

TEST(CodeImage, AGivenEntryOutsideTheCodeIsAnError) {
  const vuasm::AssembleResult r = vuasm::assemble("nop[e] | nop\nnop | nop\n");
  std::vector<std::string> errors;
  CodeImage::fromBytes(r.image, {0x800, 0x4}, errors);
  EXPECT_EQ(errors.size(), 2u);
  CodeImage::fromBytes(std::vector<uint8_t>(16), {}, errors);
  EXPECT_EQ(errors.back(), "the image holds no code");
  CodeImage::fromBytes(std::vector<uint8_t>(16392), {}, errors);
  EXPECT_NE(errors.back().find("16384"), std::string::npos);
}

TEST(CodeImage, APairIsStoppedBeforeWhenItsDelaySlotCannotBeReproduced) {
  const CodeImage image = imageOf(
      "nop | b a\n"           // 0x00: a branch in its delay slot
      "a: nop | b b\n"        // 0x08: the same
      "b: nop | b c\n"        // 0x10: an E bit in its delay slot
      "nop[e] | nop\n"        // 0x18: an E bit: its delay slot is plain
      "c: nop | nop\n"        // 0x20
      "nop[e] | b c\n"        // 0x28: an E bit on a branch, a branch in its delay slot
      "nop | b c\n"           // 0x30: a branch with a plain delay slot
      "nop | nop\n"
      "nop | iaddiu vi1, vi0, 2\n");
  EXPECT_EQ(image.pairAt(0x00).stop, StopReason::BranchInDelaySlot);
  EXPECT_EQ(image.pairAt(0x08).stop, StopReason::BranchInDelaySlot);
  EXPECT_EQ(image.pairAt(0x10).stop, StopReason::EBitInDelaySlot);
  EXPECT_EQ(image.pairAt(0x18).stop, StopReason::None);
  EXPECT_EQ(image.pairAt(0x28).stop, StopReason::BranchInDelaySlot);
  EXPECT_EQ(image.pairAt(0x30).stop, StopReason::None);
}

TEST(CodeImage, StopsSpreadBackOverDelaySlotsAndReachTheImagesEnd) {
  std::vector<uint8_t> bytes(vu1gen::kImageBytes, 0);
  const vuasm::AssembleResult r = vuasm::assemble(
      "nop | nop\n"
      "nop[e] | nop\n"   // 0x08: its delay slot (0x10) stops, so it stops
      "nop[e] | nop\n"   // 0x10: its delay slot is illegal
      "nop | nop\n");    // 0x18: made illegal below
  std::copy(r.image.begin(), r.image.end(), bytes.begin());
  const uint32_t illegal = 0x04000000;  // lower opcode 2
  std::memcpy(&bytes[0x18], &illegal, 4);
  // A branch on the last pair of micro memory: its delay slot would wrap.
  const vuasm::AssembleResult last = vuasm::assemble("nop | b 0\n");
  std::copy(last.image.begin(), last.image.begin() + 8, bytes.begin() + 16376);
  std::vector<std::string> errors;
  const CodeImage image = CodeImage::fromBytes(bytes, {}, errors);
  EXPECT_EQ(image.pairAt(0x18).stop, StopReason::Illegal);
  EXPECT_EQ(image.pairAt(0x10).stop, StopReason::BadDelaySlot);
  EXPECT_EQ(image.pairAt(0x08).stop, StopReason::BadDelaySlot);
  EXPECT_EQ(image.pairAt(0x00).stop, StopReason::None);
  EXPECT_EQ(image.pairAt(16376).stop, StopReason::DelaySlotOutside);
}

}  // namespace
