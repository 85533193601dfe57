// The edge cases of the integer, multiply/divide, SA and multimedia rules
// as guest code (int_mmi_edges.S): each function runs as generated code on
// the runtime (in the form this executable was built with) and on the
// reference interpreter from the same context; the two must agree on the
// whole context, and the generated run must give the values below. The
// divisions by zero and of 0x80000000 by -1 run here with no host signal.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "eefuzz/fuzz_context.h"
#include "eegen/elf_reader.h"
#include "eeref/reference_machine.h"
#include "guest_runner.h"
#include "ps2_runtime.h"

namespace {

// The values are indexes into gpr, and the enum is unscoped so that a name can be passed straight
// to the helpers' int n.
enum Reg { zero = 0, v0 = 2, v1 = 3, a0 = 4, a1 = 5, a2 = 6, a3 = 7, t4 = 12, t5 = 13, t6 = 14, t7 = 15, s0 = 16, s1 = 17, sp = 29 };

// Copies the low 64 bits of a 128-bit register, the half that the 32-bit and 64-bit instructions
// write.
uint64_t d0(const R5900Context& c, int n) {
  uint64_t v;
  std::memcpy(&v, &c.gpr[n], 8);
  return v;
}
// The upper doubleword starts at byte 8 because the lowest byte of a register is stored first.
uint64_t d1(const R5900Context& c, int n) {
  uint64_t v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(&c.gpr[n]) + 8, 8);
  return v;
}
// _mm_set_epi64x takes the high half first, so the arguments are swapped here to let callers write
// low before high.
void set128(R5900Context& c, int n, uint64_t low, uint64_t high) { c.gpr[n] = _mm_set_epi64x((long long)high, (long long)low); }
// Words W0..W3 (lowest first).
void setWords(R5900Context& c, int n, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
  c.gpr[n] = _mm_set_epi32((int)w3, (int)w2, (int)w1, (int)w0);
}
void setHalves(R5900Context& c, int n, uint16_t h) { c.gpr[n] = _mm_set1_epi16((short)h); }
// Byte i gets first + i, modulo 256. With first = 0x10 the register holds 0x10 to 0x1F, so each
// byte of a result tells where it came from.
void setBytes(R5900Context& c, int n, uint8_t first) {
  for (int i = 0; i < 16; ++i) reinterpret_cast<uint8_t*>(&c.gpr[n])[i] = static_cast<uint8_t>(first + i);
}
uint32_t word(const R5900Context& c, int n, int i) {
  uint32_t v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(&c.gpr[n]) + 4 * i, 4);
  return v;
}
uint8_t byteOf(const R5900Context& c, int n, int i) { return reinterpret_cast<const uint8_t*>(&c.gpr[n])[i]; }
uint16_t half(const R5900Context& c, int n, int i) {
  uint16_t v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(&c.gpr[n]) + 2 * i, 2);
  return v;
}

constexpr uint64_t kOnes = ~uint64_t{0};
// 0x80000000 sign-extended to 64 bits, the form in which a register holds the smallest 32-bit
// value.
constexpr uint64_t kMinWord = 0xFFFFFFFF80000000ull;
// Planted in an upper doubleword before a run, to show whether an instruction that should leave
// that half alone wrote to it.
constexpr uint64_t kMarker = 0xDEADBEEFCAFEF00Dull;

