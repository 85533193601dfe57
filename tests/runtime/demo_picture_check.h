// What the demo's picture must look like on screen, computed from the demo's
// own drawing data (demo/demo_picture.h) by the software rasterizer's rules:
// the Gouraud colour of each strip triangle from its barycentric weights at
// the pixel centre, the sprite's texel from its texture coordinate mapping.
// Only pixels at least two pixels inside a shape (or outside every shape)
// are judged, so the edge rules do not come into it. The movie's corner is
// not judged here: its pictures come from the movie.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/image.h"

namespace demo_check {

enum class Region { kEdge, kBackground, kStrip, kSprite, kMovie };

struct ExpectedPixel {
  Region region = Region::kEdge;
  uint32_t rgb = 0;  // 0xRRGGBB for the strip and the sprite
};

// The expectation at pixel (x, y) of a 640 x 448 screen.
ExpectedPixel expectedPixel(int x, int y);

struct PictureCheck {
  uint32_t stripPixels = 0, spritePixels = 0, backgroundPixels = 0, moviePixels = 0;
  uint32_t mismatches = 0;
  std::string firstMismatches;  // up to ten, one per line
};

// Compares every judged pixel of a 640 x 448 screenshot; background pixels
// must all show the colour at the screen's centre.
PictureCheck checkDemoPicture(const kiln::platform::Image& shot);

}  // namespace demo_check
