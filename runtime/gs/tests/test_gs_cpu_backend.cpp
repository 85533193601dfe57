// The backend object: attaching memory, operating without it, copies, resets,
// the developer switches and the primitive log.

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

#include "gs_cpu_settings.h"
#include "gs_primitive_log.h"
#include "gs_test_support.h"

using namespace gs_test;

namespace {

// Drives a software GS renderer in three groups. The backend tests draw or write through the
// fixture and then look at its memory buffer, or use a bare backend that has no buffer. The
// settings tests pass a map of variables through settingsFrom, which points gEnvironment at the
// map so that fakeLookup can serve it to the parser. The log tests feed the resulting settings to
// a GsPrimitiveLog and look at how many primitives it accepted, or at the formatted line.
TEST(CpuBackend, RefusesTooSmallMemoryAndKeepsItsOldBuffer) {
  GsFixture f;
  std::vector<uint8_t> small(kGsLocalMemorySize - 1);
  try {
    f.backend->attachLocalMemory(small.data(), uint32_t(small.size()));
    // Without this, an attach that accepted the short buffer would let the test pass.
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "GS CPU backend requires at least 4 MiB of VRAM");
  }
  // The write must still land in the fixture's buffer. Its first byte is then 0x78, the low byte
  // of the colour, as pixels are stored little-endian.
  f.backend->writePixel(PSMCT32, 0, 1, 0, 0, 0x12345678);
  EXPECT_EQ(f.vram[0], 0x78);
}

TEST(CpuBackend, WithoutMemoryEveryOperationDoesNothing) {
  GSCpuBackend backend;
  backend.attachLocalMemory(nullptr, 0);
  EXPECT_EQ(backend.readPixel(PSMCT32, 0, 1, 0, 0), 0u);
  backend.writePixel(PSMCT32, 0, 1, 0, 0, 1);
  EXPECT_FALSE(backend.clearFrame(defaultContext(), 0xFFFFFFFF));
  backend.drawPrimitive(primitive(kGsSprite, {vertex(0, 0), vertex(10, 10)}));
  GsTransferSetup s;
  s.XDIR = kGsLocalToHost;
  s.RRW = s.RRH = 4;
  backend.beginTransfer(s);
  uint8_t out[4];
  EXPECT_EQ(backend.readTransferData(out, 4), 0u);
  // The vector starts with ten bytes so that the check shows the copy emptying it, not just
  // leaving it alone.
  std::vector<uint8_t> copy(10, 1);
  backend.copyLocalMemory(copy);
  EXPECT_TRUE(copy.empty());
  EXPECT_EQ(backend.readTexel(primitive(kGsSprite, {vertex(0, 0), vertex(1, 1)}), 0, 0), 0u);
}

TEST(CpuBackend, CopyAndResetKeepMemoryContents) {
  GsFixture f;
  // A sprite leaves out its right and bottom edges, so this one covers 0 to 3 on both axes, and
  // (3, 3) is its last pixel. The colour comes from the second vertex.
  f.backend->drawPrimitive(primitive(kGsSprite, {vertex(0, 0), vertex(4, 4, 0x80112233)}));
  f.backend->reset();
  std::vector<uint8_t> copy;
  f.backend->copyLocalMemory(copy);
  ASSERT_EQ(copy.size(), kGsLocalMemorySize);
  EXPECT_TRUE(copy == f.vram);
  EXPECT_EQ(f.frame(3, 3), 0x80112233u);
  EXPECT_EQ(f.backend->transferStatus().direction, uint32_t(kGsTransferIdle));
  f.backend->flush();
  f.backend->textureFlush();
  f.backend->syncPoint(4);
  EXPECT_TRUE(f.backend->present(GsDisplayRequest{}).pixels.empty());
}

