// The string and memory replacements over guest memory, with the region ends
// of RDRAM and the scratchpad.
#include <gtest/gtest.h>

#include <cstring>

#include "guest_string_functions.h"
#include "handler_fixture.h"

namespace {

using namespace ps2_stubs;

class StringFunctionsTest : public HandlerTest {
 protected:
  void putString(uint32_t offset, std::string_view s) {
    putRdram(offset, s);
    rdram[offset + s.size()] = 0;
  }
  void expectV0IsA0() {
    EXPECT_EQ(gprLow(2), gprLow(4));
    EXPECT_EQ(gprHigh(2), gprHigh(4));
  }
};

TEST_F(StringFunctionsTest, MemcpyStopsAtRegionEnds) {
  for (uint32_t i = 0; i < 0x10; ++i) rdram[kRdramEnd - 0x10 + i] = uint8_t(0xA0 + i);
  putRdram(0, "ORIGIN-BYTES-0123");
  std::memset(rdram + 0x100000, 0xEE, 0x20);
  setGpr(4, 0x100000, 0x1111);  // the upper half comes back too
  setArg(1, kRdramEnd - 0x10);
  setArg(2, 0x20);
  memcpy(rdram, &ctx, &runtime);
  expectV0IsA0();
  EXPECT_EQ(std::memcmp(rdram + 0x100000, rdram + kRdramEnd - 0x10, 0x10), 0);
  // Nothing from RDRAM offset 0: the source ended with RDRAM.
  for (uint32_t i = 0x10; i < 0x20; ++i) EXPECT_EQ(rdram[0x100000 + i], 0xEE);

  // Into the scratchpad's last bytes: the copy stops with the window.
  call(memcpy, 0x70003FF8, 0x80000000, 0x10);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(scratchpad + 0x3FF8), 8), "ORIGIN-B");
  EXPECT_EQ(rdramText(0, 6), "ORIGIN");

  // Across mirrors inside RDRAM, and from RDRAM into the scratchpad.
  call(memcpy, 0xA0200000, 0x00000000, 6);
  EXPECT_EQ(rdramText(0x200000, 6), "ORIGIN");
  call(memcpy, 0xF0000010, 0x20200000, 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(scratchpad + 0x10), 6), "ORIGIN");

  // A device address is not RDRAM offset 0.
  call(memcpy, 0x10000000, 0x200000, 6);
  EXPECT_EQ(rdramText(0, 6), "ORIGIN");
}

TEST_F(StringFunctionsTest, MemsetMemclrAndTheSizeClamp) {
  testing::internal::CaptureStderr();
  call(memset, 0, 0x5A, 0x3000000);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[memset] size clamp from 0x3000000 to 0x2000000\n");
  EXPECT_EQ(rdram[0], 0x5A);
  EXPECT_EQ(rdram[kRdramEnd - 1], 0x5A);
  expectV0IsA0();

  call(memclr, 0x70003FF0, 0x100);
  for (uint32_t i = 0x3FF0; i < 0x4000; ++i) EXPECT_EQ(scratchpad[i], 0);
  EXPECT_EQ(rdram[0], 0x5A);

  SizeClampCounts counts;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 17; ++i) EXPECT_EQ(clampGuestSize(0x3000000, "memset", counts), 0x2000000u);
  EXPECT_EQ(clampGuestSize(0x2000000, "memset", counts), 0x2000000u);
  EXPECT_EQ(clampGuestSize(0xFFFFFFFF, "memcpy", counts), 0x2000000u);
  EXPECT_EQ(clampGuestSize(0xFFFFFFFF, nullptr, counts), 0x2000000u);
  const std::string notes = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(notes.begin(), notes.end(), '\n'), 18);
  EXPECT_NE(notes.find("[memcpy] size clamp from 0xffffffff to 0x2000000\n"), std::string::npos);
  EXPECT_NE(notes.find("[memop] size clamp"), std::string::npos);
  EXPECT_EQ(counts.count("memset"), 17u);
}

TEST_F(StringFunctionsTest, MemmoveOverlapsAndEnds) {
  putRdram(0x1000, "12345678");
  call(memmove, 0x1001, 0x1000, 8);
  EXPECT_EQ(rdramText(0x1000, 9), "112345678");
  call(memmove, 0x1000, 0x1001, 8);
  EXPECT_EQ(rdramText(0x1000, 8), "12345678");
  expectV0IsA0();
  // Source running off the end of RDRAM: only the bytes that exist move.
  putRdram(kRdramEnd - 3, "xyz");
  std::memset(rdram + 0x2000, '.', 8);
  call(memmove, 0x2000, kRdramEnd - 3, 8);
  EXPECT_EQ(rdramText(0x2000, 8), "xyz.....");
  // Destination running off the end of the scratchpad.
  call(memmove, 0x70003FFE, 0x1000, 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(scratchpad + 0x3FFE), 2), "12");
}

