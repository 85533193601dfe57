// The post-processing chain on a real context, over a GsGlBackend whose
// displayed target was drawn by the GL: the order of the passes, the filter
// mode's clamp, sharp bilinear's sample positions, FXAA on a flat field and
// on a stair edge, sharpening against a reference of its formula, the
// output's row order, and the one-call-late read-back with its size refusal.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "gs_gl_post_process.h"
#include "gs_gl_readback.h"
#include "gs_gl_test_support.h"
#include "gs_test_support.h"

namespace {

using gs_gl_test::HiddenWindowTest;
using gs_test::primitive;
using gs_test::vertex;

// The readout shows the 640 x 448 frame: the displayed region.
constexpr int kWidth = 640, kHeight = 448;


int channel(uint32_t rgba, int c) { return int((rgba >> (8 * c)) & 0xFF); }

// The largest difference of R, G and B.
int distance(uint32_t a, uint32_t b) {
  int d = 0;
  for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(channel(a, c) - channel(b, c)));
  return d;
}

GsPrimitive sprite(int x0, int y0, int x1, int y1, uint32_t rgba) {
  return primitive(kGsSprite, {vertex(float(x0), float(y0), rgba), vertex(float(x1), float(y1), rgba)},
                   gs_test::defaultContext());
}

// A GL backend installed as the process's, its displayed frame drawn by
// `draw` (sprites of whole pixels) and presented.
class GsGlPost : public HiddenWindowTest {
 protected:
  void show(const std::vector<GsPrimitive>& sprites, int scale = 1, std::string postFragment = {}) {
    GsGlBackendOptions options;
    options.scale = scale;
    options.postFragmentSource = std::move(postFragment);
    backend_.reset();
    backend_ = std::make_unique<GsGlBackend>(options);
    backend_->attachLocalMemory(vram_.data(), uint32_t(vram_.size()));
    for (const GsPrimitive& p : sprites) backend_->drawPrimitive(p);
    backend_->present(gs_gl_test::showFrame());
    ASSERT_TRUE(backend_->glReady());
    ASSERT_EQ(backend_->displayedFbp(), 0);
    activeGsGlBackend.store(backend_.get());
  }
  void TearDown() override { activeGsGlBackend.store(nullptr); }

  // The chain's output at w x h.
  std::vector<uint32_t> post(int w, int h, int filter, bool fxaa = false, float sharpen = 0.0f) {
    uint32_t texture = 0;
    EXPECT_TRUE(postProcessDisplayedFrame(w, h, filter, fxaa, sharpen, texture));
    EXPECT_NE(texture, 0u);
    return gs_gl_test::readTexels(gl(), texture, 0, 0, w, h);
  }
  const kiln::platform::GlApi& gl() const { return backend_->renderer().gl(); }
  const std::vector<GsGlPostPass>& passes() const { return backend_->postProcessor().lastPasses(); }

  std::vector<uint8_t> vram_ = std::vector<uint8_t>(kGsLocalMemorySize, 0);
  std::unique_ptr<GsGlBackend> backend_;
};

TEST_F(GsGlPost, WithoutABackendOrWithAnEmptySizeThereIsNoPicture) {
  uint32_t texture = 7;
  EXPECT_FALSE(postProcessDisplayedFrame(64, 32, 1, false, 0.0f, texture));
  EXPECT_EQ(displayedFbp(), -1);
  show({sprite(0, 0, kWidth, kHeight, 0xFF204060u)});
  EXPECT_FALSE(postProcessDisplayedFrame(0, 32, 1, false, 0.0f, texture));
  EXPECT_FALSE(postProcessDisplayedFrame(64, -1, 1, false, 0.0f, texture));
  EXPECT_EQ(texture, 7u);
  EXPECT_EQ(displayedFbp(), 0);
}

