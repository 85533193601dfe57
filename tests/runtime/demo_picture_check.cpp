/*
 * Predicts the colour of each screen pixel from the demo's vertex and sprite data and compares a
 * screenshot against it. A pixel is classified by its centre's signed distance from the shapes.
 * Pixels well inside the strip or the sprite get a computed colour, pixels well outside take the
 * screenshot's own background, and the movie's rectangle and the bands along edges are skipped.
 * The classification keeps no state, so pixels can be asked for in any order.
 */
#include "demo_picture_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "demo_picture.h"

namespace demo_check {

namespace {

constexpr double kMargin = 2.0;

struct Point {
  double x, y;
};

// The smallest distance of p from the triangle's edges, positive inside.
double insideDistance(const DemoVertex& a, const DemoVertex& b, const DemoVertex& c, Point p) {
  // Signed distance of p from the line through from and to, in pixels. The third vertex tells
  // which side is inside, so either winding works: with (0,0), (10,0) and (0,10), the point (3,4)
  // gives 10 * 4 / 10 = 4.
  const auto edge = [&](const DemoVertex& from, const DemoVertex& to, const DemoVertex& other) {
    const double ex = to.x - from.x, ey = to.y - from.y;
    const double length = std::hypot(ex, ey);
    const double side = ex * (other.y - from.y) - ey * (other.x - from.x);
    const double d = (ex * (p.y - from.y) - ey * (p.x - from.x)) / length;
    return side < 0 ? -d : d;
  };
  // Outside, this measures to the edges' lines, not to their ends, so near a sharp corner it can
  // understate the true distance but not overstate it.
  return std::min({edge(a, b, c), edge(b, c, a), edge(c, a, b)});
}

// A triangle's colour at the centre of pixel (px, py): the barycentric
// weights in float, each edge function one product plus one fused
// multiply-add, the third weight 1 - w0 - w1 by two fused multiply-adds;
// each channel w0 c0 + w1 c1 + w2 c2 truncated.
uint32_t gouraud(const DemoVertex& v0, const DemoVertex& v1, const DemoVertex& v2, int px, int py) {
  const float x0 = v0.x, y0 = v0.y, x1 = v1.x, y1 = v1.y, x2 = v2.x, y2 = v2.y;
  const float area = std::fma(x2 - x1, y0 - y2, (x0 - x2) * (y1 - y2));
  const float r = 1.0f / std::fabs(area);
  const float sign = area < 0 ? -1.0f : 1.0f;
  const float fx = float(px) + 0.5f, fy = float(py) + 0.5f;
  // Both edge functions are taken relative to v2, where they are zero, and reach |area| at their
  // own vertex. Regrouping the terms can change the rounding, and truncation can turn that into a
  // channel that is off by one.
  const float e0 = std::fma(sign * (x2 - x1), fy - y2, sign * (y1 - y2) * (fx - x2));
  const float e1 = std::fma(sign * (x0 - x2), fy - y2, sign * (y2 - y0) * (fx - x2));
  const float w0 = e0 * r, w1 = e1 * r;
  const float w2 = std::fma(-e1, r, std::fma(-e0, r, 1.0f));
  const auto mix = [&](unsigned char c0, unsigned char c1, unsigned char c2) {
    const float v = w0 * float(c0) + w1 * float(c1) + w2 * float(c2);
    return uint32_t(std::clamp(v, 0.0f, 255.0f));
  };
  return mix(v0.r, v1.r, v2.r) << 16 | mix(v0.g, v1.g, v2.g) << 8 | mix(v0.b, v1.b, v2.b);
}

// The sprite's texel at (x, y): texel coordinates run from corner 0's at the
// left and top edges, sampled at pixel centres, as 12.4 fixed point rounded
// to nearest; the nearest texel is the integer part. The texture is a decal.
uint32_t spriteTexel(int x, int y) {
  const DemoSpriteCorner& a = demoSprite[0];
  const DemoSpriteCorner& b = demoSprite[1];
  const int left = std::min(a.x, b.x), top = std::min(a.y, b.y);
  // At least 1, so a sprite without width or height does not divide by zero.
  const float width = float(std::max(std::abs(b.x - a.x), 1)), height = float(std::max(std::abs(b.y - a.y), 1));
  const float u = float(a.u) + float(b.u - a.u) * (float(x - left) + 0.5f) / width;
  const float v = float(a.v) + float(b.v - a.v) * (float(y - top) + 0.5f) / height;
  // Rounding to sixteenths comes before the cut to a whole texel and can move to the next one:
  // 1.97 becomes 32/16, texel 2.
  const auto fixed = [](float c) { return std::clamp(int32_t(16.0f * c + 0.5f), 0, 0xFFFF); };
  const uint32_t tx = uint32_t(int32_t(float(fixed(u)) * 0.0625f)) & (DEMO_TEXTURE_SIZE - 1);
  const uint32_t ty = uint32_t(int32_t(float(fixed(v)) * 0.0625f)) & (DEMO_TEXTURE_SIZE - 1);
  const uint32_t texel = demoTexel(tx, ty);
  // Swaps the first and third bytes and drops the top one, to match 0xRRGGBB: 0x80332211 becomes
  // 0x112233.
  return (texel & 0xFF) << 16 | (texel & 0xFF00) | ((texel >> 16) & 0xFF);
}

}  // namespace

ExpectedPixel expectedPixel(int x, int y) {
  if (x >= DEMO_MOVIE_X && x < DEMO_MOVIE_X + DEMO_MOVIE_WIDTH && y >= DEMO_MOVIE_Y &&
      y < DEMO_MOVIE_Y + DEMO_MOVIE_HEIGHT) {
    return {Region::kMovie, 0};
  }
  const Point centre{x + 0.5, y + 0.5};
  const DemoVertex* s = demoStrip;
  const double first = insideDistance(s[0], s[1], s[2], centre);
  const double second = insideDistance(s[1], s[2], s[3], centre);
  // A pixel within the margin of the shared edge s[1]-s[2] passes neither strip test.
  if (first >= kMargin) return {Region::kStrip, gouraud(s[0], s[1], s[2], x, y)};
  if (second >= kMargin) return {Region::kStrip, gouraud(s[1], s[2], s[3], x, y)};

  const DemoSpriteCorner& a = demoSprite[0];
  const DemoSpriteCorner& b = demoSprite[1];
  const double spriteInside = std::min({centre.x - std::min(a.x, b.x), std::max(a.x, b.x) - centre.x,
                                        centre.y - std::min(a.y, b.y), std::max(a.y, b.y) - centre.y});
  if (spriteInside >= kMargin) return {Region::kSprite, spriteTexel(x, y)};
  if (first <= -kMargin && second <= -kMargin && spriteInside <= -kMargin) return {Region::kBackground, 0};
  return {Region::kEdge, 0};
}

PictureCheck checkDemoPicture(const kiln::platform::Image& shot) {
  PictureCheck result;
  // Returning here keeps the fixed loops below from reading outside a smaller or empty image.
  if (shot.width != 640 || shot.height != 448) {
    result.mismatches = 1;
    result.firstMismatches = "the screenshot is " + std::to_string(shot.width) + " x " + std::to_string(shot.height);
    return result;
  }
  const auto rgbAt = [&](int x, int y) {
    const kiln::platform::Rgba8 p = shot.at(x, y);
    return uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b;
  };
  // Taken from the shot because the guest changes its background while running.
  const uint32_t background = rgbAt(320, 224);
  for (int y = 0; y < 448; ++y)
    for (int x = 0; x < 640; ++x) {
      const ExpectedPixel want = expectedPixel(x, y);
      if (want.region == Region::kEdge) continue;
      if (want.region == Region::kMovie) {
        ++result.moviePixels;
        continue;
      }
      const uint32_t expected = want.region == Region::kBackground ? background : want.rgb;
      (want.region == Region::kStrip ? result.stripPixels
                                     : want.region == Region::kSprite ? result.spritePixels : result.backgroundPixels)++;
      const uint32_t got = rgbAt(x, y);
      if (got == expected) continue;
      // The count goes on past ten; only the text stops.
      if (++result.mismatches <= 10) {
        char line[96];
        std::snprintf(line, sizeof line, "(%d,%d): %06x, expected %06x\n", x, y, got, expected);
        result.firstMismatches += line;
      }
    }
  return result;
}

}  // namespace demo_check