// A test fills `in`, calls run() with the name of an assembly function and checks the returned
// context. gtest builds a new fixture for each test, so register values set in one test don't
// reach another.
class IntMmiEdges : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kiln_test::loadGuestProgram(runtime, KILN_GUEST_ELF));
    // Kept for the whole test, since symbol() searches it on each run; the reference machine loads
    // the same image, so both sides execute identical code.
    elf = std::make_unique<eegen::ElfImage>(eegen::ElfImage::load(KILN_GUEST_ELF));
    reference.load(*elf);
    in = R5900Context{};
    // The stack pointer starts 256 bytes below the 32 MB mark.
    set128(in, sp, 0x1FFFF00, 0);
  }

  // Returns the value of the first symbol with this name. A missing name records a non-fatal
  // failure and gives 0.
  uint32_t symbol(const std::string& name) const {
    for (const eegen::ElfSymbol& s : elf->symbols()) {
      if (s.name == name) return s.value;
    }
    ADD_FAILURE() << "no symbol " << name;
    return 0;
  }

  // The function from `in` (ra = 0) as generated code, checked against the
  // reference run from the same context.
  R5900Context run(const std::string& name) {
    // Works on a copy, so `in` keeps the inputs: tests compare results with them afterwards and
    // may call run() again.
    R5900Context ctx = in;
    ctx.pc = symbol(name);
    // Returning through ra = 0 is what ends both runs: the generated code leaves pc at 0 and the
    // reference machine stops there for lack of code. The upper half of ra is kept as the test set
    // it.
    set128(ctx, 31, 0, d1(in, 31));
    // The generated code changes ctx in place, so the starting state has to be saved before the
    // call for the reference run to begin from it.
    const R5900Context start = ctx;
    EXPECT_TRUE(runtime.hasFunction(ctx.pc));
    runtime.lookupFunction(ctx.pc)(runtime.memory().rdram(), &ctx, &runtime);

    reference.state() = eefuzz::referenceStateOf(start);
    // The reference machine is reused from run to run, so this run's instruction count is taken as
    // a difference.
    const uint64_t before = reference.instructions();
    EXPECT_EQ(reference.run(10000), eeref::StopReason::kNoCode) << "the reference run did not return to 0";
    // Takes branchPc and ctx as the generated run left them, so it has to come after that run.
    const R5900Context expected =
        eefuzz::expectedContext(start, reference.state(), reference.instructions() - before, ctx.branchPc, ctx);
    // Each difference is a failure of its own and none of them ends the test, so one run lists
    // them all and the caller's checks still follow.
    for (const std::string& d : eefuzz::contextDifferences(expected, ctx)) ADD_FAILURE() << name << ": " << d;
    EXPECT_EQ(ctx.pc, 0u);
    return ctx;
  }

  PS2Runtime runtime;
  std::unique_ptr<eegen::ElfImage> elf;
  eeref::ReferenceMachine reference;
  R5900Context in;
};

// 0x7FFFFFFF + 1 gives the word 0x80000000, whose bit 31 fills bits 32 to 63. The marker in v0's
// upper half must come through, because a 32-bit result replaces doubleword 0 only.
TEST_F(IntMmiEdges, WordResultsAreSignExtendedAndKeepTheUpperHalf) {
  set128(in, v0, 0, kMarker);
  const R5900Context c = run("edge_words");
  EXPECT_EQ(d0(c, v0), kMinWord) << "ADDU 0x7FFFFFFF + 1";
  EXPECT_EQ(d1(c, v0), kMarker) << "a 32-bit result left doubleword 1";
  EXPECT_EQ(d0(c, v1), kMinWord) << "LUI 0x8000";
  EXPECT_EQ(d0(c, a0), 0x8000u) << "ORI does not sign-extend";
  EXPECT_EQ(d0(c, a1), kMinWord) << "SRL by 0 sign-extends the 32-bit result";
  EXPECT_EQ(d0(c, a2), 0x40000000u);
}

// 0x7FFFFFFF * 2 is 0x00000000FFFFFFFE. Its low word has bit 31 set, so LO reads
// 0xFFFFFFFFFFFFFFFE while HI is 0. MADD adds to HI and LO joined as one 64-bit value: 0xFFFFFFFF
// + 1 leaves 0 in LO and carries 1 into HI.
TEST_F(IntMmiEdges, MultiplyAndMultiplyAddSplitTheProductIntoSignExtendedWords) {
  const R5900Context c = run("edge_multiply");
  EXPECT_EQ(d0(c, v0), 0xFFFFFFFFFFFFFFFEull) << "LO of 0x7FFFFFFF * 2";
  EXPECT_EQ(d0(c, v1), 0u) << "HI of 0x7FFFFFFF * 2";
  EXPECT_EQ(d0(c, a0), 0xFFFFFFFFFFFFFFFEull) << "the three-operand form writes LO to rd";
  EXPECT_EQ(d0(c, a1), 0u) << "MADD: 0x00000000FFFFFFFF + 1, low word";
  EXPECT_EQ(d0(c, a2), 1u) << "MADD: the carry into HI";
}

