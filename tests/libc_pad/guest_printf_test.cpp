// The guest printf engine: argument slots as the guest ABI places them, the
// rebuilt conversions, the caps and the three handlers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "guest_memory_access.h"
#include "guest_printf.h"
#include "handler_fixture.h"

namespace {

constexpr uint32_t kFormat = 0x100000;
constexpr uint32_t kStack = 0x1F0000;  // sp
constexpr uint32_t kText = 0x180000;   // a guest string argument
constexpr uint32_t kDest = 0x300000;
constexpr uint32_t kVaList = 0x400000;

class GuestPrintfTest : public HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    setGpr(29, kStack);
    putRdram(kText, std::string_view("abcdef", 7));
  }

  // Slots 0..7 are a0..t3; later ones the stack words from sp + 16.
  void setSlots(const std::vector<uint32_t>& slots) {
    for (size_t i = 0; i < slots.size(); ++i) {
      if (i < 8) setArg(int(i), slots[i]);
      else std::memcpy(rdram + kStack + 16 + (i - 8) * 4, &slots[i], 4);
    }
  }

  std::string format(const char* fmt, const std::vector<uint32_t>& argSlots) {
    std::vector<uint32_t> slots = {0};
    slots.insert(slots.end(), argSlots.begin(), argSlots.end());
    setSlots(slots);
    GuestRegisterArgs args{rdram, &ctx, &runtime, 1, kStack + 16};
    return formatGuestPrintf(rdram, fmt, args, &runtime);
  }

  void putFormat(std::string_view fmt) {
    putRdram(kFormat, fmt);
    rdram[kFormat + fmt.size()] = 0;
  }
};

uint32_t low(uint64_t v) { return uint32_t(v); }
uint32_t high(uint64_t v) { return uint32_t(v >> 32); }
uint64_t bitsOf(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}

TEST_F(GuestPrintfTest, ConversionsFromRegisterSlots) {
  const uint64_t big = 0x123456789ABCDEF0ull;
  const uint64_t half = bitsOf(1.5);
  struct Case {
    const char* format;
    std::vector<uint32_t> args;  // slots from a1 on
    const char* expected;
  } cases[] = {
      {"%d %d", {5, uint32_t(-3)}, "5 -3"},
      {"%i|%u|%x|%X|%o", {uint32_t(-1), uint32_t(-1), 255, 255, 8}, "-1|4294967295|ff|FF|10"},
      // A 64-bit value starts at an even slot: a1 is skipped, a2/a3 hold it.
      {"%lld", {0xEEEE, low(big), high(big)}, "1311768467463790320"},
      {"%d %lld %d", {1, low(uint64_t(-2)), high(uint64_t(-2)), 3}, "1 -2 3"},
      {"%llx", {0, 0, 1}, "100000000"},
      {"%jd", {0, uint32_t(-5), 0xFFFFFFFF}, "-5"},
      {"%f", {0, low(half), high(half)}, "1.500000"},
      {"%Lf", {0, low(half), high(half)}, "1.500000"},
      {"%.2e", {0, low(half), high(half)}, "1.50e+00"},
      {"%hd %hhd %ld %zd", {70000, 300, 7, 8}, "70000 300 7 8"},
      {"[%c]", {0x141}, "[A]"},
      {"%s|%.3s|%-8s|", {kText, kText, kText + 3}, "abcdef|abc|def     |"},
      {"%s", {0}, "(null)"},
      {"%*d|", {uint32_t(-5), 42}, "42   |"},
      {"%*d|", {5, 42}, "   42|"},
      {"%.*d|", {uint32_t(-1), 0}, "|"},  // negative precision is written as 0
      {"%.*d", {3, 7}, "007"},
      {"%+05d|% d|%#x|%-4d|", {42, 7, 255, 1}, "+0042| 7|0xff|1   |"},
      {"%p", {0x1234}, "0000000000001234"},
      {"%20p|", {0xABCDEF}, "    0000000000ABCDEF|"},
      // Consumed, nothing written or printed.
      {"%n%d", {kText, 9}, "9"},
      {"100%%", {}, "100%"},
      {"%5%", {}, "%5%"},
      {"%y%d", {4}, "%y4"},
      {"tail %", {}, "tail %"},
      {"tail %-08.3l", {}, "tail %-08.3l"},
  };
  for (const Case& c : cases) EXPECT_EQ(format(c.format, c.args), c.expected) << c.format;
  EXPECT_EQ(rdramText(kText, 6), "abcdef");  // %n left its target alone
}

TEST_F(GuestPrintfTest, ArgumentsAfterT3ComeFromTheStack) {
  EXPECT_EQ(format("%d %d %d %d %d %d %d %d %d", {1, 2, 3, 4, 5, 6, 7, 8, 9}), "1 2 3 4 5 6 7 8 9");
  // The 8th integer is the word at sp + 16.
  uint32_t word = 0;
  std::memcpy(&word, rdram + kStack + 16, 4);
  EXPECT_EQ(word, 8u);
  // A 64-bit value in slots 8 and 9 (slot 7 skipped) comes from sp + 16 and sp + 20.
  const uint64_t v = 0x0000000500000006ull;
  EXPECT_EQ(format("%d%d%d%d%d%d%lld", {1, 2, 3, 4, 5, 6, 0xBAD, low(v), high(v)}), "123456" + std::to_string(v));
  // An unreadable stack word counts as 0.
  GuestRegisterArgs args{rdram, &ctx, &runtime, 8, 0xFFFFFFF0};
  EXPECT_EQ(formatGuestPrintf(rdram, "%d", args, &runtime), "0");
}

