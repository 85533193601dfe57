// The patch handlers called as the binding wrappers call them, on a runtime
// with guest memory; expected values are the game routines' arithmetic
// worked out here step by step.
#include "port_patches.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstring>

#include "port_patch_profile.h"
#include "port_settings.h"
#include "ps2_runtime.h"
#include "supported_game_profile.h"

using namespace port_patches;

namespace {

constexpr uint32_t kRdramBytes = 0x2000000;

// The game's data addresses: the handlers find them in the carried profile,
// which this binary carries in place of the game's generated code.
const PortPatchAddresses& gameAddresses() {
  EXPECT_TRUE(carryTheSupportedGameProfile());
  return portPatchAddresses();
}

class PatchHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(runtime.memory().initialize(kRdramBytes));
    PortSettings& s = settings();
    s.widescreen = 0;
    s.draw_distance = 0;
    s.look_speed = 100;
    ctx.gpr[2] = _mm_set_epi64x(0x1122334455667788, 0x99);
  }
  uint8_t* rdram() { return runtime.memory().rdram(); }
  void call(RecompiledFunction f) { f(rdram(), &ctx, &runtime); }
  void setGpr(int reg, uint32_t value) { ctx.gpr[reg] = _mm_set_epi64x(0, int64_t(int32_t(value))); }
  void setFloat(int reg, float value) { ctx.fpr[reg] = std::bit_cast<uint32_t>(value); }
  int64_t v0() const { return _mm_cvtsi128_si64(ctx.gpr[2]); }
  uint64_t v0High() const { return static_cast<uint64_t>(_mm_extract_epi64(ctx.gpr[2], 1)); }
  void put32(uint32_t address, uint32_t value) { std::memcpy(rdram() + address, &value, 4); }
  void putFloat(uint32_t address, float value) { std::memcpy(rdram() + address, &value, 4); }
  float getFloat(uint32_t address) {
    float f;
    std::memcpy(&f, rdram() + address, 4);
    return f;
  }
  uint32_t bits(uint32_t address) {
    uint32_t w;
    std::memcpy(&w, rdram() + address, 4);
    return w;
  }

  PS2Runtime runtime;
  R5900Context ctx;
  const PortPatchAddresses& at = gameAddresses();
};

uint32_t bitsOf(float f) { return std::bit_cast<uint32_t>(f); }

// ---- projection --------------------------------------------------------------

struct Projection {
  float s, ax, ay, cx, cy, zmin, zmax, nearz, farz;
};

class ProjectionTest : public PatchHarness {
 protected:
  static constexpr uint32_t kMatrix = 0x00400000;
  static constexpr uint32_t kStack = 0x001FF000;
  void run(const Projection& p, uint32_t matrix = kMatrix, uint32_t sp = kStack) {
    setGpr(4, matrix);
    setGpr(29, sp);
    const float args[8] = {p.s, p.ax, p.ay, p.cx, p.cy, p.zmin, p.zmax, p.nearz};
    for (int i = 0; i < 8; ++i) setFloat(12 + i, args[i]);
    putFloat(kStack, p.farz);
    call(setupProjection);
  }
  std::vector<float> matrix(uint32_t address = kMatrix) {
    std::vector<float> m(16);
    std::memcpy(m.data(), rdram() + address, 64);
    return m;
  }
};

// The entries the product comes to, in the rounding mode in force. Kept out
// of line and fed through a volatile copy, so that the compiler can neither
// fold it nor share one evaluation between two rounding modes.
[[gnu::noinline]] std::vector<float> projectionByHand(const Projection& given, bool widescreen) {
  volatile Projection copy = given;
  const Projection p{copy.s, copy.ax, copy.ay, copy.cx, copy.cy, copy.zmin, copy.zmax, copy.nearz, copy.farz};
  const float ax = widescreen ? p.ax * 0.75f : p.ax;
  const float az = ((p.farz * p.nearz) * (p.zmax - p.zmin)) / (p.farz - p.nearz);
  const float cz = (p.farz * p.zmin - p.nearz * p.zmax) / (p.farz - p.nearz);
  return {p.s * ax, 0, 0, 0, 0, p.s * p.ay, 0, 0, p.cx, p.cy, cz, 1, 0, 0, az, 0};
}

std::vector<uint32_t> bitsOf(const std::vector<float>& m) {
  std::vector<uint32_t> out;
  for (float f : m) out.push_back(bitsOf(f));
  return out;
}

}  // namespace

