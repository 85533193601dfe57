// Swizzled layouts of GS local memory: where each format puts its pixels, how
// the formats alias one another, and that every format round-trips.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "gs_cpu_backend.h"
#include "gs_local_memory.h"
#include "gs_psm.h"

namespace {

struct FormatFns {
  const char* name;
  uint8_t psm;
  GsPixelReadFn read;
  GsPixelWriteFn write;
  uint32_t bits;     // bits the format stores
  uint32_t pageW, pageH;
};

const FormatFns kFormats[] = {
    {"PSMCT32", PSMCT32, readPixel32, writePixel32, 32, 64, 32},
    {"PSMCT24", PSMCT24, readPixel24, writePixel24, 24, 64, 32},
    {"PSMCT16", PSMCT16, readPixel16, writePixel16, 16, 64, 64},
    {"PSMCT16S", PSMCT16S, readPixel16S, writePixel16S, 16, 64, 64},
    {"PSMT8", PSMT8, readPixel8, writePixel8, 8, 128, 64},
    {"PSMT4", PSMT4, readPixel4, writePixel4, 4, 128, 128},
    {"PSMT8H", PSMT8H, readPixel8H, writePixel8H, 8, 64, 32},
    {"PSMT4HL", PSMT4HL, readPixel4HL, writePixel4HL, 4, 64, 32},
    {"PSMT4HH", PSMT4HH, readPixel4HH, writePixel4HH, 4, 64, 32},
    {"PSMZ32", PSMZ32, readPixel32Z, writePixel32Z, 32, 64, 32},
    {"PSMZ24", PSMZ24, readPixel24Z, writePixel24Z, 24, 64, 32},
    {"PSMZ16", PSMZ16, readPixel16Z, writePixel16Z, 16, 64, 64},
    {"PSMZ16S", PSMZ16S, readPixel16SZ, writePixel16SZ, 16, 64, 64},
};

class LocalMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { ensureSwizzleTables(); }
  std::vector<uint8_t> vram = std::vector<uint8_t>(kGsLocalMemorySize, 0);

  // First bit that a write of all ones to the pixel sets, as a bit address in
  // local memory; -1 when the write changed nothing in the scanned bytes.
  int64_t bitAddressOf(const FormatFns& f, uint32_t bp, uint32_t bw, int x, int y, uint32_t scanBytes) {
    std::memset(vram.data(), 0, scanBytes);
    f.write(vram.data(), bp, bw, x, y, 0xFFFFFFFF);
    for (uint32_t i = 0; i < scanBytes; ++i)
      if (vram[i])
        for (int b = 0; b < 8; ++b)
          if (vram[i] & (1 << b)) return int64_t(i) * 8 + b;
    return -1;
  }
};

// Byte addresses worked out by hand from the page, block and column rules.
struct KnownAddress {
  uint8_t psm;
  uint32_t bp, bw;
  int x, y;
  int64_t bitAddress;  // of the pixel's lowest stored bit
};