TEST_F(StringFunctionsTest, MemcmpAndMemchr) {
  putRdram(0x1000, "ab");
  putRdram(0x2000, "ac");
  rdram[0x3000] = 0xFF;
  rdram[0x3001] = 0x00;
  struct Case {
    uint32_t a, b, n;
    int64_t expected;
  } cases[] = {
      {0x1000, 0x2000, 2, -1}, {0x1000, 0x2000, 1, 0},  {0x3000, 0x3001, 1, 255},
      {0x3001, 0x3000, 1, -255}, {0x1000, 0x2000, 0, 0},
      // The first range runs off the end of RDRAM where the second goes on.
      {kRdramEnd - 1, 0x4000, 2, -1}, {0x4000, kRdramEnd - 1, 2, 1},
  };
  rdram[kRdramEnd - 1] = 0;
  for (const Case& c : cases) {
    call(memcmp, c.a, c.b, c.n);
    EXPECT_EQ(v0Signed(), c.expected) << std::hex << c.a << " " << c.b;
    EXPECT_EQ(gprHigh(2), 0u);
  }

  putRdram(0x100000, "0123456789");
  call(memchr, 0x20100000, '5', 10);
  EXPECT_EQ(v0(), 0x20100005u);
  call(memchr, 0x20100000, 0x100 + '5', 10);  // only the low byte counts
  EXPECT_EQ(v0(), 0x20100005u);
  call(memchr, 0x100000, 'x', 10);
  EXPECT_EQ(v0(), 0u);
  std::memset(scratchpad + 0x3FF0, 1, 16);
  call(memchr, 0x70003FF0, 0, 0x100);  // stops with the window
  EXPECT_EQ(v0(), 0u);
  scratchpad[0x3FFF] = 7;
  call(memchr, 0x70003FF0, 7, 0x100);
  EXPECT_EQ(v0(), 0x70003FFFu);
}

TEST_F(StringFunctionsTest, CopiesAndAppends) {
  putString(0x1000, "hello");
  call(strcpy, 0x2000, 0x81000);  // an empty source
  EXPECT_EQ(rdram[0x2000], 0);
  call(strcpy, 0x2000, 0x1000);
  EXPECT_EQ(rdramText(0x2000, 6), std::string("hello", 6));
  expectV0IsA0();
  call(strcat, 0x2000, 0x1000);
  EXPECT_EQ(rdramText(0x2000, 11), std::string("hellohello", 11));
  call(strncat, 0x2000, 0x1000, 2);
  EXPECT_EQ(rdramText(0x2000, 13), std::string("hellohellohe", 13));

  std::memset(rdram + 0x3000, 'q', 8);
  call(strncpy, 0x3000, 0x1000, 8);
  EXPECT_EQ(rdramText(0x3000, 8), std::string("hello\0\0\0", 8));
  call(strncpy, 0x3000, 0x1000, 3);
  EXPECT_EQ(rdramText(0x3000, 6), std::string("hello\0", 6));  // no padding beyond n

  // Destinations at the end of their regions: the copy is cut there.
  call(strcpy, kRdramEnd - 3, 0x1000);
  EXPECT_EQ(rdramText(kRdramEnd - 3, 3), "hel");
  call(strncpy, 0x70003FFD, 0x1000, 100);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(scratchpad + 0x3FFD), 3), "hel");
  std::memcpy(scratchpad + 0x3FF8, "abc\0", 4);
  call(strcat, 0x70003FF8, 0x1000);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(scratchpad + 0x3FF8), 8), "abchello");
  // A destination with no NUL before its region ends takes nothing.
  std::memset(rdram + kRdramEnd - 8, 'n', 8);
  call(strcat, kRdramEnd - 8, 0x1000);
  EXPECT_EQ(rdramText(kRdramEnd - 8, 8), "nnnnnnnn");
  // A source with no NUL before its region ends is read up to there.
  call(strcpy, 0x5000, kRdramEnd - 8);
  EXPECT_EQ(rdramText(0x5000, 9), std::string("nnnnnnnn", 9));
}

TEST_F(StringFunctionsTest, ComparesAndLengths) {
  putString(0x1000, "apple");
  putString(0x2000, "apricot");
  putString(0x3000, "apple");
  struct Case {
    RecompiledFunction f;
    uint32_t a, b, n;
    int sign;
  } cases[] = {
      {strcmp, 0x1000, 0x2000, 0, -1}, {strcmp, 0x2000, 0x1000, 0, 1}, {strcmp, 0x1000, 0x3000, 0, 0},
      {strncmp, 0x1000, 0x2000, 2, 0}, {strncmp, 0x1000, 0x2000, 3, -1}, {strncmp, 0x1000, 0x2000, 0, 0},
  };
  for (const Case& c : cases) {
    call(c.f, c.a, c.b, c.n);
    const int64_t r = v0Signed();
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << std::hex << c.a << " " << c.b << " " << c.n;
  }
  rdram[0x4000] = 0xE9;  // compared as unsigned
  rdram[0x4001] = 0;
  call(strcmp, 0x4000, 0x1000);
  EXPECT_GT(v0Signed(), 0);

  // Strings that end with their region rather than a NUL.
  std::memset(rdram + kRdramEnd - 4, 'z', 4);
  putString(0x5000, "zzzz");
  call(strcmp, kRdramEnd - 4, 0x5000);
  EXPECT_EQ(v0Signed(), 0);
  call(strlen, kRdramEnd - 4);
  EXPECT_EQ(v0(), 4u);
  std::memset(scratchpad, 'k', 0x4000);
  call(strlen, 0x70000000);
  EXPECT_EQ(v0(), 0x4000u);
  scratchpad[10] = 0;
  call(strlen, 0xF0000000);
  EXPECT_EQ(v0(), 10u);
}