TEST(CpuBackend, PixelAccessSelectsFormatsByTheLowSixBits) {
  GsFixture f;
  // Bit 6 lies above the six bits that select the format, so this writes as plain PSMCT16.
  f.backend->writePixel(0x40 | PSMCT16, 0, 1, 2, 3, 0xABCD);
  EXPECT_EQ(f.backend->readPixel(PSMCT16, 0, 1, 2, 3), 0xABCDu);
  f.backend->writePixel(0x03, 0, 1, 2, 3, 0);  // no such format: nothing written
  EXPECT_EQ(f.backend->readPixel(PSMCT16, 0, 1, 2, 3), 0xABCDu);
  EXPECT_EQ(f.backend->readPixel(0x03, 0, 1, 2, 3), 0u);
}

// fakeLookup receives just a name, so the map has to reach it through this pointer, which must be
// set before the first lookup.
std::map<std::string, std::string>* gEnvironment = nullptr;
// An absent variable gives null, while one set to an empty string gives a non-null pointer. The
// text belongs to the map and lives no longer than it.
const char* fakeLookup(const char* name) {
  const auto it = gEnvironment->find(name);
  return it == gEnvironment->end() ? nullptr : it->second.c_str();
}
// The map is this function's own parameter, so fromLookup has to read every variable before it
// returns; gEnvironment is not valid for lookups afterwards.
GsCpuSettings settingsFrom(std::map<std::string, std::string> env) {
  gEnvironment = &env;
  return GsCpuSettings::fromLookup(fakeLookup);
}

TEST(CpuSettings, SwitchesParseAsTheirFormsSay) {
  const GsCpuSettings none = settingsFrom({});
  EXPECT_FALSE(none.defer);
  EXPECT_FALSE(none.threadsSet);
  EXPECT_FALSE(none.primLogSet);
  // For the filters, -1 means unset, because 0 is a usable frame number, texture pointer or
  // coordinate.
  EXPECT_EQ(none.primLogFbp, -1);
  EXPECT_EQ(none.pixStatsTbp, -1);
  EXPECT_EQ(none.pixTraceX, -1);
  EXPECT_EQ(none.pixTraceY, -1);
  const GsCpuSettings s = settingsFrom({{"KILN_GS_DEFER", "0"},
                                        {"KILN_GS_DEFER_ONLY", ""},
                                        {"KILN_GS_PARALLEL_CHECK", "0"},
                                        {"KILN_GS_SPAN_CHECK", "1x"},
                                        {"KILN_FIELD_BOB", "0"},
                                        {"BMQAC_PRIMLOG", "3,20,48"},
                                        {"BMQAC_PRIMLOG_FBP", "64"},
                                        {"BMQAC_PIXSTATS", "8192"},
                                        {"BMQAC_PIXTRACE", "100"}});
  EXPECT_TRUE(s.defer);  // set-or-not switches are on for any value, 0 included
  EXPECT_TRUE(s.deferOnly);
  EXPECT_FALSE(s.parallelCheck);  // first-character switches need a 1
  EXPECT_TRUE(s.spanCheck);
  EXPECT_TRUE(s.fieldBob);
  EXPECT_TRUE(s.primLogSet);
  EXPECT_EQ(s.primLogSeconds, 3);
  EXPECT_EQ(s.primLogCount, 20u);
  // The type mask is read as hexadecimal, unlike the decimal count before it: "48" becomes 0x48,
  // which has bits 3 and 6 set.
  EXPECT_EQ(s.primLogTypeMask, 0x48u);
  EXPECT_EQ(s.primLogFbp, 64);
  EXPECT_EQ(s.pixStatsTbp, 8192);
  EXPECT_EQ(s.pixTraceX, 100);
  // The trace value held one number, so Y keeps its unset mark.
  EXPECT_EQ(s.pixTraceY, -1);
}

// A given count is limited to 1 to 32, and -1 ends at the upper limit like 100 does. Without one,
// half the hardware threads are used, within 1 to 8: 6 gives 3, 1 gives 1 and 40 gives 8.
TEST(CpuSettings, RasterThreadCount) {
  struct Case {
    const char* value;
    uint32_t hardware, expected;
  } cases[] = {{"100", 16, 32}, {"-1", 16, 32}, {"0", 16, 1}, {"5", 16, 5}, {nullptr, 16, 8},
               {nullptr, 6, 3}, {nullptr, 1, 1}, {nullptr, 40, 8}};
  for (const Case& c : cases) {
    std::map<std::string, std::string> env;
    if (c.value) env["KILN_GS_THREADS"] = c.value;
    EXPECT_EQ(resolveRasterThreadCount(settingsFrom(env), c.hardware), c.expected) << (c.value ? c.value : "unset");
  }
}