// Results come in pairs, quotient then remainder. Division truncates toward zero and the remainder
// takes the dividend's sign: 7 / -2 is -3 with 1 left over, -7 / 2 is -3 with -1.
TEST_F(IntMmiEdges, DivisionTruncatesAndGivesFixedResultsWhereTheHostWouldTrap) {
  const R5900Context c = run("edge_divide");
  EXPECT_EQ(static_cast<int64_t>(d0(c, v0)), -3) << "7 / -2";
  EXPECT_EQ(static_cast<int64_t>(d0(c, v1)), 1);
  EXPECT_EQ(static_cast<int64_t>(d0(c, a0)), -3) << "-7 / 2";
  EXPECT_EQ(static_cast<int64_t>(d0(c, a1)), -1);
  // A signed division by zero gives -1 for a dividend of zero or more and 1 for a negative one;
  // the remainder is the dividend itself.
  EXPECT_EQ(d0(c, a2), kOnes) << "5 / 0";
  EXPECT_EQ(d0(c, a3), 5u);
  EXPECT_EQ(d0(c, t4), 1u) << "-5 / 0";
  EXPECT_EQ(static_cast<int64_t>(d0(c, t5)), -5);
  EXPECT_EQ(d0(c, t6), kOnes) << "DIVU 5 / 0";
  EXPECT_EQ(d0(c, t7), 5u);
  // The true quotient, 2^31, does not fit a signed word, so it wraps to 0x80000000 with remainder
  // 0.
  EXPECT_EQ(d0(c, s0), kMinWord) << "0x80000000 / -1";
  EXPECT_EQ(d0(c, s1), 0u);
  EXPECT_EQ(c.cop0Cause, in.cop0Cause) << "a division raised an exception";
}

TEST_F(IntMmiEdges, PipelineOneWritesOnlyHi1AndLo1) {
  // Values that none of the operations here produces, so a pipeline 1 instruction writing to the
  // ordinary HI or LO would show.
  in.hi = 0x1111;
  in.lo = 0x2222;
  const R5900Context c = run("edge_pipeline1");
  EXPECT_EQ(c.hi, 0x1111u);
  EXPECT_EQ(c.lo, 0x2222u);
  EXPECT_EQ(d0(c, a0), 12u) << "MULT1's rd";
  EXPECT_EQ(d0(c, v0), 12u);
  EXPECT_EQ(d0(c, v1), 0u);
  EXPECT_EQ(d0(c, a1), kOnes) << "DIV1 5 / 0";
  EXPECT_EQ(d0(c, a2), 5u);
  EXPECT_EQ(d0(c, a3), kOnes) << "DIVU1 5 / 0";
  EXPECT_EQ(d0(c, t4), 5u);
  EXPECT_EQ(d0(c, t5), kMinWord) << "DIV1 0x80000000 / -1";
  EXPECT_EQ(d0(c, t6), 0u);
}