TEST_F(LocalMemoryTest, PixelsLieAtTheAddressesTheLayoutRulesGive) {
  const KnownAddress table[] = {
      // PSMCT32: pages 64 x 32, blocks 8 x 8, bw pages per row.
      {PSMCT32, 0, 10, 0, 0, 0},
      {PSMCT32, 0, 10, 1, 0, 4 * 8},            // column word 1
      {PSMCT32, 0, 10, 2, 0, 16 * 8},           // word 4
      {PSMCT32, 0, 10, 0, 1, 8 * 8},            // word 2
      {PSMCT32, 0, 10, 0, 2, 64 * 8},           // word 16
      {PSMCT32, 0, 10, 8, 0, 256 * 8},          // block 1
      {PSMCT32, 0, 10, 0, 8, 512 * 8},          // block 2
      {PSMCT32, 0, 10, 32, 0, 16 * 256 * 8},    // block 16
      {PSMCT32, 0, 10, 64, 0, 8192 * 8},        // second page
      {PSMCT32, 0, 10, 0, 32, 10 * 8192 * 8},   // next page row
      {PSMCT32, 1, 10, 0, 0, 256 * 8},          // bp 1
      {PSMCT32, 31, 10, 8, 0, 32 * 256 * 8},    // block 32: first of the next page
      {PSMCT24, 0, 10, 8, 0, 256 * 8},
      // PSMCT16: pages 64 x 64, blocks 16 x 8, halfword units.
      {PSMCT16, 0, 10, 1, 0, 4 * 8},            // halfword 2
      {PSMCT16, 0, 10, 8, 0, 2 * 8},            // halfword 1
      {PSMCT16, 0, 10, 16, 0, 2 * 256 * 8},     // block 2
      {PSMCT16, 0, 10, 0, 8, 256 * 8},          // block 1
      {PSMCT16, 0, 10, 32, 0, 8 * 256 * 8},     // block 8
      {PSMCT16, 0, 10, 0, 64, 10 * 8192 * 8},
      {PSMCT16S, 0, 10, 32, 0, 16 * 256 * 8},   // block 16
      {PSMCT16S, 0, 10, 0, 16, 8 * 256 * 8},    // block 8 (PSMCT16 has block 4 there)
      {PSMCT16, 0, 10, 0, 16, 4 * 256 * 8},
      // PSMT8: pages 128 x 64, blocks 16 x 16, bw / 2 pages per row.
      {PSMT8, 0, 10, 1, 0, 4 * 8},
      {PSMT8, 0, 10, 8, 0, 2 * 8},
      {PSMT8, 0, 10, 0, 1, 8 * 8},
      {PSMT8, 0, 10, 0, 2, 33 * 8},             // row pair 1 swaps column halves
      {PSMT8, 0, 10, 0, 4, 96 * 8},
      {PSMT8, 0, 10, 16, 0, 256 * 8},
      {PSMT8, 0, 10, 0, 64, 5 * 8192 * 8},      // 10 / 2 pages per row
      {PSMT8, 0, 3, 0, 64, 1 * 8192 * 8},       // odd width loses its half page
      {PSMT8, 0, 3, 128, 0, 1 * 8192 * 8},
      // PSMT4: pages 128 x 128, blocks 32 x 16, nibble units.
      {PSMT4, 0, 10, 0, 0, 0},
      {PSMT4, 0, 10, 8, 0, 8},                  // nibble 2: low half of byte 1
      {PSMT4, 0, 10, 16, 0, 16},                // nibble 4
      {PSMT4, 0, 10, 1, 0, 4 * 8},              // nibble 8: byte 4
      {PSMT4, 0, 10, 0, 2, 65 * 4},             // word 8, part 1: nibble 65
      {PSMT4, 0, 10, 32, 0, 512 * 8},           // block 2
      {PSMT4, 0, 10, 0, 128, 5 * 8192 * 8},
      // The high formats live in the top byte of a PSMCT32 word.
      {PSMT8H, 0, 10, 1, 0, 4 * 8 + 24},
      {PSMT4HL, 0, 10, 1, 0, 4 * 8 + 24},
      {PSMT4HH, 0, 10, 1, 0, 4 * 8 + 28},
      // Depth formats: the same columns, other block numbers.
      {PSMZ32, 0, 10, 0, 0, 24 * 256 * 8},
      {PSMZ32, 0, 10, 32, 0, 8 * 256 * 8},
      {PSMZ24, 0, 10, 0, 16, 16 * 256 * 8},
      {PSMZ16, 0, 10, 0, 0, 24 * 256 * 8},
      {PSMZ16, 0, 10, 32, 0, 16 * 256 * 8},
      {PSMZ16S, 0, 10, 32, 0, 8 * 256 * 8},
      {PSMZ16S, 0, 10, 0, 16, 16 * 256 * 8},
  };
  for (const KnownAddress& k : table) {
    const FormatFns* f = nullptr;
    for (const FormatFns& g : kFormats)
      if (g.psm == k.psm) f = &g;
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(bitAddressOf(*f, k.bp, k.bw, k.x, k.y, 12 * 8192), k.bitAddress)
        << f->name << " bp=" << k.bp << " bw=" << k.bw << " (" << k.x << "," << k.y << ")";
  }
}