TEST(PrimitiveLog, CountTypeMaskFbpAndDarkFilterSelectPrimitives) {
  const GsPrimitive sprite = primitive(kGsSprite, {vertex(0, 0), vertex(4, 4)});
  const GsPrimitive tri = primitive(kGsTriangle, {vertex(0, 0), vertex(4, 0), vertex(0, 4, 0x80000000)});
  // Each call builds a new log, so the count and the elapsed time start afresh. Stderr is captured
  // to keep the logged lines out of the test output.
  const auto logged = [&](std::map<std::string, std::string> env, const GsPrimitive& p, int times) {
    GsPrimitiveLog log(settingsFrom(env));
    testing::internal::CaptureStderr();
    for (int i = 0; i < times; ++i) log.maybeLog(p);
    testing::internal::GetCapturedStderr();
    return log.loggedCount();
  };
  EXPECT_EQ(logged({}, sprite, 3), 0u);
  EXPECT_EQ(logged({{"BMQAC_PRIMLOG", "0"}}, sprite, 3), 0u);
  // Eight primitives are offered, and logging stops at the limit of five.
  EXPECT_EQ(logged({{"BMQAC_PRIMLOG", "0,5"}}, sprite, 8), 5u);
  // Mask 8 is bit 3, the triangle type. A sprite is type 6, so it is refused here and the triangle
  // below is accepted.
  EXPECT_EQ(logged({{"BMQAC_PRIMLOG", "0,5,8"}}, sprite, 2), 0u);
  EXPECT_EQ(logged({{"BMQAC_PRIMLOG", "0,5,8"}}, tri, 2), 2u);
  EXPECT_EQ(logged({{"BMQAC_PRIMLOG", "0,5"}, {"BMQAC_PRIMLOG_FBP", "3"}}, tri, 2), 0u);
  EXPECT_EQ(logged({{"BMQAC_PRIMLOG", "100,5"}}, tri, 2), 0u);  // not yet 100 s in
  GsPrimitive dark = tri;
  EXPECT_EQ(logged({{"BMQAC_PRIMLOG", "0,5"}, {"BMQAC_PRIMLOG_DARK", ""}}, dark, 1), 0u);
  // The dark filter accepts the same vertices once blending is on.
  dark.ABE = 1;
  EXPECT_EQ(logged({{"BMQAC_PRIMLOG", "0,5"}, {"BMQAC_PRIMLOG_DARK", ""}}, dark, 1), 1u);
}

TEST(PrimitiveLog, LineNamesTheStateAndEachVertex) {
  GsDrawContext ctx = defaultContext();
  // Offsets carry four fraction bits: 0x8000 / 16 is 2048 and 0x8010 / 16 is 2049, as the line
  // prints them.
  ctx.xyoffset = {0x8000, 0x8010};
  // Red is the lowest colour byte, so 0x80030201 prints as 1,2,3,128.
  GsVertex a = vertex(10.5f, 20.25f, 0x80030201, 7), b = vertex(30, 40, 0x40060504, 9);
  a.u = 16;
  a.v = 32;
  GsPrimitive p = primitive(kGsSprite, {a, b}, ctx);
  p.TME = 1;
  EXPECT_EQ(GsPrimitiveLog::formatLine(p, 1.25, 2),
            "[prim] s=1.2 path=2 t=6 tme=1 fst=0 abe=0 iip=0 fb=0/10/00 z=256/30/m1 test=20000 alpha=0 "
            "tex=0/0/00 1x1 tfx=0 tcc=0 cbp=0 cl=0 sc=0,0-639,447 ofs=2048,2049"
            " | v0 10.50,20.25 z=7 rgba=1,2,3,128 stq=0,0,1 uv=16,32"
            " | v1 30.00,40.00 z=9 rgba=4,5,6,64 stq=0,0,1 uv=0,0\n");
}

}  // namespace