TEST_F(ProjectionTest, TheWorkedExampleAndItsWidescreenForm) {
  const Projection p{1, 1, 1, 0, 0, 0, 1, 1, 2};
  run(p);
  EXPECT_EQ(matrix(), (std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 1, 0, 0, 2, 0}));
  settings().widescreen = 1;
  run(p);
  EXPECT_EQ(matrix(), (std::vector<float>{0.75f, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 1, 0, 0, 2, 0}));
}

TEST_F(ProjectionTest, ComputedUnderRoundTowardZeroWhateverTheCallersMode) {
  const Projection p{1.1f, 1.3f, 0.7f, 0.25f, -0.5f, 0.1f, 0.9f, 0.3f, 1000.3f};
  std::fesetround(FE_TOWARDZERO);
  const std::vector<uint32_t> towardZero = bitsOf(projectionByHand(p, true));
  std::fesetround(FE_TONEAREST);
  const std::vector<uint32_t> nearest = bitsOf(projectionByHand(p, true));
  ASSERT_NE(towardZero, nearest) << "the inputs must tell the two modes apart";

  settings().widescreen = 1;
  for (unsigned mode : {_MM_ROUND_NEAREST, _MM_ROUND_UP, _MM_ROUND_TOWARD_ZERO}) {
    const unsigned before = (_mm_getcsr() & ~_MM_ROUND_MASK) | mode;
    _mm_setcsr(before);
    run(p);
    const unsigned after = _mm_getcsr();
    _mm_setcsr((after & ~_MM_ROUND_MASK) | _MM_ROUND_NEAREST);
    EXPECT_EQ(bitsOf(matrix()), towardZero) << "caller's mode " << mode;
    EXPECT_EQ(after, before) << "the control word comes back as it was";
  }
}

TEST_F(ProjectionTest, EveryProductIsEvaluated) {
  // An infinite horizontal factor reaches the translation row's x through
  // 0 x inf, as the full matrix product does.
  run({1, INFINITY, 1, 0.5f, 0, 0, 1, 1, 2});
  const std::vector<float> m = matrix();
  EXPECT_TRUE(std::isinf(m[0]));
  EXPECT_TRUE(std::isnan(m[8]));
  EXPECT_EQ(m[9], 0.0f);
}

TEST_F(ProjectionTest, GuestAddressesAreMaskedAndBounded) {
  const Projection p{1, 1, 1, 0, 0, 0, 1, 1, 2};
  // A kernel-segment address lands in RDRAM after the mask.
  run(p, 0x80500000);
  EXPECT_EQ(matrix(0x500000)[14], 2.0f);
  // A matrix that would run past the end of RDRAM is not written, nor is one
  // whose ninth argument cannot be read from the stack.
  std::memset(rdram() + kRdramBytes - 64, 0xAB, 64);
  run(p, 0x81FFFFC8);
  run(p, kMatrix + 0x1000, 0x01FFFFFE);
  for (uint32_t i = kRdramBytes - 64; i < kRdramBytes; ++i) ASSERT_EQ(rdram()[i], 0xAB) << i;
  EXPECT_EQ(matrix(kMatrix + 0x1000), std::vector<float>(16, 0.0f));
}

// ---- culling volume ------------------------------------------------------------

namespace {

struct Vec {
  float x, y, z;
};

// Near, far, left, right, top and bottom planes by corner numbers; one index
// word carries high bits that only the low three bits of count.
const uint32_t kPlaneCorners[18] = {0, 1, 2, 4, 6, 5, 0, 2, 4, 1, 5, 3, 0, 4, 1, 2, 3, 0xFFFFFFFE};

}  // namespace

class FrustumTest : public PatchHarness {
 protected:
  void SetUp() override {
    PatchHarness::SetUp();
    putFloat(at.nearDistance, n);
    putFloat(at.angleFactor, k);
    putFloat(at.referenceDepth, e);
    std::memcpy(rdram() + at.planeCornerIndices, kPlaneCorners, sizeof(kPlaneCorners));
    setFloat(12, angle);
    setFloat(13, factor);
  }
  Vec corner(int i) { return {getFloat(at.corners + 12 * i), getFloat(at.corners + 12 * i + 4), getFloat(at.corners + 12 * i + 8)}; }

  const float n = 1.5f, k = 0.9f, e = -40.0f, angle = 1.2f, factor = 1.0f;
};