TEST_F(GsGlPost, APostProgramThatDoesNotLinkFailsForGoodWithOneMessage) {
  // Compiles, but its output is never written: the link fails.
  show({sprite(0, 0, kWidth, kHeight, 0xFF204060u)}, 1, "#version 330 core\nout vec4 o_col;\nvoid main() { undefined(); }\n");
  testing::internal::CaptureStderr();
  uint32_t texture = 0;
  EXPECT_FALSE(postProcessDisplayedFrame(64, 32, 1, false, 0.0f, texture));
  EXPECT_FALSE(postProcessDisplayedFrame(64, 32, 1, false, 0.0f, texture));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(backend_->postProcessor().failed());
  EXPECT_EQ(gs_gl_test::linesStartingWith(err, "[gs-gl] post program link failed: ").size(), 1u) << err;
  EXPECT_EQ(gs_gl_test::linesStartingWith(err, "[gs-gl] post shader compile failed: ").size(), 1u) << err;
  EXPECT_TRUE(backend_->glReady()) << "only the post pass is off";
}

TEST_F(GsGlPost, PassesRunFxaaThenSharpeningThenTheFinalScaleWithTheModeClamped) {
  show({sprite(0, 0, kWidth, kHeight, 0xFF204060u)}, 2);
  const GsGlPostProcessor& p = backend_->postProcessor();
  struct Case {
    bool fxaa;
    float sharpen;
    int filter;
    std::vector<int32_t> modes;
  };
  const Case cases[] = {
      {false, 0.0f, 1, {kGsPostBilinear}},
      {true, 0.0f, 0, {kGsPostFxaa, kGsPostNearest}},
      {false, 0.3f, 2, {kGsPostSharpen, kGsPostSharpBilinear}},
      {true, 1.0f, 1, {kGsPostFxaa, kGsPostSharpen, kGsPostBilinear}},
      {false, 0.0f, 5, {kGsPostSharpBilinear}},  // above the range: sharp bilinear
      {false, 0.0f, -1, {kGsPostNearest}},       // below: nearest
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fxaa << " " << c.sharpen << " " << c.filter);
    post(200, 100, c.filter, c.fxaa, c.sharpen);
    std::vector<int32_t> modes;
    for (const GsGlPostPass& pass : passes()) modes.push_back(pass.mode);
    EXPECT_EQ(modes, c.modes);
    // Intermediate passes at the region (the picture at 2x), the last at
    // the output size into the output; FXAA into scratch 0, sharpening into
    // scratch 1 after it, else 0.
    const std::vector<GsGlPostPass>& ran = passes();
    for (size_t i = 0; i + 1 < ran.size(); ++i) {
      EXPECT_EQ(ran[i].width, kWidth * 2);
      EXPECT_EQ(ran[i].height, kHeight * 2);
    }
    if (c.fxaa) {
      EXPECT_EQ(ran[0].framebuffer, p.scratchFramebuffer(0));
    }
    if (c.sharpen > 0) {
      EXPECT_EQ(ran[ran.size() - 2].framebuffer, p.scratchFramebuffer(c.fxaa ? 1 : 0));
    }
    EXPECT_EQ(ran.back(), (GsGlPostPass{c.modes.back(), p.outputFramebuffer(), 200, 100}));
  }
}

TEST_F(GsGlPost, OutputRowZeroIsThePicturesTopRow) {
  show({sprite(0, 0, kWidth, kHeight / 2, 0xFF0000FFu), sprite(0, kHeight / 2, kWidth, kHeight, 0xFFFF0000u)});
  const std::vector<uint32_t> out = post(kWidth, kHeight, 0);
  EXPECT_EQ(out[0] & 0xFFFFFFu, 0x0000FFu) << "row 0: the red top half";
  EXPECT_EQ(out[size_t(kHeight - 1) * kWidth] & 0xFFFFFFu, 0xFF0000u);
}

