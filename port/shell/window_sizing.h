// The window's size arithmetic: window size n is a picture of n x 480 lines,
// 4:3 or 16:9 wide; a window is centred in its monitor's work area; the menu
// strip above the picture is one line of the menu font high.
#pragma once

#include "platform/geometry.h"

struct PictureSize {
  int width = 0, height = 0;
  friend bool operator==(const PictureSize&, const PictureSize&) = default;
};

// n x 480 lines; 16:9 gives the width rounded up, ((n x 7680 + 8) / 9). n < 1
// gives an empty size (the window is left alone).
PictureSize pictureSizeForWindowScale(int n, bool widescreen);

// The top left corner of a window of that outer size centred in the work
// area, clamped to the work area's top left corner when it does not fit.
void centredWindowOrigin(const kiln::platform::RectI& workArea, int outerWidth, int outerHeight, int& x, int& y);

// The strip's height for a font of that size and the frame padding around it
// (ImGui's main menu bar), in whole pixels.
int menuStripHeight(float fontSize, float framePaddingY);