TEST_F(FrustumTest, CornersSphereAndPlanesFollowTheGamesArithmetic) {
  call(buildCullFrustum);
  const float t = tanf((angle * 0.5f) * k);
  const float th = t * factor;
  const Vec expected[8] = {{-th * n, t * n, -n},           {th * n, t * n, -n},
                           {-th * n, -t * n, -n},          {th * n, -t * n, -n},
                           {-th * 1024, t * 1024, -1024},  {th * 1024, t * 1024, -1024},
                           {-th * 1024, -t * 1024, -1024}, {th * 1024, -t * 1024, -1024}};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(bitsOf(corner(i).x), bitsOf(expected[i].x)) << i;
    EXPECT_EQ(bitsOf(corner(i).y), bitsOf(expected[i].y)) << i;
    EXPECT_EQ(bitsOf(corner(i).z), bitsOf(expected[i].z)) << i;
  }
  const float cz = -(n + 1024.0f) * 0.5f;
  const float tn = t * n, thn = th * n, dz = -n - cz;
  EXPECT_EQ(bits(at.sphere), 0u);
  EXPECT_EQ(bits(at.sphere + 4), 0u);
  EXPECT_EQ(bitsOf(getFloat(at.sphere + 8)), bitsOf(cz));
  EXPECT_EQ(bitsOf(getFloat(at.sphere + 12)), bitsOf(sqrtf((tn * tn + thn * thn) + dz * dz)));

  for (int plane = 0; plane < 6; ++plane) {
    const Vec a = expected[kPlaneCorners[plane * 3] & 7];
    const Vec b = expected[kPlaneCorners[plane * 3 + 1] & 7];
    const Vec c = expected[kPlaneCorners[plane * 3 + 2] & 7];
    const Vec u{b.x - a.x, b.y - a.y, b.z - a.z}, v{c.x - a.x, c.y - a.y, c.z - a.z};
    Vec nrm{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
    const float length = sqrtf((nrm.y * nrm.y + nrm.x * nrm.x) + nrm.z * nrm.z);
    nrm = {nrm.x / length, nrm.y / length, nrm.z / length};
    if (((0.0f - a.y) * nrm.y + (0.0f - a.x) * nrm.x) + (e - a.z) * nrm.z >= 0.0f) nrm = {-nrm.x, -nrm.y, -nrm.z};
    const float want[6] = {a.x, a.y, a.z, nrm.x, nrm.y, nrm.z};
    for (int f = 0; f < 6; ++f) {
      EXPECT_EQ(bits(at.planes + 24 * plane + 4 * f), bitsOf(want[f])) << "plane " << plane << " field " << f;
    }
    // Whatever the arithmetic, each normal is a unit vector pointing away
    // from the reference point inside the volume.
    const float side = (0 - a.x) * nrm.x + (0 - a.y) * nrm.y + (e - a.z) * nrm.z;
    EXPECT_LT(side, 0.0f) << plane;
    EXPECT_NEAR(nrm.x * nrm.x + nrm.y * nrm.y + nrm.z * nrm.z, 1.0f, 1e-5f);
  }
}

TEST_F(FrustumTest, WidescreenWidensOnlyTheHorizontalSpread) {
  const float t = tanf((angle * 0.5f) * k);
  call(buildCullFrustum);
  EXPECT_EQ(bitsOf(corner(1).x), bitsOf(t * factor * n));
  settings().widescreen = 1;
  call(buildCullFrustum);
  EXPECT_EQ(bitsOf(corner(1).x), bitsOf(t * (factor * 1.3333334f) * n));
  EXPECT_EQ(bitsOf(corner(1).y), bitsOf(t * n));
  EXPECT_EQ(bitsOf(corner(5).x), bitsOf(t * (factor * 1.3333334f) * 1024.0f));
}

// ---- look rates --------------------------------------------------------------------

