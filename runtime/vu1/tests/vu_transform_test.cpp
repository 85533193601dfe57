// A transform microprogram assembled with vuasm runs in the interpreter and
// kicks the GIF packet that the same arithmetic done here predicts.

#include <gtest/gtest.h>

#include "vu_test_harness.h"
#include "vu_transform_program.h"

namespace {

TEST(VuTransform, AssembledProgramKicksTheExpectedPacket) {
  // Coordinates whose arithmetic is exact in any rounding mode.
  const std::vector<VuTransformVertex> vertices = {{1, 2, 1}, {-3, 4, 2}, {5, -6, 4}, {0.5f, 0.25f, 0.5f}};
  VuHarness h;
  const std::string program = vuTransformProgram();
  ASSERT_FALSE(program.empty()) << KILN_VU1_TRANSFORM_VSM;
  ASSERT_TRUE(h.load(program));
  vuTransformSetup(h.data(), vertices);
  h.start(65536);
  ASSERT_FALSE(h.unit().halted);
  EXPECT_EQ(h.stats().counters.runsEnded.load(), 1u);
  ASSERT_EQ(h.packets.size(), 1u);
  const std::vector<uint8_t>& packet = h.packets[0];
  ASSERT_EQ(packet.size(), 16u + 32u * vertices.size());

  std::vector<uint32_t> expected = {static_cast<uint32_t>(vertices.size()) | 0x8000u, 0x20000000u, 0x51u, 0};
  for (const VuTransformVertex& v : vertices) {
    // Clip space: (2x, 2y, z, z); after the divide (2x/z, 2y/z, 1); screen (2048 + 8 * ., 2048 + 8 * ., 1).
    const double sx = 2048 + 8 * (2 * v.x / v.z);
    const double sy = 2048 + 8 * (2 * v.y / v.z);
    expected.insert(expected.end(), {128, 64, 32, 128});
    expected.insert(expected.end(), {static_cast<uint32_t>(sx * 16), static_cast<uint32_t>(sy * 16), 16u, 0u});
  }
  std::vector<uint32_t> got(packet.size() / 4);
  std::memcpy(got.data(), packet.data(), packet.size());
  EXPECT_EQ(got, expected);
  // The packet in data memory is the one that was kicked.
  EXPECT_EQ(std::memcmp(packet.data(), h.data() + 1600, packet.size()), 0);
  EXPECT_EQ(h.s().vi[1], 0);
  EXPECT_EQ(h.s().vi[2], 16 + static_cast<int>(vertices.size()));
}

}  // namespace
