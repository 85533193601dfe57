// Where the presented picture goes in the picture area: the aspect setting's
// shape (16:9 with widescreen, else 4:3, the window's own, or 640:448 square
// pixels), centred, at least 1 x 1.
#pragma once

#include <cstdint>

struct PictureFit {
  int32_t width = 1, height = 1;  // the post chain renders exactly this size
  float x = 0, y = 0;             // top left, relative to the picture area
  friend bool operator==(const PictureFit&, const PictureFit&) = default;
};

PictureFit fitPicture(int32_t areaWidth, int32_t areaHeight, int32_t aspect, bool widescreen);

// The sharpening amount of a sharpen setting (clamped to 0..3 first).
float sharpenAmount(int32_t sharpen);