TEST_F(PatchHarness, LookRatesScaleWithTheSquareRootOfTheSpeed) {
  struct Case {
    int32_t percent;
    int8_t stored;
    int64_t expected;
  } cases[] = {
      {100, 3, 3},      {100, -128, -128}, {50, 3, 2},     {50, -3, -2},   {200, 7, 10},
      {10, 127, 40},    {200, -128, -181}, {25, 5, 3},     {25, -5, -3},   {25, 1, 1},
      {25, -1, -1},     {50, 0, 0},        {10, 1, 0},
  };
  const uint32_t record = 0x2A;
  for (const Case& c : cases) {
    settings().look_speed = c.percent;
    for (int which = 0; which < 2; ++which) {
      rdram()[at.lookRateTable + record * at.lookRateRecordBytes + which] = static_cast<uint8_t>(c.stored);
      rdram()[at.lookRateTable + record * at.lookRateRecordBytes + 1 - which] = 0x55;
      // Only the low byte of a0 selects the record.
      setGpr(4, 0x12345600 | record);
      ctx.gpr[2] = _mm_set_epi64x(0x0BADF00D, 0);
      call(which == 0 ? scaleLookRate0 : scaleLookRate1);
      EXPECT_EQ(v0(), c.expected) << c.percent << "% of " << int(c.stored) << " byte " << which;
      EXPECT_EQ(v0High(), 0x0BADF00Du);
    }
  }
}

// ---- zones -------------------------------------------------------------------------

class ZoneTest : public PatchHarness {
 protected:
  static constexpr uint32_t kTable = 0x00200000, kRows = 0x00200100, kRecord = 0x00300000, kStride = 16;
  void SetUp() override {
    PatchHarness::SetUp();
    put32(at.zoneTablePointer, kTable);
    put32(at.zoneTableRow, 0x301);  // row 1 after the low byte is taken
    put32(kTable, kStride);
    put32(kTable + 8, kRows);
  }
  void limit(uint32_t zone, uint8_t value) { rdram()[kRows + kStride * 1 + zone] = value; }
  int64_t test(std::vector<uint32_t> ids, uint32_t count, float distance) {
    for (size_t i = 0; i < 4; ++i) put32(kRecord + 4 * i, i < ids.size() ? ids[i] : 0);
    put32(kRecord + 16, count);
    putFloat(kRecord + 20, distance);
    setGpr(5, kRecord | 0x20000000);
    call(zoneVisible);
    EXPECT_EQ(v0High(), 0x1122334455667788u);
    return v0();
  }
};

TEST_F(ZoneTest, TheGamesDistanceLimit) {
  limit(1, 30);
  limit(2, 20);
  limit(3, 26);
  limit(4, 0);
  EXPECT_EQ(test({0x101, 0x202}, 2, 2.5f), 1);  // 2.5 >= 2.0 for the second id
  EXPECT_EQ(test({0x101, 0x303}, 2, 2.5f), 0);  // 3.0 and 2.6 both above
  EXPECT_EQ(test({0x101, 0x202}, 1, 2.5f), 0);  // only the first id counts
  EXPECT_EQ(test({4}, 1, -7.0f), 1);            // negative counts as 0, against 0
  EXPECT_EQ(test({1}, 1, -7.0f), 0);
  EXPECT_EQ(test({1}, 0, 0.0f), 1);             // no ids: visible
  EXPECT_EQ(test({1}, 1, NAN), 0);
}

TEST_F(ZoneTest, NoTableOrNoRowMeansNoLimit) {
  limit(1, 200);
  put32(at.zoneTableRow, 0xFFFFFFFF);
  EXPECT_EQ(test({1}, 1, 0.0f), 1);
  put32(at.zoneTableRow, 1);
  EXPECT_EQ(test({1}, 1, 0.0f), 0);
  put32(at.zoneTablePointer, 0);
  EXPECT_EQ(test({1}, 1, 0.0f), 1);
}

TEST_F(ZoneTest, FullDrawDistanceShowsEverythingWithoutReading) {
  limit(1, 200);
  settings().draw_distance = 1;
  EXPECT_EQ(test({1}, 1, 0.0f), 1);
  // Not even the record is read: an address beyond guest memory is fine.
  setGpr(5, 0x01FFFFFC);
  call(zoneVisible);
  EXPECT_EQ(v0(), 1);
}

TEST_F(ZoneTest, GuestCountsAndAddressesStayInBounds) {
  limit(1, 200);
  limit(5, 0);
  // The record holds four ids; a count of 0x105 must not go on to read the
  // count word itself (whose low byte names zone 5, without limit) as an id.
  EXPECT_EQ(test({1, 1, 1, 1}, 0x105, 1.0f), 0);
  // A record at the very end of RDRAM cannot be read whole: no limit applies.
  setGpr(5, 0x01FFFFF0);
  call(zoneVisible);
  EXPECT_EQ(v0(), 1);
}