TEST_F(GuestPrintfTest, WidthsAndPrecisionsAreCapped) {
  EXPECT_EQ(format("%999999999999d", {1}).size(), size_t(kGuestPrintfFieldLimit));
  EXPECT_EQ(format("%*d", {0x7FFFFFFF, 1}).size(), size_t(kGuestPrintfFieldLimit));
  EXPECT_EQ(format("%*d", {0x80000000, 1}).size(), size_t(kGuestPrintfFieldLimit));  // INT_MIN
  EXPECT_EQ(format("%.*d", {0x7FFFFFFF, 1}).size(), size_t(kGuestPrintfFieldLimit));
  const uint64_t one = bitsOf(1.0);
  EXPECT_EQ(format("%.99999999f", {0, low(one), high(one)}).size(), size_t(kGuestPrintfFieldLimit) + 2);
}

TEST_F(GuestPrintfTest, VaListArguments) {
  // 32-bit values are packed; a 64-bit value moves to the next multiple of 8.
  const uint32_t words[] = {7, 0xBAD, 0xFFFFFFFE, 0xFFFFFFFF, kText};
  std::memcpy(rdram + kVaList, words, sizeof words);
  GuestVaListArgs args{rdram, &runtime, kVaList};
  EXPECT_EQ(formatGuestVprintf(rdram, "%d %lld %s", args, &runtime), "7 -2 abcdef");
  EXPECT_EQ(args.address, kVaList + 20);
}

TEST_F(GuestPrintfTest, PrintfAndPrintfRReturnTheLength) {
  putFormat("%d %d");
  call(ps2_stubs::printf, kFormat, 5, uint32_t(-3));
  EXPECT_EQ(v0(), 4u);
  EXPECT_EQ(gprHigh(2), 0u);

  putFormat("%3000d");
  call(ps2_stubs::printf, kFormat, 1);
  EXPECT_EQ(v0(), 2048u);

  // _printf_r: a0 is the reentrancy block, the format is a1, arguments from a2.
  putFormat("%s=%d");
  call(ps2_stubs::printf_r, 0x1234, kFormat, kText, 12345);
  EXPECT_EQ(v0(), 12u);

  testing::internal::CaptureStderr();
  call(ps2_stubs::printf, 0);
  EXPECT_EQ(v0Signed(), -1);
  call(ps2_stubs::printf_r, 0, 0);
  EXPECT_EQ(v0Signed(), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "printf error: Invalid format string address provided: 0x0\n"
            "printf_r error: Invalid format string address provided: 0x0\n");
}

TEST_F(GuestPrintfTest, VsprintfWritesAtMost255Characters) {
  const uint32_t words[] = {42, kText};
  std::memcpy(rdram + kVaList, words, sizeof words);
  putFormat("n=%d s=%s");
  call(ps2_stubs::vsprintf, kDest, kFormat, kVaList);
  EXPECT_EQ(v0(), 13u);
  EXPECT_EQ(gprHigh(2), 0u);
  EXPECT_EQ(rdramText(kDest, 13), std::string("n=42 s=abcdef", 13));
  EXPECT_EQ(rdram[kDest + 13], 0);

  std::memset(rdram + kDest, 0x5A, 300);
  putFormat(std::string(300, 'x'));
  call(ps2_stubs::vsprintf, kDest, kFormat, kVaList);
  EXPECT_EQ(v0(), 255u);
  EXPECT_EQ(rdramText(kDest, 255), std::string(255, 'x'));
  EXPECT_EQ(rdram[kDest + 255], 0);
  EXPECT_EQ(rdram[kDest + 256], 0x5A);
}

TEST_F(GuestPrintfTest, VsprintfAtTheEndOfMemory) {
  putFormat("0123456789abcdef-overflow");
  // The scratchpad's last 16 bytes take the first 16 characters; the rest
  // goes through PS2Memory, which has nothing behind the window and drops it.
  call(ps2_stubs::vsprintf, 0x70003FF0, kFormat, kVaList);
  EXPECT_EQ(v0(), 25u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(scratchpad + 0x3FF0), 16), "0123456789abcdef");
  // The same in RDRAM's last bytes.
  putRdram(0, "ORIGIN");
  call(ps2_stubs::vsprintf, kRdramEnd - 4, kFormat, kVaList);
  EXPECT_EQ(rdramText(kRdramEnd - 4, 4), "0123");
  EXPECT_EQ(rdramText(0, 6), "ORIGIN");

  testing::internal::CaptureStderr();
  call(ps2_stubs::vsprintf, 0xFFFFFF00, kFormat, kVaList);  // mapped by no TLB entry
  EXPECT_EQ(v0Signed(), -1);
  call(ps2_stubs::vsprintf, 0x1234, 0, kVaList);
  EXPECT_EQ(v0Signed(), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vsprintf error: Failed to write destination buffer at 0xffffff00\n"
            "vsprintf error: Invalid address provided. Dest: 0x1234, Format: 0x0\n");
}

}  // namespace