TEST_F(LocalMemoryTest, EveryFormatMapsOnePageOntoDistinctUnitsOfOnePage) {
  for (const FormatFns& f : kFormats) {
    if (f.psm == PSMCT24 || f.psm == PSMZ24 || f.psm == PSMT8H || f.psm == PSMT4HL || f.psm == PSMT4HH) continue;
    const uint32_t bw = (f.bits <= 8) ? 2 : 1;  // one page per row
    std::set<int64_t> seen;
    for (uint32_t y = 0; y < f.pageH; y += 3)
      for (uint32_t x = 0; x < f.pageW; ++x) {
        const int64_t a = bitAddressOf(f, 0, bw, int(x), int(y), 8192);
        ASSERT_GE(a, 0) << f.name;
        EXPECT_EQ(a % f.bits, 0) << f.name;
        EXPECT_TRUE(seen.insert(a).second) << f.name << " (" << x << "," << y << ") aliases another pixel";
      }
  }
}

TEST_F(LocalMemoryTest, EveryFormatRoundTripsAndKeepsOnlyItsBits) {
  std::mt19937 rng(7);
  for (const FormatFns& f : kFormats) {
    std::vector<uint32_t> values;
    for (int y = 0; y < 70; ++y)
      for (int x = 0; x < 140; ++x) {
        const uint32_t v = rng();
        values.push_back(v);
        f.write(vram.data(), 40, 4, x, y, v);
      }
    const uint32_t mask = f.bits == 32 ? 0xFFFFFFFF : (1u << f.bits) - 1;
    size_t i = 0;
    for (int y = 0; y < 70; ++y)
      for (int x = 0; x < 140; ++x, ++i) ASSERT_EQ(f.read(vram.data(), 40, 4, x, y), values[i] & mask) << f.name;
  }
}

TEST_F(LocalMemoryTest, TwentyFourBitWritesKeepTheTopByte) {
  writePixel32(vram.data(), 0, 1, 3, 5, 0xAABBCCDD);
  writePixel24(vram.data(), 0, 1, 3, 5, 0x11223344);
  EXPECT_EQ(readPixel32(vram.data(), 0, 1, 3, 5), 0xAA223344u);
  EXPECT_EQ(readPixel24(vram.data(), 0, 1, 3, 5), 0x223344u);
  writePixel32Z(vram.data(), 0, 1, 3, 5, 0xAABBCCDD);
  writePixel24Z(vram.data(), 0, 1, 3, 5, 0x11223344);
  EXPECT_EQ(readPixel32Z(vram.data(), 0, 1, 3, 5), 0xAA223344u);
}

TEST_F(LocalMemoryTest, HighFormatsShareTheTopByteOfOneWord) {
  writePixel32(vram.data(), 0, 1, 9, 2, 0x00123456);
  writePixel4HL(vram.data(), 0, 1, 9, 2, 0xA);
  writePixel4HH(vram.data(), 0, 1, 9, 2, 0x5);
  EXPECT_EQ(readPixel32(vram.data(), 0, 1, 9, 2), 0x5A123456u);
  EXPECT_EQ(readPixel8H(vram.data(), 0, 1, 9, 2), 0x5Au);
  writePixel4HL(vram.data(), 0, 1, 9, 2, 0x3);
  EXPECT_EQ(readPixel4HH(vram.data(), 0, 1, 9, 2), 0x5u);
  EXPECT_EQ(readPixel4HL(vram.data(), 0, 1, 9, 2), 0x3u);
  writePixel8H(vram.data(), 0, 1, 9, 2, 0xC7);
  EXPECT_EQ(readPixel32(vram.data(), 0, 1, 9, 2), 0xC7123456u);
  EXPECT_EQ(readPixel24(vram.data(), 0, 1, 9, 2), 0x123456u);
}