// QFSRV joins rs above rt into 32 bytes, shifts right by SA and keeps the low 16. The three inputs
// use separate byte ranges, so every result byte names its source.
TEST_F(IntMmiEdges, SaFromMtsabAndQfsrvFunnelShifts) {
  setBytes(in, a0, 0x10);  // rs
  setBytes(in, a1, 0x00);  // rt
  setBytes(in, a2, 0x20);
  const R5900Context c = run("edge_qfsrv");
  // The low four bits of 0x1235 are 5, and SA counts in bits: 5 bytes are 40.
  EXPECT_EQ(d0(c, v0), 40u) << "MTSAB with rs = 0x1235";
  EXPECT_EQ(d0(c, v1), d0(in, a1)) << "SA = 0 copies rt";
  EXPECT_EQ(d1(c, v1), d1(in, a1));
  for (int i = 0; i < 15; ++i) EXPECT_EQ(byteOf(c, t4, i), i + 1) << "byte " << i;
  EXPECT_EQ(byteOf(c, t4, 15), 0x10) << "byte 0 of rs moves to byte 15";
  // With one register as both operands the funnel shift is a rotation: byte 0, 0x20, comes round
  // to byte 15.
  for (int i = 0; i < 15; ++i) EXPECT_EQ(byteOf(c, t5, i), 0x21 + i) << "rotation, byte " << i;
  EXPECT_EQ(byteOf(c, t5, 15), 0x20);
  // SA still holds the last amount set, one byte.
  EXPECT_EQ(c.sa, 8u);
}

// 0x7FFF + 1 shows both kinds of addition: PADDSH holds at 0x7FFF, PADDH wraps to 0x8000. PMAXH
// compares signed, so 0x8000 is -32768 and loses to 0.
TEST_F(IntMmiEdges, LaneSaturationExtendsCountsAndR0StaysZero) {
  setHalves(in, a0, 0x7FFF);
  setHalves(in, a1, 1);
  setWords(in, a2, 0x80000000u, 0x80000000u, 0x80000000u, 0x80000000u);
  setBytes(in, a3, 0x01);
  set128(in, t6, 0, kMarker);
  const R5900Context c = run("edge_lanes");
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(half(c, v0, i), 0x7FFF) << "PADDSH, halfword " << i;
    EXPECT_EQ(half(c, v1, i), 0x8000) << "PADDH, halfword " << i;
    EXPECT_EQ(half(c, t4, i), 0) << "PMAXH of 0x8000 and 0, halfword " << i;
    EXPECT_EQ(half(c, t5, i), i + 1) << "PEXTLB with rs = r0, halfword " << i;
  }
  // PLZCW counts the leading bits equal to the sign bit, less one. 0x04030201 starts with five
  // zeros, giving 4 in the low word; 0x08070605 starts with four, giving 3 in the high word.
  EXPECT_EQ(d0(c, t6), (uint64_t{3} << 32) | 4u) << "PLZCW of 0x04030201 and 0x08070605";
  EXPECT_EQ(d1(c, t6), kMarker) << "PLZCW writes doubleword 0 only";
  for (int i = 0; i < 4; ++i) EXPECT_EQ(word(c, t7, i), 0x7FFFFFFFu) << "PABSW of 0x80000000";
  EXPECT_EQ(d0(c, zero), 0u);
  EXPECT_EQ(d1(c, zero), 0u);
}

TEST_F(IntMmiEdges, ParallelDivisionsByZeroAndOfTheSmallestWord) {
  // PDIVW and PDIVUW divide words 0 and 2 only. Words 1 and 3 hold ordinary divisions whose
  // results must not appear.
  setWords(in, a0, 5, 9, 0x80000000u, 7);
  setWords(in, a1, 0, 3, 0xFFFFFFFFu, 7);
  setWords(in, a2, static_cast<uint32_t>(-5), 0x80000000u, 100, static_cast<uint32_t>(-100));
  setWords(in, a3, 0xFFFF0000u, 0, 0, 0);  // halfword 0 is the divisor: 0
  const R5900Context c = run("edge_parallel_divide");
  EXPECT_EQ(d0(c, v0), kOnes) << "PDIVW 5 / 0: LO";
  EXPECT_EQ(d0(c, v1), 5u) << "PDIVW 5 / 0: HI";
  EXPECT_EQ(d1(c, v0), kMinWord) << "PDIVW 0x80000000 / -1: LO";
  EXPECT_EQ(d1(c, v1), 0u);
  // Dividends -5, 0x80000000, 100 and -100 by zero: 1 for each negative one, -1 for 100.
  const uint32_t quotients[4] = {1, 1, 0xFFFFFFFFu, 1};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(word(c, t4, i), quotients[i]) << "PDIVBW by 0, word " << i;
    EXPECT_EQ(word(c, t5, i), word(in, a2, i)) << "PDIVBW by 0 leaves the dividend, word " << i;
  }
  EXPECT_EQ(d0(c, t6), kOnes) << "PDIVUW 5 / 0";
  EXPECT_EQ(d0(c, t7), 5u);
  // The same bits as PDIVW's -1 case, but unsigned: the divisor is larger, so the quotient is 0
  // and the dividend remains, sign-extended.
  EXPECT_EQ(d1(c, t6), 0u) << "PDIVUW 0x80000000 / 0xFFFFFFFF";
  EXPECT_EQ(d1(c, t7), kMinWord);
}

