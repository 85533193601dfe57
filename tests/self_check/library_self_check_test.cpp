// The library self-check on hand-made case tables: host functions written
// here play the game's code and the handlers, agreeing or differing in
// known ways.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "caught_output.h"
#include "library_self_check.h"

namespace {

// 32 MiB. The mask 0x1FFFFFF used on guest addresses below is this size minus one, so a masked
// address starts inside the buffer.
constexpr size_t kRdramSize = 0x2000000;
// Every trial refills the 192 KiB test area from the random state; fewer
// trials keep these tests quick (the program runs 3000).
constexpr int kTrials = 300;

// Argument n is in register 4 + n; only its low 32 bits are taken, which is all a guest address or
// size needs here.
uint32_t arg(const R5900Context* ctx, int n) { return static_cast<uint32_t>(_mm_cvtsi128_si32(ctx->gpr[4 + n])); }
// The result goes to register 2 as a 64-bit value, with the upper half of the 128-bit register
// cleared.
void setV0(R5900Context* ctx, int64_t v) { ctx->gpr[2] = _mm_set_epi64x(0, v); }
const char* text(uint8_t* rdram, uint32_t a) { return reinterpret_cast<const char*>(rdram + (a & 0x1FFFFFF)); }

// Returns the difference of the first unequal bytes, as the plain C strcmp does, so its size
// varies with the text.
void strcmpDifference(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  const unsigned char* a = reinterpret_cast<const unsigned char*>(text(rdram, arg(ctx, 0)));
  const unsigned char* b = reinterpret_cast<const unsigned char*>(text(rdram, arg(ctx, 1)));
  while (*a && *a == *b) ++a, ++b;
  setV0(ctx, *a - *b);
}
// Reduces the host's strcmp result to -1, 0 or 1, because the size of the host's value is not
// specified.
void strcmpSign(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  const int c = std::strcmp(text(rdram, arg(ctx, 0)), text(rdram, arg(ctx, 1)));
  setV0(ctx, (c > 0) - (c < 0));
}
// Equal strings still give 0 here, so only trials with unequal strings disagree. That is why the
// row using it expects a line that stops before the trial counts.
void strcmpInverted(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  strcmpSign(rdram, ctx, runtime);
  setV0(ctx, -static_cast<int32_t>(_mm_cvtsi128_si32(ctx->gpr[2])));
}
void copyF12(uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->fpr[0] = ctx->fpr[12]; }
// The register is handled as the float's bit pattern, so adding 1 gives the adjacent value:
// 0x3F800000 (1.0) becomes 0x3F800001. The test expects this as 1 ulp.
void copyF12OneUlpUp(uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->fpr[0] = ctx->fpr[12] + 1; }
// memmove keeps the result defined if the drawn ranges overlap. The returned destination is
// sign-extended from 32 to 64 bits, as the guest holds its addresses.
void memcpyWhole(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  std::memmove(rdram + (arg(ctx, 0) & 0x1FFFFFF), rdram + (arg(ctx, 1) & 0x1FFFFFF), arg(ctx, 2));
  setV0(ctx, static_cast<int32_t>(arg(ctx, 0)));
}
// Copies n - 1 bytes and returns the same value as memcpyWhole, so memory alone can tell the two
// apart. With n of 0 nothing differs, and a last byte that already matches hides the gap as well.
void memcpyAllButLast(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  const uint32_t n = arg(ctx, 2);
  if (n > 1) std::memmove(rdram + (arg(ctx, 0) & 0x1FFFFFF), rdram + (arg(ctx, 1) & 0x1FFFFFF), n - 1);
  setV0(ctx, static_cast<int32_t>(arg(ctx, 0)));
}
// Ignores its inputs, which gives a fixed v0 to set against a handler that returns something else.
void returnOne(uint8_t*, R5900Context* ctx, PS2Runtime*) { setV0(ctx, 1); }

class LibraryCheck : public ::testing::Test {
 protected:
  // Runs the check over one table, tests the returned number of differing cases and hands back the
  // printed text. The table only points into `cases`, so the vector has to live until the check
  // returns. The runtime is null because none of the functions in these tables uses it.
  std::string run(const std::vector<StubCheckCase>& cases, int expectedDiffering, uint32_t reentrancy = 0) {
    SelfCheckCases table;
    table.stubCount = static_cast<int>(cases.size());
    table.stubs = cases.data();
    table.reentrancyPointer = reentrancy;
    CaughtOutput out;
    EXPECT_EQ(runStubCheck(table, rdram_.data(), nullptr, out.file(), kTrials), expectedDiffering);
    return out.text();
  }