// Views of the same bytes through different formats, worked out by hand.
TEST_F(LocalMemoryTest, FormatsSeeEachOthersBytesWhereTheLayoutsMeet) {
  uint8_t* m = vram.data();
  writePixel32(m, 0, 10, 0, 0, 0x44332211);
  EXPECT_EQ(readPixel8(m, 0, 10, 0, 0), 0x11u);
  EXPECT_EQ(readPixel8(m, 0, 10, 8, 0), 0x33u);        // byte 2
  EXPECT_EQ(readPixel16(m, 0, 10, 0, 0), 0x2211u);
  EXPECT_EQ(readPixel16(m, 0, 10, 8, 0), 0x4433u);     // halfword 1
  EXPECT_EQ(readPixel4(m, 0, 10, 8, 0), 0x2u);         // low nibble of byte 1
  EXPECT_EQ(readPixel4(m, 0, 10, 0, 0), 0x1u);

  writePixel32(m, 0, 10, 1, 0, 0x000000EE);
  EXPECT_EQ(readPixel8(m, 0, 10, 1, 0), 0xEEu);        // both byte 4

  writePixel32(m, 0, 10, 4, 0, 0x0000AB00);            // word 8, byte 1 = byte 33
  EXPECT_EQ(readPixel8(m, 0, 10, 0, 2), 0xABu);

  writePixel32Z(m, 0, 10, 0, 0, 0xCAFEF00D);           // depth block 24 = colour (32, 16)
  EXPECT_EQ(readPixel32(m, 0, 10, 32, 16), 0xCAFEF00Du);
  writePixel16Z(m, 0, 10, 0, 0, 0xBEEF);               // 16-bit block 24 = (32, 32) in PSMCT16
  EXPECT_EQ(readPixel16(m, 0, 10, 32, 32), 0xBEEFu);
  writePixel16S(m, 0, 10, 32, 0, 0x1234);              // S block 16 = colour32 (32, 0), low half
  EXPECT_EQ(readPixel32(m, 0, 10, 32, 0) & 0xFFFF, 0x1234u);
  EXPECT_EQ(readPixel16(m, 0, 10, 32, 0), 0u);         // PSMCT16 (32, 0) is block 8, elsewhere
}

TEST_F(LocalMemoryTest, AddressesWrapAtFourMegabytes) {
  uint8_t* m = vram.data();
  writePixel32(m, 16384, 1, 0, 0, 0x01020304);  // page 512 = byte 4 MiB
  EXPECT_EQ(m[0], 0x04);
  EXPECT_EQ(readPixel32(m, 0, 1, 0, 0), 0x01020304u);
  writePixel32(m, 0, 1, 1, 32 * 512, 0x0A0B0C0D);  // 512 page rows of one page each
  EXPECT_EQ(readPixel32(m, 0, 1, 1, 0), 0x0A0B0C0Du);
  writePixel4(m, 0, 64, 0, 128 * 16, 0x9);  // 16 page rows of 32 pages
  EXPECT_EQ(readPixel4(m, 0, 64, 0, 0), 0x9u);
  // Negative coordinates are 16-bit numbers: y -1 is row 65535.
  writePixel32(m, 0, 1, 0, -1, 0x77);
  EXPECT_EQ(readPixel32(m, 0, 1, 0, 65535), 0x77u);
}

TEST_F(LocalMemoryTest, ReadByPsmSelectsByTheLowSixBitsAndReadsZeroForUnknownCodes) {
  writePixel32(vram.data(), 0, 1, 2, 2, 0x87654321);
  EXPECT_EQ(readPixelByPsm(vram.data(), PSMCT32, 0, 1, 2, 2), 0x87654321u);
  EXPECT_EQ(readPixelByPsm(vram.data(), 0x40 | PSMCT32, 0, 1, 2, 2), 0x87654321u);
  EXPECT_EQ(readPixelByPsm(vram.data(), PSMT8H, 0, 1, 2, 2), 0x87u);
  std::set<uint32_t> known;
  for (const FormatFns& f : kFormats) known.insert(f.psm);
  for (uint32_t psm = 0; psm < 64; ++psm) {
    if (known.count(psm)) continue;
    EXPECT_EQ(readPixelByPsm(vram.data(), psm, 0, 1, 2, 2), 0u) << psm;
  }
}

TEST_F(LocalMemoryTest, RebuildingTheTablesChangesNoAddress) {
  writePixel4(vram.data(), 5, 3, 77, 99, 0x6);
  buildSwizzleTables();
  EXPECT_EQ(readPixel4(vram.data(), 5, 3, 77, 99), 0x6u);
}

TEST(LocalMemoryConcurrency, BackendsConstructedOnSeveralThreadsShareOneLayout) {
  std::vector<std::thread> threads;
  std::vector<uint32_t> results(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([i, &results] {
      std::vector<uint8_t> vram(kGsLocalMemorySize, 0);
      GSCpuBackend backend;
      backend.attachLocalMemory(vram.data(), uint32_t(vram.size()));
      backend.writePixel(PSMCT32, 0, 10, 8, 0, 0xABCD0000u | uint32_t(i));
      results[size_t(i)] = vram[256] | (vram[257] << 8);
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(results[size_t(i)], uint32_t(i));
}

}  // namespace
