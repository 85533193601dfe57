// The elementary-function unit, called as native programs call it.

#include <gtest/gtest.h>

#include <cmath>

#include "vu_efu.h"
#include "vu_float.h"
#include "vu_rounding.h"

namespace {

float efu(uint32_t index, float x, float y = 0, float z = 0, float w = 0, uint32_t fsf = 0) {
  ScopedRoundTowardZero rtz;
  const float fs[4] = {x, y, z, w};
  float result = NAN;
  int latency = 0;
  EXPECT_TRUE(vuEfuOp(index, fs, fsf, result, latency)) << std::hex << index;
  return result;
}

constexpr float kPi = 3.14159265f;

// The series is close near t = 0 of the folded argument t = (c - 1) / (c + 1)
// and loses accuracy towards |t| = 1 (c near 0 or very large), so each row
// carries the tolerance of its t; the unfolded form was off by pi/4.
TEST(VuEfu, ArctangentFormsReturnTheArctangent) {
  struct Row {
    const char* name;
    uint32_t index;
    float x, y, z;
    float expect;
    float tolerance;
  };
  const Row rows[] = {
      {"EATAN(1)", 0x7D, 1.0f, 0, 0, kPi / 4, 1e-6f},
      {"EATAN(0.5)", 0x7D, 0.5f, 0, 0, std::atan(0.5f), 1e-5f},
      {"EATAN(2)", 0x7D, 2.0f, 0, 0, std::atan(2.0f), 1e-5f},
      {"EATAN(3)", 0x7D, 3.0f, 0, 0, std::atan(3.0f), 1e-4f},
      {"EATAN(0)", 0x7D, 0.0f, 0, 0, 0.0f, 1e-2f},
      {"EATAN(1e6)", 0x7D, 1e6f, 0, 0, std::atan(1e6f), 1e-2f},
      {"EATAN(-1), the fold's pole", 0x7D, -1.0f, 0, 0, -kPi / 4, 0.0f},
      {"EATANxy y/x = 1/2", 0x74, 2.0f, 1.0f, 0, std::atan(0.5f), 1e-5f},
      {"EATANxy y = x", 0x74, 5.0f, 5.0f, 0, kPi / 4, 1e-6f},
      {"EATANxy y/x = 4", 0x74, 0.5f, 2.0f, 0, std::atan(4.0f), 1e-3f},
      {"EATANxy y = 0", 0x74, 1.0f, 0.0f, 0, 0.0f, 1e-2f},
      {"EATANxy y = -x, the fold's pole", 0x74, 2.0f, -2.0f, 0, -kPi / 4, 0.0f},
      {"EATANxy x = y = 0", 0x74, 0.0f, 0.0f, 0, 0.0f, 0.0f},
      {"EATANxz z/x = 2/3", 0x75, 3.0f, 100.0f, 2.0f, std::atan(2.0f / 3), 1e-5f},
      {"EATANxz z = -x", 0x75, 1.0f, 0, -1.0f, -kPi / 4, 0.0f},
  };
  for (const Row& r : rows) {
    const float got = efu(r.index, r.x, r.y, r.z);
    if (r.tolerance == 0.0f) EXPECT_EQ(got, r.expect) << r.name;
    else EXPECT_NEAR(got, r.expect, r.tolerance) << r.name;
  }
  // Far from the old result of pi/4 for a zero argument.
  EXPECT_LT(std::fabs(efu(0x7D, 0.0f)), 0.01f);
}

TEST(VuEfu, OtherFunctions) {
  EXPECT_EQ(efu(0x70, 1, 2, 3, 100), 14.0f);                // ESADD ignores w
  EXPECT_NEAR(efu(0x71, 1, 2, 3), 1.0f / 14, 1e-7f);        // ERSADD
  EXPECT_EQ(efu(0x71, 0, 0, 0), 0.0f);
  EXPECT_EQ(efu(0x72, 3, 4, 0), 5.0f);                      // ELENG
  EXPECT_NEAR(efu(0x73, 3, 4, 0), 0.2f, 1e-7f);             // ERLENG
  EXPECT_EQ(efu(0x73, 0, 0, 0), 0.0f);
  EXPECT_EQ(efu(0x76, 1, 2, 3, 4), 10.0f);                  // ESUM
  EXPECT_EQ(efu(0x78, 0, 9, 0, 0, 1), 3.0f);                // ESQRT of y
  EXPECT_EQ(efu(0x78, -4, 0, 0, 0, 0), -4.0f);              // negative: unchanged
  EXPECT_EQ(efu(0x79, 0, 0, 4, 0, 2), 0.5f);                // ERSQRT of z
  EXPECT_EQ(efu(0x79, 0, 0, 0, 0, 0), 0.0f);
  EXPECT_EQ(efu(0x79, 0, 0, 0, -9, 3), -9.0f);
  EXPECT_EQ(efu(0x7A, 0, 0, 0, 4, 3), 0.25f);               // ERCPR
  EXPECT_EQ(efu(0x7A, 0, 0, 0, 0, 3), 0.0f);
  EXPECT_NEAR(efu(0x7C, kPi / 6), 0.5f, 2e-6f);             // ESIN
  EXPECT_NEAR(efu(0x7C, -kPi / 2), -1.0f, 2e-6f);
  EXPECT_EQ(efu(0x7C, 0), 0.0f);
  EXPECT_NEAR(efu(0x7E, 1.0f), std::exp(-1.0f), 2e-6f);     // EEXP is exp(-e)
  EXPECT_NEAR(efu(0x7E, 0.25f), std::exp(-0.25f), 2e-6f);
  EXPECT_EQ(efu(0x7E, 0.0f), 1.0f);
  EXPECT_EQ(vuBits(efu(0x78, INFINITY)), vuBits(std::sqrt(3.4028234663852886e38f)));  // operands are clamped
}

TEST(VuEfu, LatenciesAndUnknownIndices) {
  const std::pair<uint32_t, int> latencies[] = {{0x70, 11}, {0x71, 18}, {0x72, 18}, {0x73, 24}, {0x74, 54},
                                                {0x75, 54}, {0x76, 12}, {0x78, 12}, {0x79, 18}, {0x7A, 12},
                                                {0x7C, 29}, {0x7D, 54}, {0x7E, 44}};
  for (const auto& [index, latency] : latencies) {
    const float fs[4] = {1, 1, 1, 1};
    float result;
    int got = 0;
    ASSERT_TRUE(vuEfuOp(index, fs, 0, result, got));
    EXPECT_EQ(got, latency) << std::hex << index;
  }
  for (uint32_t index : {0x6Fu, 0x77u, 0x7Bu, 0x7Fu, 0x40u}) {
    const float fs[4] = {1, 1, 1, 1};
    float result;
    int latency;
    EXPECT_FALSE(vuEfuOp(index, fs, 0, result, latency)) << std::hex << index;
  }
}

}  // namespace
