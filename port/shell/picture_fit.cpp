/*
 * Fits the picture into an area by shrinking one side to the wanted ratio, and maps the sharpen
 * setting to a strength.
 */
#include "picture_fit.h"

#include <algorithm>
#include <cmath>

PictureFit fitPicture(int32_t areaWidth, int32_t areaHeight, int32_t aspect, bool widescreen) {
  float w = float(areaWidth), h = float(areaHeight);
  // Widescreen wins over the square-pixel choice; "stretch" fills the area.
  if (aspect != 1) {
    const float ratio = widescreen ? 1.7777778f : (aspect == 0 ? 1.3333334f : 1.4285715f);
    // The side that is too long shrinks: 1920 x 1080 at 4:3 becomes 1440 x 1080, placed at x =
    // 240.
    if (w / h > ratio) w = h * ratio;
    else h = w / ratio;
  }
  PictureFit fit;
  fit.width = std::max<int32_t>(1, int32_t(w + 0.5f));
  fit.height = std::max<int32_t>(1, int32_t(h + 0.5f));
  // Rounded down so that an odd leftover still gives a whole-pixel position.
  fit.x = std::floor(float(areaWidth - fit.width) * 0.5f);
  fit.y = std::floor(float(areaHeight - fit.height) * 0.5f);
  return fit;
}

float sharpenAmount(int32_t sharpen) {
  static constexpr float kAmounts[] = {0.0f, 0.3f, 0.6f, 1.0f};
  return kAmounts[std::clamp(sharpen, 0, 3)];
}
