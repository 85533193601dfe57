// The MPEG calls that need no kernel, called directly: the work-area bound
// of create, and the picture call on a runtime without the EE kernel, which
// delivers what is queued and answers -1 where it would have to wait.
#include <gtest/gtest.h>

#include <cstring>

#include "handler_harness.h"
#include "mpeg_fixture.h"
#include "mpeg_library_calls.h"

namespace {

using namespace mpeg_test;

MpegSwitches moviesOn() {
  MpegSwitches s;
  s.movies = true;
  return s;
}

TEST(MpegCreate, AWorkAreaUnder280UsableBytesIsRefusedAndLeftAlone) {
  struct Case {
    uint32_t work;
    uint32_t size;
    uint32_t v0;
  };
  const Case cases[] = {
      {0x1001, 282, 0},                  // 279 usable after rounding up to 0x1004
      {0x1001, 283, 0x1004 + 280},       // 280 usable
      {0x1000, 279, 0},
      {0x1000, 280, 0x1000 + 280},
      {0x1003, 1, 0},           // the rounding takes the one byte
      {0x1002, 0xFFFFFFFF, 0},  // the size is signed: -1
  };
  constexpr uint32_t kStructure = 0x3000;
  for (const Case& c : cases) {
    SCOPED_TRACE("work " + std::to_string(c.work) + " size " + std::to_string(c.size));
    kiln_test::HandlerHarness h;
    MpegLibrary library(moviesOn());
    std::memset(h.rdram() + 0x1000, 0xEE, 0x300);
    std::memset(h.rdram() + kStructure, 0xEE, 68);
    h.setArgs({kStructure, c.work, c.size});
    library.create(h.rdram(), &h.ctx, &h.runtime);
    EXPECT_EQ(h.v0(), int64_t(c.v0));
    EXPECT_EQ(h.v0High(), 0u);
    uint32_t w = 0;
    std::memcpy(&w, h.rdram() + kStructure + 64, 4);
    if (c.v0 == 0) {
      EXPECT_EQ(w, 0xEEEEEEEEu) << "a refused create wrote the structure";
      EXPECT_EQ(h.rdram()[0x1004 + 0x108], 0xEE) << "a refused create wrote the work block";
      EXPECT_EQ(library.streamCount(), 0u);
    } else {
      EXPECT_EQ(w, (c.work + 3) & ~3u);
      EXPECT_EQ(library.streamCount(), 1u);
    }
  }
}

TEST(MpegPictureWithoutKernel, QueuedPicturesAreDeliveredAndAWaitAnswersMinusOne) {
  kiln_test::HandlerHarness h;
  MpegLibrary library(moviesOn());
  constexpr uint32_t kStructure = 0x3000;
  constexpr uint32_t kImage = 0x4000;
  h.setArgs({kStructure, kImage, 1});
  library.getPicture(h.rdram(), &h.ctx, &h.runtime);
  EXPECT_EQ(h.v0(), -1) << "nothing queued and no kernel to wait with";

  const MpegFrame frame = patternFrame(17, 5, 3);
  library.withStream(kStructure, [&](MpegStream& s) { s.frames.push_back(frame); });
  library.getPicture(h.rdram(), &h.ctx, &h.runtime);
  EXPECT_EQ(h.v0(), 0);
  uint32_t words[3];
  std::memcpy(words, h.rdram() + kStructure, sizeof words);
  EXPECT_EQ(words[0], 17u);
  EXPECT_EQ(words[1], 5u);
  EXPECT_EQ(words[2], 0u);
  expectStripLayout(h.rdram() + kImage, frame);
}

}  // namespace