// Columns alternating black and white: at exactly 3x, sharp bilinear samples
// each texel's centre (within 1/6 of a texel of the edge it would blend, and
// the output pixels' centres lie at 1/6, 1/2 and 5/6); bilinear blends at 1/6
// and 5/6.
TEST_F(GsGlPost, SharpBilinearAtThreeTimesSamplesTexelCentres) {
  std::vector<GsPrimitive> columns;
  for (int x = 0; x < kWidth; x += 2) columns.push_back(sprite(x, 0, x + 1, kHeight, 0xFFFFFFFFu));
  show(columns);
  const int w = 3 * kWidth, h = 3 * kHeight;
  const std::vector<uint32_t> sharp = post(w, h, kGsPostSharpBilinear);
  const std::vector<uint32_t> bilinear = post(w, h, kGsPostBilinear);
  int blended = 0;
  for (int y = 0; y < h; y += 7) {
    for (int x = 3; x < w - 3; ++x) {
      const uint32_t texel = (x / 3) % 2 == 0 ? 0xFFFFFFu : 0u;
      ASSERT_LE(distance(sharp[size_t(y) * w + x], texel), 1) << x << "," << y;
      if (x % 3 != 1 && distance(bilinear[size_t(y) * w + x], texel) > 40) ++blended;
    }
  }
  EXPECT_GT(blended, 0) << "bilinear should blend where sharp bilinear does not";
}

TEST_F(GsGlPost, FxaaLeavesAFlatFieldAloneAndSoftensAStairEdge) {
  show({sprite(0, 0, kWidth, kHeight, 0xFF3070B0u)});
  const std::vector<uint32_t> flat = post(kWidth, kHeight, kGsPostNearest, true);
  // Its taps read past the displayed area's right and bottom edges (the
  // target is larger); inside, the field is untouched.
  for (int y = 0; y < kHeight - 2; ++y) {
    for (int x = 0; x < kWidth - 2; ++x) ASSERT_EQ(flat[size_t(y) * kWidth + x] & 0xFFFFFFu, 0x3070B0u) << x << "," << y;
  }

  // White left of a stair that steps right one pixel every two rows.
  std::vector<GsPrimitive> stair{sprite(0, 0, kWidth, kHeight, 0xFF000000u)};
  for (int y = 0; y < kHeight; ++y) stair.push_back(sprite(0, y, 16 + y / 2, y + 1, 0xFFFFFFFFu));
  show(stair);
  const std::vector<uint32_t> plain = post(kWidth, kHeight, kGsPostNearest);
  const std::vector<uint32_t> smoothed = post(kWidth, kHeight, kGsPostNearest, true);
  int changed = 0, farChanged = 0;
  for (int y = 2; y < kHeight - 2; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const size_t i = size_t(y) * kWidth + x;
      const int edge = 16 + y / 2;
      const bool near = std::abs(x - edge) <= 2;
      if (distance(plain[i], smoothed[i]) > 8) (near ? changed : farChanged)++;
    }
  }
  EXPECT_GT(changed, 10) << "the stair kept its hard steps";
  EXPECT_EQ(farChanged, 0) << "pixels away from the edge changed";
}

// The sharpening of one channel by the formula, taps clamped to the picture.
std::array<float, 3> casReference(const std::vector<uint32_t>& in, int x, int y, float sharp) {
  const auto at = [&](int px, int py, int c) {
    px = std::clamp(px, 0, kWidth - 1);
    py = std::clamp(py, 0, kHeight - 1);
    return float(channel(in[size_t(py) * kWidth + px], c)) / 255.0f;
  };
  std::array<float, 3> out{};
  for (int c = 0; c < 3; ++c) {
    const float n = at(x, y - 1, c), w = at(x - 1, y, c), m = at(x, y, c), e = at(x + 1, y, c), s = at(x, y + 1, c);
    const float mn = std::min({n, w, m, e, s}), mx = std::max({n, w, m, e, s});
    const float amp = std::sqrt(std::clamp(std::min(mn, 2.0f - mx) / std::max(mx, 0.00001f), 0.0f, 1.0f));
    const float wt = -amp * (1.0f / 8.0f + (1.0f / 5.0f - 1.0f / 8.0f) * sharp);
    out[c] = std::clamp(((n + w + e + s) * wt + m) / (1.0f + 4.0f * wt), 0.0f, 1.0f);
  }
  return out;
}

