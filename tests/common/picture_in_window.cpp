/*
 * Works out where a pixel of the source picture lands in the window, so that a test can look it up
 * in a screenshot. The area below the menu strip is found first, the picture's rectangle is fitted
 * into it, and source coordinates are scaled into that rectangle. Rebuilding a whole picture
 * repeats this for each pixel.
 */
#include "picture_in_window.h"

#include <imgui.h>

#include <cmath>

#include "picture_fit.h"
#include "platform/imgui_backend.h"
#include "window_sizing.h"

namespace kp = kiln::platform;

namespace kiln_test {

int menuStripPixels(float dpiScale) {
  return menuStripHeight(std::ceil(kp::kImGuiDefaultFontPixels * dpiScale), ImGuiStyle().FramePadding.y);
}

kp::RectF pictureArea(int windowWidth, int windowHeight, bool fullscreen) {
  const float strip = fullscreen ? 0.0f : float(menuStripPixels());
  // A window shorter than the strip gets an area of height zero, not a negative one.
  return {0, strip, float(windowWidth), std::max(0.0f, float(windowHeight) - strip)};
}

kp::RectF pictureRect(int windowWidth, int windowHeight, float sourceWidth, float sourceHeight,
                      const PicturePlacement& placement, bool fullscreen) {
  const kp::RectF area = pictureArea(windowWidth, windowHeight, fullscreen);
  // A presented picture is fitted by its aspect and widescreen settings, and the source size plays
  // no part; otherwise the source size is letterboxed. Both fits are relative to the area, so its
  // origin is added to either.
  if (placement.presented) {
    const PictureFit fit = fitPicture(int32_t(area.width), int32_t(area.height), placement.aspect, placement.widescreen);
    return {area.x + fit.x, area.y + fit.y, float(fit.width), float(fit.height)};
  }
  kp::RectF r = kp::fitLetterboxed(sourceWidth, sourceHeight, area.width, area.height);
  r.x += area.x;
  r.y += area.y;
  return r;
}

void pictureToWindow(int windowWidth, int windowHeight, float sourceWidth, float sourceHeight, float x, float y,
                     int& windowX, int& windowY, const PicturePlacement& placement, bool fullscreen) {
  const kp::RectF r = pictureRect(windowWidth, windowHeight, sourceWidth, sourceHeight, placement, fullscreen);
  // The added half aims at the middle of the source pixel: with a source 640 wide drawn 1280 wide
  // from 0, pixel 3 gives 3.5 * 2 = 7.
  windowX = int(std::floor(r.x + (x + 0.5f) * r.width / sourceWidth));
  windowY = int(std::floor(r.y + (y + 0.5f) * r.height / sourceHeight));
}

kp::Rgba8 picturePixel(const kp::Image& shot, float x, float y, float sourceWidth, float sourceHeight,
                       const PicturePlacement& placement, bool fullscreen) {
  int wx = 0, wy = 0;
  pictureToWindow(shot.width, shot.height, sourceWidth, sourceHeight, x, y, wx, wy, placement, fullscreen);
  return shot.at(wx, wy);
}

kp::Image pictureImage(const kp::Image& shot, int sourceWidth, int sourceHeight, const PicturePlacement& placement,
                       bool fullscreen) {
  if (shot.empty()) return {};
  kp::Image out(sourceWidth, sourceHeight, kp::PixelFormat::Rgba8);
  for (int y = 0; y < sourceHeight; ++y) {
    for (int x = 0; x < sourceWidth; ++x) {
      const kp::Rgba8 c = picturePixel(shot, float(x), float(y), float(sourceWidth), float(sourceHeight), placement,
                                       fullscreen);
      uint8_t* p = out.row(y) + 4 * x;
      p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
    }
  }
  return out;
}

}  // namespace kiln_test
