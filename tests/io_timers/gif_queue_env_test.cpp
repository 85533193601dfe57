// A queue made without settings takes its switches from the environment.
// This runs once as is and once with BMQAC_GIF_INPLACE=0 and
// KILN_GIF_KEEP_ORDER set.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gif_queue.h"

namespace {

TEST(GifQueueSettingsTest, ADefaultQueueFollowsTheEnvironment) {
  const char* inPlace = std::getenv("BMQAC_GIF_INPLACE");
  const bool expectInPlace = !(inPlace && inPlace[0] == '0');
  const bool expectKeepOrder = std::getenv("KILN_GIF_KEEP_ORDER") != nullptr;
  GifQueue q;
  std::vector<uint8_t> ids;
  q.setSubmitCallback([&](const uint8_t* d, uint32_t) { ids.push_back(d[0]); });
  const std::vector<uint8_t> p2(32, 2), p1(32, 1);
  q.queuePacket(2, p2.data(), 32, false);
  EXPECT_EQ(ids.size(), expectInPlace ? 1u : 0u);
  q.queuePacket(1, p1.data(), 32, false);
  q.flush();
  const std::vector<uint8_t> arrival{2, 1}, pathOrder{1, 2};
  EXPECT_EQ(ids, (expectInPlace || expectKeepOrder) ? arrival : pathOrder);
}

}  // namespace