  // Starts zeroed, and since gtest builds a new fixture object for each test, nothing written by
  // one test is seen by another.
  std::vector<uint8_t> rdram_ = std::vector<uint8_t>(kRdramSize);
};

// A case lists its name, the kind that selects inputs and comparison, the guest address, the bound
// flag, the game's function and then the handler.
TEST_F(LibraryCheck, VerdictsFollowTheComparisonOfEachKind) {
  struct Row {
    const char* what;
    StubCheckCase c;
    bool differs;
    // Text that the output must contain. It ends at "DIFFERS: " where the number of differing
    // trials depends on the random inputs.
    const char* line;
  };
  // The last row pairs functions with different v0 values, 1 against a strcmp sign, and still
  // expects "exact", because a kind without a rule of its own has only its memory compared.
  const Row rows[] = {
      {"the same function on both sides is exact", {"strcmp", "str2", 0x100200, 1, &strcmpDifference, &strcmpDifference},
       false, "[stubcheck] strcmp                 0x00100200 bound    exact: 0/300 trials differ\n"},
      {"strcmp-style values that agree in sign only", {"strcmp", "str2", 0x100200, 1, &strcmpDifference, &strcmpSign},
       false,
       "[stubcheck] strcmp                 0x00100200 bound    same (strcmp-style values differ in size only): "
       "0/300 trials differ\n"},
      {"signs that disagree", {"strcmp", "str2", 0x100200, 0, &strcmpDifference, &strcmpInverted}, true,
       "[stubcheck] strcmp                 0x00100200 unbound  DIFFERS: "},
      {"one ULP in f0", {"sinf", "f1", 0x100300, 1, &copyF12, &copyF12OneUlpUp}, true,
       "[stubcheck] sinf                   0x00100300 bound    DIFFERS: 300/300 trials differ, max 1 ulp\n"},
      {"memory left short", {"memcpy", "memcpy", 0x100400, 1, &memcpyWhole, &memcpyAllButLast}, true,
       "[stubcheck] memcpy                 0x00100400 bound    DIFFERS: "},
      {"an unknown kind compares memory only", {"other", "sprintf", 0x100500, 1, &returnOne, &strcmpSign}, false,
       "[stubcheck] other                  0x00100500 bound    exact: 0/300 trials differ\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Each row is a table of its own, so the number of differing cases can only be 0 or 1 and the
    // closing line is known in full.
    const std::string out = run({r.c}, r.differs ? 1 : 0);
    EXPECT_NE(out.find(r.line), std::string::npos) << out;
    EXPECT_NE(out.find(r.differs ? "[stubcheck] done: 1 of 1 differ" : "[stubcheck] done: 0 of 1 differ"),
              std::string::npos)
        << out;
  }
}

// Far more than three trials differ here, so the test sees the limit on detail lines at work and
// not just a lack of differences.
TEST_F(LibraryCheck, DetailsOfTheFirstThreeTrialsAndOneDump) {
  const std::string out = run({{"memcpy", "memcpy", 0x100400, 1, &memcpyWhole, &memcpyAllButLast}}, 1);
  size_t details = 0;
  // The search goes on one character after each hit, so every detail line is counted once.
  for (size_t at = out.find("[stubcheck]   memcpy memory: a0="); at != std::string::npos;
       at = out.find("[stubcheck]   memcpy memory: a0=", at + 1)) {
    ++details;
  }
  EXPECT_EQ(details, 3u) << out;
  EXPECT_NE(out.find("(first byte at "), std::string::npos) << out;
  // Both dumps show addresses that begin with 01c1, the game's memory first and the handler's
  // second.
  const size_t game = out.find("[stubcheck]     game    01c1");
  const size_t handler = out.find("[stubcheck]     handler 01c1");
  ASSERT_NE(game, std::string::npos) << out;
  ASSERT_NE(handler, std::string::npos) << out;
  EXPECT_LT(game, handler);
  // A second dump would mean that later trials print memory too; only the first differing trial
  // may.
  EXPECT_EQ(out.find("[stubcheck]     game", game + 1), std::string::npos) << out;
  // 16 words of 8 digits after the address.
  const std::string line = out.substr(game, out.find('\n', game) - game);
  // Each word takes nine characters, a space and eight digits, so 16 words add 144 to the length
  // of the prefix.
  EXPECT_EQ(line.size(), std::string("[stubcheck]     game    01c10000:").size() + 16 * 9) << line;
}

TEST_F(LibraryCheck, EmptyTablesAndRandWithoutReentrancy) {
  EXPECT_EQ(run({}, 0),
            "[stubcheck] 0 library functions: game code vs runtime handler, 300 random inputs each\n"
            "[stubcheck] done: 0 of 0 differ from the game's code\n");
  // Without a reentrancy pointer the rand case prints no verdict and does not count as differing,
  // although the total still includes it.
  const std::string out = run({{"rand", "rand", 0x100600, 1, &returnOne, &strcmpSign}}, 0);
  EXPECT_EQ(out.find("[stubcheck] rand "), std::string::npos) << out;
  EXPECT_NE(out.find("[stubcheck] done: 0 of 1 differ"), std::string::npos) << out;
}

// The verdict counts 50 trials although the run was given 300, so the rand case does not follow
// the trial count of the other kinds.
TEST_F(LibraryCheck, RandComparesFourCallsFromEachSeed) {
  // The reentrancy pointer word at 0x1B00000 points to the structure at 0x1B00100.
  const uint32_t structure = 0x1B00100;
  std::memcpy(rdram_.data() + 0x1B00000, &structure, 4);
  // The third argument is the address of the pointer word, not of the structure; the check has to
  // follow the pointer itself.
  const std::string out = run({{"rand", "rand", 0x100600, 1, &returnOne, &strcmpSign}}, 1, 0x1B00000);
  EXPECT_NE(out.find("[stubcheck] rand                   0x00100600 bound    DIFFERS: 50/50 trials differ\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(": game 00000001 00000001 00000001 00000001, handler 00000000 00000000 00000000 00000000\n"),
            std::string::npos)
      << out;
}

// Two generators started from the same case value must yield equal return values, equal bytes in
// the test area and equal argument registers. Without this a reported difference could not be
// reproduced by running again.
TEST(LibraryCheckInputs, EachCaseDrawsTheSameInputsOnEveryRun) {
  std::vector<uint8_t> first(kRdramSize), second(kRdramSize);
  for (const char* kind : {"memmove", "str2", "strstr", "div64", "defdraw"}) {
    SCOPED_TRACE(kind);
    StubCheckRandom a = StubCheckRandom::forCase(0x45FB88), b = StubCheckRandom::forCase(0x45FB88);
    R5900Context ta, tb;
    EXPECT_EQ(stubCheckInputs(kind, a, ta, first.data()), stubCheckInputs(kind, b, tb, second.data()));
    EXPECT_EQ(std::memcmp(first.data() + kStubCheckArea, second.data() + kStubCheckArea, kStubCheckAreaSize), 0);
    // Eight registers of 16 bytes each, from 4 to 11; the rest of the context is not compared.
    EXPECT_EQ(std::memcmp(&ta.gpr[4], &tb.gpr[4], 8 * 16), 0);
  }
}

TEST(LibraryCheckInputs, StringsAndSizesStayInTheirBounds) {
  std::vector<uint8_t> rdram(kRdramSize);
  StubCheckRandom r = StubCheckRandom::forCase(0x100000);
  // A bound of 0 has no valid result below it, so the function has to answer 0 for it.
  EXPECT_EQ(nextRandomBelow(r, 0), 0u);
  for (int i = 0; i < 2000; ++i) {
    // Room for the longest string of 40 characters and its terminator.
    char copy[41];
    const uint32_t at = stubCheckString(rdram.data(), r, kStubCheckArea, copy, 40);
    ASSERT_GE(at, kStubCheckArea);
    // The string may start up to 15 bytes into the area, which covers each alignment within a
    // 16-byte quadword.
    ASSERT_LT(at, kStubCheckArea + 16);
    ASSERT_LE(std::strlen(copy), 40u);
    ASSERT_STREQ(copy, reinterpret_cast<const char*>(rdram.data() + at));
  }
  // memmove overlaps its source from both sides.
  bool below = false, above = false;
  for (int i = 0; i < 2000; ++i) {
    R5900Context t;
    stubCheckInputs("memmove", r, t, rdram.data());
    // Destination minus source, signed. A distance below 24 bytes on either side makes overlap
    // likely, so both copy directions of memmove are exercised.
    const int64_t d = static_cast<int64_t>(_mm_cvtsi128_si64(t.gpr[4])) - _mm_cvtsi128_si64(t.gpr[5]);
    below = below || (d < 0 && d > -24);
    above = above || (d > 0 && d < 24);
  }
  // The flags stay set once raised: one near draw on each side among the 2000 is enough.
  EXPECT_TRUE(below);
  EXPECT_TRUE(above);
}

}  // namespace
