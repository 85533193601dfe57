// Where the program's picture is in a screenshot of its window: the window
// menu's strip runs along the top (except in full screen) and the picture is
// placed in the area below it. Screenshot tests take their pixels through
// these helpers, in the picture's own coordinates, never at fixed window
// positions.
//
//   const Image shot = readPng("shot-t005.png");
//   Rgba8 centre = kiln_test::picturePixel(shot, 320, 224);   // of a 640 x 448 picture
#pragma once

#include "platform/geometry.h"
#include "platform/image.h"

namespace kiln_test {

// How the picture is placed in the area: the run loop's own letterboxed copy
// of the display image (the source's shape), or the presentation's fit, whose
// shape comes from the aspect and widescreen settings.
struct PicturePlacement {
  bool presented = false;  // false: letterboxed by the run loop
  int aspect = 0;
  bool widescreen = true;
};

// The strip's height at a DPI scale (1 under Xvfb).
int menuStripPixels(float dpiScale = 1.0f);

// The area below the strip of a window of that size; the whole window in full screen.
kiln::platform::RectF pictureArea(int windowWidth, int windowHeight, bool fullscreen = false);
// The rectangle the picture covers in the window.
kiln::platform::RectF pictureRect(int windowWidth, int windowHeight, float sourceWidth, float sourceHeight,
                                  const PicturePlacement& placement = {}, bool fullscreen = false);
// The window pixel that shows point (x, y) of a sourceWidth x sourceHeight picture.
void pictureToWindow(int windowWidth, int windowHeight, float sourceWidth, float sourceHeight, float x, float y,
                     int& windowX, int& windowY, const PicturePlacement& placement = {}, bool fullscreen = false);
// The colour a screenshot shows at point (x, y) of the picture (640 x 448 unless said).
kiln::platform::Rgba8 picturePixel(const kiln::platform::Image& shot, float x, float y, float sourceWidth = 640,
                                   float sourceHeight = 448, const PicturePlacement& placement = {},
                                   bool fullscreen = false);

// The picture itself, back at its own size: each of its pixels read from the
// window pixel that shows the pixel's centre. A picture drawn with nearest
// filtering (the run loop's letterbox) comes back exactly.
kiln::platform::Image pictureImage(const kiln::platform::Image& shot, int sourceWidth = 640, int sourceHeight = 448,
                                   const PicturePlacement& placement = {}, bool fullscreen = false);

}  // namespace kiln_test