TEST_F(IntMmiEdges, HorizontalMultiplyAddWritesEveryHiLoWordAndSlwSaturates) {
  // a0 supplies HI and a1 LO. SLW joins words 0 and words 2 into 64-bit values and clamps each to
  // a signed word; the 0xAAAA and 0xBBBB words are odd lanes that must not take part.
  setWords(in, a0, 0, 0xAAAA0001u, 0xFFFFFFFFu, 0xAAAA0003u);
  setWords(in, a1, 0x80000000u, 0xBBBB0001u, 0x7FFFFFFFu, 0xBBBB0003u);
  const uint16_t x[8] = {1, 2, 3, 4, 5, 6, 0x8000, 0x8000}, y[8] = {10, 20, 30, 40, 50, 60, 0x8000, 0x8000};
  std::memcpy(&in.gpr[a2], x, 16);
  std::memcpy(&in.gpr[a3], y, 16);
  const R5900Context c = run("edge_hilo");
  EXPECT_EQ(d0(c, t5), 0x7FFFFFFFu) << "PMFHL.SLW of 0x0000000080000000";
  EXPECT_EQ(d1(c, t5), kMinWord) << "PMFHL.SLW of 0xFFFFFFFF7FFFFFFF";
  const uint32_t q[4] = {50, 250, 610, 0x80000000u};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(word(c, v0, i), q[i]) << "PHMADH word " << i;
  // The odd words get the odd product of each pair: 2*20, 4*40, 6*60, 0x8000^2.
  const uint32_t hi[4] = {250, 160, 0x80000000u, 0x40000000u};
  // The even words repeat rd: LO words 0 and 2 hold rd words 0 and 2 (50, 610), HI words 0 and 2
  // hold rd words 1 and 3.
  const uint32_t lo[4] = {50, 40, 610, 360};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(word(c, v1, i), hi[i]) << "HI word " << i;
    EXPECT_EQ(word(c, t4, i), lo[i]) << "LO word " << i;
  }
}

