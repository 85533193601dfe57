/*
 * Computes picture sizes, window corners and the strip height from plain numbers, without touching
 * a window.
 */
#include "window_sizing.h"

#include <algorithm>
#include <cmath>

PictureSize pictureSizeForWindowScale(int n, bool widescreen) {
  if (n < 1) return {};
  const int height = n * 480;
  // Adding 8 before dividing by 9 rounds up: n = 1 gives 7688 / 9 = 854, not 853.
  return {widescreen ? (n * 7680 + 8) / 9 : n * 640, height};
}

void centredWindowOrigin(const kiln::platform::RectI& work, int outerWidth, int outerHeight, int& x, int& y) {
  x = work.x + std::max(0, (work.width - outerWidth) / 2);
  y = work.y + std::max(0, (work.height - outerHeight) / 2);
}

int menuStripHeight(float fontSize, float framePaddingY) {
  return static_cast<int>(std::ceil(fontSize + 2.0f * framePaddingY));
}
