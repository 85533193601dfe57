// Loads and stores run as guest code, on generated code and on the
// reference interpreter alike (the device-register and manifest cases on
// generated code only).
#include <cstdio>
#include <fstream>
#include <sstream>

#include "edge_fixture.h"
#include "ps2_runtime.h"

namespace mem_sys_test {
namespace {

// Cases that need the runtime (device registers, the manifest, the delay-slot
// byte, the syscall code field) run only on generated code.
class MemoryEdges : public EdgeCase {};
class GeneratedMemoryEdges : public EdgeCase {};

TEST_P(MemoryEdges, AddressIsBasePlusOffsetInThirtyTwoBits) {
  m->write32(0x000FFFFCu, 0x80000001u);
  m->write32(0x00000004u, 0x12345678u);
  m->setGpr(4, sx(0x80100000u));  // KSEG0 image, offset -4
  m->setGpr(5, 0x12345678FFFFFFFCull);  // only the low word takes part; +8 wraps
  ASSERT_TRUE(run("mem_lw_offsets"));
  EXPECT_EQ(m->gpr(2), 0xFFFFFFFF80000001ull);
  EXPECT_EQ(m->gpr(3), 0x12345678ull);
}

TEST_P(MemoryEdges, ByteLoadsExtendIntoTheLowDoublewordOnly) {
  m->write32(kData, 0x00000080u);
  m->setGpr(4, kData);
  m->setGpr(2, 0, 0xAAAAAAAAAAAAAAAAull);
  m->setGpr(3, 0, 0xBBBBBBBBBBBBBBBBull);
  ASSERT_TRUE(run("mem_lb"));
  EXPECT_EQ(m->gpr(2), 0xFFFFFFFFFFFFFF80ull);
  EXPECT_EQ(m->gprHigh(2), 0xAAAAAAAAAAAAAAAAull);
  EXPECT_EQ(m->gpr(3), 0x80ull);
  EXPECT_EQ(m->gprHigh(3), 0xBBBBBBBBBBBBBBBBull);
}

// LQ and SQ ignore the low four address bits: a quadword access is never
// misaligned, on RDRAM or on the scratchpad.
TEST_P(MemoryEdges, QuadwordAccessesUseTheAlignedQuadword) {
  const uint64_t text0 = m->read64(0x00100000u), text1 = m->read64(0x00100008u);
  const uint64_t text2 = m->read64(0x00100010u);
  ASSERT_NE(text1, text2) << "the test needs distinct quadwords";
  m->setGpr(4, 0x00100008u);
  ASSERT_TRUE(run("mem_lq"));
  EXPECT_EQ(m->gpr(2), text0);
  EXPECT_EQ(m->gprHigh(2), text1);

  for (uint32_t i = 0; i < 8; ++i) m->write32(kScratchpad + 4 * i, 0x5C000000u + i);
  m->setGpr(4, kScratchpad + 8);
  ASSERT_TRUE(run("mem_lq"));
  expectNoException();
  EXPECT_EQ(m->gpr(2), 0x5C0000015C000000ull);
  EXPECT_EQ(m->gprHigh(2), 0x5C0000035C000002ull);

  m->setGpr(4, kScratchpad + 0x1C);
  m->setGpr(5, 0x1111111122222222ull, 0x3333333344444444ull);
  ASSERT_TRUE(run("mem_sq"));
  expectNoException();
  EXPECT_EQ(m->read64(kScratchpad + 0x10), 0x1111111122222222ull);
  EXPECT_EQ(m->read64(kScratchpad + 0x18), 0x3333333344444444ull);
  EXPECT_EQ(m->read64(kScratchpad + 0x08), 0x5C0000035C000002ull) << "the quadword before changed";
}

struct MergeLoad {
  const char* function;
  uint32_t byteIndex;
  uint64_t expected;  // doubleword 0 of v0
};

// The word at kData is 0xC3B2A190; v0 holds 0x0123456789ABCDEF (and a
// marker in doubleword 1) before the load.
TEST_P(MemoryEdges, PartialWordLoadsMergeByTheByteIndex) {
  const MergeLoad cases[] = {
      {"mem_lwl", 3, 0xFFFFFFFFC3B2A190ull},  // the whole word, sign-extended
      {"mem_lwl", 0, 0xFFFFFFFF90ABCDEFull},  // the low byte into the top
      {"mem_lwl", 1, 0xFFFFFFFFA190CDEFull},
      {"mem_lwr", 0, 0xFFFFFFFFC3B2A190ull},  // the whole word, sign-extended
      {"mem_lwr", 1, 0x0123456789C3B2A1ull},  // bits 32-63 keep their value
      {"mem_lwr", 3, 0x0123456789ABCDC3ull},
  };
  for (const MergeLoad& c : cases) {
    SCOPED_TRACE(std::string(c.function) + " at byte " + std::to_string(c.byteIndex));
    m->write32(kData, 0xC3B2A190u);
    m->setGpr(4, kData + c.byteIndex);
    m->setGpr(2, 0x0123456789ABCDEFull, 0x5555555555555555ull);
    ASSERT_TRUE(run(c.function));
    EXPECT_EQ(m->gpr(2), c.expected);
    EXPECT_EQ(m->gprHigh(2), 0x5555555555555555ull);
  }
}

struct MergeStore {
  const char* function;
  uint32_t byteIndex;
  uint32_t expected;  // the word at kData after storing 0x89ABCDEF into 0xC3B2A190
};

TEST_P(MemoryEdges, PartialWordStoresChangeOnlyTheirBytes) {
  const MergeStore cases[] = {
      {"mem_swl", 0, 0xC3B2A189u},  // only the lowest byte
      {"mem_swl", 3, 0x89ABCDEFu},
      {"mem_swr", 0, 0x89ABCDEFu},  // the whole word
      {"mem_swr", 2, 0xCDEFA190u},
  };
  for (const MergeStore& c : cases) {
    SCOPED_TRACE(std::string(c.function) + " at byte " + std::to_string(c.byteIndex));
    m->write32(kData - 4, 0x01010101u);
    m->write32(kData, 0xC3B2A190u);
    m->write32(kData + 4, 0x02020202u);
    m->setGpr(4, kData + c.byteIndex);
    m->setGpr(5, 0x0123456789ABCDEFull);
    ASSERT_TRUE(run(c.function));
    EXPECT_EQ(m->read32(kData), c.expected);
    EXPECT_EQ(m->read32(kData - 4), 0x01010101u);
    EXPECT_EQ(m->read32(kData + 4), 0x02020202u);
  }
}

// The pairs the compiler emits for unaligned data each make two aligned
// accesses: on the scratchpad, which refuses misaligned accesses, they work
// without an exception.
TEST_P(MemoryEdges, UnalignedPairsWorkOnTheScratchpad) {
  for (uint32_t i = 0; i < 64; ++i) m->write32(kScratchpad + 0x100 + 4 * i, 0x03020100u + 0x04040404u * i);
  auto byteAt = [&](uint32_t a) { return (m->read32(a & ~3u) >> (8 * (a & 3))) & 0xFF; };

  m->setGpr(4, kScratchpad + 0x101);
  ASSERT_TRUE(run("mem_ulw"));
  EXPECT_EQ(m->gpr(2), sx(0x04030201u));
  m->setGpr(4, kScratchpad + 0x10B);
  ASSERT_TRUE(run("mem_uld"));
  EXPECT_EQ(m->gpr(2), 0x1211100F0E0D0C0Bull);
  expectNoException();

  m->setGpr(4, kScratchpad + 0x122);
  m->setGpr(5, 0xA1B2C3D4u);
  ASSERT_TRUE(run("mem_usw"));
  EXPECT_EQ(m->read32(kScratchpad + 0x120), 0xC3D42120u);
  EXPECT_EQ(m->read32(kScratchpad + 0x124), 0x2726A1B2u);
  m->setGpr(4, kScratchpad + 0x135);
  m->setGpr(5, 0x8877665544332211ull);
  ASSERT_TRUE(run("mem_usd"));
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(byteAt(kScratchpad + 0x135 + i), 0x11u * (i + 1)) << i;
  EXPECT_EQ(byteAt(kScratchpad + 0x134), 0x34u);
  EXPECT_EQ(byteAt(kScratchpad + 0x13D), 0x3Du);
  expectNoException();
}

// LWC1 and SWC1 copy raw words (an exponent-255 pattern stays as it is),
// LQC2 and SQC2 quadwords at the aligned address; VF0 stays (0, 0, 0, 1).
TEST_P(MemoryEdges, CoprocessorLoadsAndStoresCopyBits) {
  const uint32_t a = kData + 0x100;
  const uint32_t words[4] = {0x7F800001u, 0xDEADBEEFu, 0xFFFFFFFFu, 0x00000001u};
  for (uint32_t i = 0; i < 4; ++i) m->write32(a + 4 * i, words[i]);
  m->setGpr(4, a);
  ASSERT_TRUE(run("mem_coprocessor"));
  EXPECT_EQ(m->fpr(5), 0x7F800001u);
  EXPECT_EQ(m->read32(a + 4), 0x7F800001u);
  const uint32_t loaded[4] = {0x7F800001u, 0x7F800001u, 0xFFFFFFFFu, 0x00000001u};
  for (int lane = 0; lane < 4; ++lane) {
    EXPECT_EQ(m->vfLane(3, lane), loaded[lane]) << "vf3 lane " << lane;
    EXPECT_EQ(m->read32(a + 0x20 + 4 * lane), loaded[lane]) << "stored lane " << lane;
    EXPECT_EQ(m->vfLane(0, lane), lane == 3 ? 0x3F800000u : 0u) << "vf0 lane " << lane;
    EXPECT_EQ(m->read32(a + 0x40 + 4 * lane), lane == 3 ? 0x3F800000u : 0u) << "vf0 stored, lane " << lane;
  }
  EXPECT_EQ(m->read32(a + 0x30), 0u) << "the store went past its quadword";
}

struct SlotFault {
  const char* function;
  bool taken;
  uint32_t address;
  uint32_t code;
};

// A failing access in the delay slot of a BNE records the BNE as EPC with
// Cause.BD, whether or not the branch is taken; the branch still decides
// where the code goes on, and a failed load leaves 0 in its register.
TEST_P(MemoryEdges, FailingAccessInABneSlotRecordsTheBranch) {
  const SlotFault cases[] = {
      {"mem_bne_sd", true, 0xC0000000u, 5},          // TLB miss
      {"mem_bne_sd", false, kScratchpad + 4, 5},     // misaligned doubleword
      {"mem_bne_lq", true, 0xC0001000u, 4},
      {"mem_bne_lq", false, 0xC0001000u, 4},
  };
  for (const SlotFault& c : cases) {
    SCOPED_TRACE(std::string(c.function) + (c.taken ? " taken" : " not taken"));
    m->cop0(13) = 0;
    m->cop0(12) = 0x10001;
    m->setGpr(4, c.taken ? 1 : 0);
    m->setGpr(5, 0x1234);
    m->setGpr(6, c.address);
    m->setGpr(2, 0x77, 0x88);
    m->setGpr(3, 0);
    ASSERT_TRUE(run(c.function));
    EXPECT_EQ(m->excCode(), c.code);
    EXPECT_EQ(m->cop0(14), symbol(c.function)) << "EPC is the BNE";
    EXPECT_TRUE(m->branchDelay());
    EXPECT_NE(m->cop0(12) & kStatusExl, 0u);
    EXPECT_EQ(m->gpr(3), c.taken ? 0u : 1u) << "the branch did not decide the path";
    if (c.code == 4) {
      EXPECT_EQ(m->gpr(2), 0u);
      EXPECT_EQ(m->gprHigh(2), 0u);
    }
    if (R5900Context* ctx = m->context()) {
      EXPECT_EQ(ctx->inDelaySlot, 0);
    }
  }
}

// ---- generated code only -------------------------------------------------------------------

std::string manifestText() {
  std::ifstream in(KILN_GUEST_MANIFEST);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string routeLine(uint32_t at, const char* route) {
  char line[96];
  std::snprintf(line, sizeof line, "route 0x%08X %s\n", at, route);
  return line;
}

TEST_P(GeneratedMemoryEdges, ConstantAddressesAreRoutedAtTranslationAndBothRoutesRun) {
  const std::string manifest = manifestText();
  EXPECT_NE(manifest.find(routeLine(symbol("mem_const_io_store") + 12, "slow 0x10003000 sw")), std::string::npos)
      << manifest;
  EXPECT_NE(manifest.find(routeLine(symbol("mem_const_rdram_load") + 8, "rdram 0x004BF030 lw")), std::string::npos);
  EXPECT_NE(manifest.find(routeLine(symbol("mem_const_io_swr") + 8, "slow 0x10003010 swr")), std::string::npos);

  m->setGpr(4, 0x12345678u);
  ASSERT_TRUE(run("mem_const_io_store"));
  EXPECT_EQ(m->runtime()->memory().read32(0x10003000u), 0x12345678u);
  m->write32(0x004BF030u, 0xCAFEF00Du);
  ASSERT_TRUE(run("mem_const_rdram_load"));
  EXPECT_EQ(m->gpr(2), sx(0xCAFEF00Du));
  expectNoException();
}

// An address in a register is tested when the code runs: the same
// instruction reaches RDRAM inline and a device register through the slow
// path.
TEST_P(GeneratedMemoryEdges, RegisterAddressesTakeTheRouteOfTheirValue) {
  PS2Memory& mem = m->runtime()->memory();
  for (const uint32_t a : {kData + 0x40, 0x10003010u, 0xA0200044u}) {
    SCOPED_TRACE(a);
    m->setGpr(4, sx(a));
    m->setGpr(5, a ^ 0x5A5A5A5Au);
    ASSERT_TRUE(run("mem_sw_any"));
    EXPECT_EQ(mem.read32(a), a ^ 0x5A5A5A5Au);
    m->setGpr(2, 0);
    ASSERT_TRUE(run("mem_lw_any"));
    EXPECT_EQ(m->gpr(2), sx(a ^ 0x5A5A5A5Au));
  }
  expectNoException();
}

// Register addresses around the end of RDRAM and its images: the last whole
// word of the KUSEG image, the same word through KSEG0, a word that runs past
// the end (each byte wraps to its masked offset) and an address above 32 MiB
// that lands at its masked offset. Each is written, read back and checked in
// RDRAM byte by byte, so a shortcut in one route shows in its bytes.
TEST_P(GeneratedMemoryEdges, RegisterAddressesAtTheEndOfRdramKeepTheirOffsets) {
  PS2Memory& mem = m->runtime()->memory();
  const uint8_t* rdram = mem.rdram();
  constexpr uint32_t kMask = 0x01FFFFFFu;
  for (const uint32_t a : {0x01FFFFFCu, 0x81FFFFFCu, 0x01FFFFFEu, 0x03FFFFFDu, 0x02000000u + kData + 0x80u}) {
    SCOPED_TRACE(a);
    const uint32_t value = a ^ 0xC3A5965Au;
    m->setGpr(4, sx(a));
    m->setGpr(5, value);
    ASSERT_TRUE(run("mem_sw_any"));
    for (uint32_t i = 0; i < 4; ++i) {
      EXPECT_EQ(rdram[(a + i) & kMask], static_cast<uint8_t>(value >> (8 * i))) << "byte " << i;
    }
    m->setGpr(2, 0);
    ASSERT_TRUE(run("mem_lw_any"));
    EXPECT_EQ(m->gpr(2), sx(value));
  }
  expectNoException();
}

// A partial-word store to a device register reads the aligned word, merges
// and writes it back, both through the slow path.
TEST_P(GeneratedMemoryEdges, PartialStoreToADeviceRegisterMergesTheWholeWord) {
  PS2Memory& mem = m->runtime()->memory();
  mem.write32(0x10003010u, 0xAABBCCDDu);
  m->setGpr(4, 0x11223344u);
  ASSERT_TRUE(run("mem_const_io_swr"));
  EXPECT_EQ(mem.read32(0x10003010u), 0x223344DDu);
  expectNoException();

  // The same through a register address, which the run-time test sends to
  // the slow path: SWL and SWR of the pair each merge their own word.
  mem.write32(0x10003030u, 0x99999999u);
  m->setGpr(4, 0x10003031u);
  m->setGpr(5, 0x0102030405060708ull);
  ASSERT_TRUE(run("mem_usw"));
  EXPECT_EQ(mem.read32(0x10003030u), 0x06070899u);
  EXPECT_EQ(mem.read32(0x10003034u), 0x00000005u);
  expectNoException();
}

INSTANTIATE_TEST_SUITE_P(Machines, MemoryEdges, MEM_SYS_MACHINES, machineName);
INSTANTIATE_TEST_SUITE_P(Machines, GeneratedMemoryEdges, ::testing::Values("generated"), machineName);

}  // namespace
}  // namespace mem_sys_test