TEST_F(StringFunctionsTest, SearchesGiveGuestAddresses) {
  putString(0x100000, "axbxc");
  call(strrchr, 0x80100000, 'x');
  EXPECT_EQ(v0(), 0x100003u);
  call(strrchr, 0x80100000, 0);  // the terminator
  EXPECT_EQ(v0(), 0x100005u);
  call(strrchr, 0x100000, 'q');
  EXPECT_EQ(v0(), 0u);
  call(strstr, 0x80100000, 0x100002);
  EXPECT_EQ(v0(), 0x100002u);
  putString(0x110000, "");
  call(strstr, 0x100000, 0x110000);
  EXPECT_EQ(v0(), 0x100000u);

  // In the scratchpad a match comes back as its scratchpad address.
  std::memcpy(scratchpad + 0x100, "find me here\0", 13);
  putString(0x120000, "me");
  testing::internal::CaptureStderr();
  call(strrchr, 0x70000100, 'e');
  EXPECT_EQ(v0(), 0x7000010Bu);
  call(strstr, 0xF0000100, 0x120000);
  EXPECT_EQ(v0(), 0x70000105u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // A search never runs past the end of the scratchpad.
  std::memset(scratchpad + 0x3FF0, 'y', 16);
  call(strrchr, 0x70003FF0, 'q');
  EXPECT_EQ(v0(), 0u);
  call(strrchr, 0x70003FF0, 0);
  EXPECT_EQ(v0(), 0u);
}

TEST_F(StringFunctionsTest, MissingLocationsAreReported) {
  putString(0x1000, "x");
  WithoutScratchpadBlock noBlock;
  testing::internal::CaptureStderr();
  call(strlen, 0x70000000);
  EXPECT_EQ(v0(), 0u);
  call(strcmp, 0x70000000, 0x1000);
  EXPECT_EQ(v0Signed(), 1);
  call(strcmp, 0x1000, 0x70000000);
  EXPECT_EQ(v0Signed(), -1);
  call(strcpy, 0x70000010, 0x1000);
  expectV0IsA0();
  call(strstr, 0x1000, 0x70000000);
  EXPECT_EQ(v0(), 0u);
  call(strrchr, 0x70000000, 'x');
  EXPECT_EQ(v0(), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "strlen error: Invalid address provided: 0x70000000\n"
            "strcmp error: Invalid address provided. Str1: 0x70000000 (host ptr valid: 0), Str2: 0x1000 (host ptr "
            "valid: 1)\n"
            "strcmp error: Invalid address provided. Str1: 0x1000 (host ptr valid: 1), Str2: 0x70000000 (host ptr "
            "valid: 0)\n"
            "strcpy error: Invalid address provided. Dest: 0x70000010 (host ptr valid: 0), Src: 0x1000 (host ptr "
            "valid: 1)\n"
            "strstr error: Invalid address provided. Haystack: 0x1000 (host ptr valid: 1), Needle: 0x70000000 (host "
            "ptr valid: 0)\n"
            "strrchr error: Invalid address provided: 0x70000000\n");
  // The memory functions stop quietly.
  call(memset, 0x70000000, 1, 16);
  expectV0IsA0();
}

TEST_F(StringFunctionsTest, CompareNoCase) {
  putString(0x1000, "ABC");
  putString(0x2000, "abd");
  putString(0x3000, "abc");
  putString(0x4000, "ABCDE");
  putString(0x5000, "x");
  putString(0x6000, "\xC4");  // only ASCII letters fold
  putString(0x7000, "\xE4");
  struct Case {
    uint32_t a, b;
    int64_t expected;
  } cases[] = {
      {0x1000, 0x2000, 'c' - 'd'}, {0x3000, 0x4000, -2}, {0x4000, 0x3000, 2},
      {0x1000, 0x3000, 0},         {0, 0x5000, -1},      {0, 0, 0},
      {0x6000, 0x7000, 0xC4 - 0xE4},
  };
  for (const Case& c : cases) {
    call(compareNoCase, c.a, c.b);
    EXPECT_EQ(v0Signed(), c.expected) << std::hex << c.a << " " << c.b;
  }
  // Each side is read to at most 1024 bytes.
  std::memset(rdram + 0x10000, 'a', 2000);
  std::memset(rdram + 0x20000, 'A', 1500);
  call(compareNoCase, 0x10000, 0x20000);
  EXPECT_EQ(v0Signed(), 0);
}

}  // namespace