TEST_F(GsGlPost, SharpeningFollowsItsFormulaAtEachStrength) {
  // A mid-grey field with a brighter square and a darker bar.
  show({sprite(0, 0, kWidth, kHeight, 0xFF808080u), sprite(20, 8, 28, 16, 0xFFC0B0A0u),
        sprite(40, 4, 44, 28, 0xFF403020u), sprite(300, 200, 301, 201, 0xFFFFFFFFu)});
  const std::vector<uint32_t> plain = post(kWidth, kHeight, kGsPostNearest);
  for (float sharp : {0.3f, 1.0f}) {
    SCOPED_TRACE(sharp);
    const std::vector<uint32_t> out = post(kWidth, kHeight, kGsPostNearest, false, sharp);
    int differs = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const std::array<float, 3> want = casReference(plain, x, y, sharp);
        const uint32_t got = out[size_t(y) * kWidth + x];
        for (int c = 0; c < 3; ++c) {
          ASSERT_NEAR(channel(got, c), want[c] * 255.0f, 1.5) << x << "," << y << " channel " << c;
        }
        differs += distance(got, plain[size_t(y) * kWidth + x]) > 2;
      }
    }
    EXPECT_GT(differs, 0) << "sharpening changed nothing";
  }
}

TEST_F(GsGlPost, TheReadBackIsOneCallLateAndRefusesAnotherSize) {
  show({sprite(0, 0, kWidth, kHeight / 2, 0xFF0000FFu), sprite(0, kHeight / 2, kWidth, kHeight, 0xFFFF0000u)});
  uint32_t texture = 0;
  ASSERT_TRUE(postProcessDisplayedFrame(kWidth, kHeight, 0, false, 0.0f, texture));
  GsGlReadback readback;
  std::vector<uint32_t> thumb(4 * 2, 0xDEADBEEFu);
  uint8_t* bytes = reinterpret_cast<uint8_t*>(thumb.data());
  EXPECT_FALSE(readback.read(0, kWidth, kHeight, bytes, 4, 2));
  EXPECT_FALSE(readback.read(texture, kWidth, kHeight, bytes, 4, 2)) << "nothing to deliver yet";
  EXPECT_EQ(thumb[0], 0xDEADBEEFu);

  // A second picture, all green; the call delivers the first.
  show({sprite(0, 0, kWidth, kHeight, 0xFF00FF00u)});
  ASSERT_TRUE(postProcessDisplayedFrame(kWidth, kHeight, 0, false, 0.0f, texture));
  ASSERT_TRUE(readback.read(texture, kWidth, kHeight, bytes, 4, 2));
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(thumb[x] & 0xFFFFFFu, 0x0000FFu) << "row 0: the top, red";
    EXPECT_EQ(thumb[4 + x] & 0xFFFFFFu, 0xFF0000u);
  }
  // Another destination size: refused, nothing written.
  std::vector<uint32_t> larger(8 * 4, 0x12345678u);
  EXPECT_FALSE(readback.read(texture, kWidth, kHeight, reinterpret_cast<uint8_t*>(larger.data()), 8, 4));
  for (uint32_t p : larger) ASSERT_EQ(p, 0x12345678u);
  EXPECT_FALSE(readback.read(texture, kWidth, kHeight, bytes, 2, 4));
  // The same size again delivers the green picture.
  ASSERT_TRUE(readback.read(texture, kWidth, kHeight, bytes, 4, 2));
  EXPECT_EQ(thumb[0] & 0xFFFFFFu, 0x00FF00u);
}

}  // namespace