// PHMADH and PHMSBH as the EE Core manual gives them: with p(k) the
// product of halfwords k, LO.W0 = rd.W0 = p1 +/- p0, LO.W1 = p1 (PHMSBH:
// ~p1), HI.W0 = rd.W1 = p3 +/- p2, HI.W1 = p3 (~p3), and so on for the upper
// doubleword. HI and LO hold other values before; none of them survives.
TEST_F(IntMmiEdges, HorizontalMultipliesFollowTheManual) {
  // All arrays run from the lowest lane up. The add arrays are what PHMADH must give and the sub
  // arrays what PHMSBH must give, from the same x and y.
  struct Case {
    const char* name;
    uint16_t x[8], y[8];
    uint32_t addRd[4], addHi[4], addLo[4];
    uint32_t subRd[4], subHi[4], subLo[4];
  };
  const uint16_t m = 0xFFFF;
  // In the "positive, wrapping" case PHMSBH gives rd.W0 = 40 - 10 = 30 and LO.W1 = ~40 =
  // 0xFFFFFFD7, then HI.W0 = 160 - 90 = 70 and HI.W1 = ~160 = 0xFFFFFF5F.
  const Case cases[] = {
      // Observed on hardware: rd 2, HI = LO = 0x0000000100000002; PHMSBH rd 0,
      // HI = LO = 0xFFFFFFFE00000000.
      {"every halfword -1", {m, m, m, m, m, m, m, m}, {m, m, m, m, m, m, m, m},
       {2, 2, 2, 2}, {2, 1, 2, 1}, {2, 1, 2, 1},
       {0, 0, 0, 0}, {0, 0xFFFFFFFEu, 0, 0xFFFFFFFEu}, {0, 0xFFFFFFFEu, 0, 0xFFFFFFFEu}},
      // Observed: PHMSBH of 1 against 1 leaves LO.D0 = 0xFFFFFFFFFFFFFFFF.
      {"1 against 1", {1, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0, 0},
       {1, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0},
       {0xFFFFFFFFu, 0, 0, 0}, {0, 0xFFFFFFFFu, 0, 0xFFFFFFFFu}, {0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0xFFFFFFFFu}},
      // p = 10, 40, 90, 160, 250, 360, 0x40000000, 0x40000000: the last sum wraps.
      {"positive, wrapping", {1, 2, 3, 4, 5, 6, 0x8000, 0x8000}, {10, 20, 30, 40, 50, 60, 0x8000, 0x8000},
       {50, 250, 610, 0x80000000u}, {250, 160, 0x80000000u, 0x40000000u}, {50, 40, 610, 360},
       {30, 70, 110, 0}, {70, 0xFFFFFF5Fu, 0, 0xBFFFFFFFu}, {30, 0xFFFFFFD7u, 110, 0xFFFFFE97u}},
      // p = -15, -14, 0x3FFF0001, -0x3FFF8000, -1, -2, -10000, -10000.
      {"mixed signs", {0xFFFD, 7, 0x7FFF, 0x8000, m, 2, 100, 0xFF9C}, {5, 0xFFFE, 0x7FFF, 0x7FFF, 1, m, 0xFF9C, 100},
       {0xFFFFFFE3u, 0xFFFF8001u, 0xFFFFFFFDu, 0xFFFFB1E0u},
       {0xFFFF8001u, 0xC0008000u, 0xFFFFB1E0u, 0xFFFFD8F0u},
       {0xFFFFFFE3u, 0xFFFFFFF2u, 0xFFFFFFFDu, 0xFFFFFFFEu},
       {1, 0x80017FFFu, 0xFFFFFFFFu, 0}, {0x80017FFFu, 0x3FFF7FFFu, 0, 0x270Fu}, {1, 13, 0xFFFFFFFFu, 1}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Each filler word carries its register and lane, so a stale result is easy to place:
    // 0xA2A2A2A2 is HI word 2.
    setWords(in, a0, 0xA0A0A0A0u, 0xA1A1A1A1u, 0xA2A2A2A2u, 0xA3A3A3A3u);  // HI before
    setWords(in, a1, 0xB0B0B0B0u, 0xB1B1B1B1u, 0xB2B2B2B2u, 0xB3B3B3B3u);  // LO before
    std::memcpy(&in.gpr[a2], k.x, 16);
    std::memcpy(&in.gpr[a3], k.y, 16);
    const R5900Context c = run("edge_horizontal");
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE("word " + std::to_string(i));
      EXPECT_EQ(word(c, v0, i), k.addRd[i]) << "PHMADH rd";
      EXPECT_EQ(word(c, v1, i), k.addHi[i]) << "PHMADH HI";
      EXPECT_EQ(word(c, t4, i), k.addLo[i]) << "PHMADH LO";
      EXPECT_EQ(word(c, t5, i), k.subRd[i]) << "PHMSBH rd";
      EXPECT_EQ(word(c, t6, i), k.subHi[i]) << "PHMSBH HI";
      EXPECT_EQ(word(c, t7, i), k.subLo[i]) << "PHMSBH LO";
    }
  }
}

}  // namespace
