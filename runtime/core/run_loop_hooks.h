// The run loop's process-wide hooks. The host shell installs them from static
// initialisers before main; a hook left null is skipped (the loop then
// letterboxes the picture itself, draws no overlay and keeps time by the
// window's 60 frames per second target alone). All three run on the main
// thread, once per pass of the loop.
#pragma once

#include <cstdint>

// (screen width, screen height, out texture id, out texture width, out
// texture height, out destination rectangle x, y, width, height) -> true when
// it produced a texture (one mip level, RGBA8) for the loop to draw there.
using PresentHook = bool (*)(int32_t screenWidth, int32_t screenHeight, uint32_t& textureId, int32_t& textureWidth,
                             int32_t& textureHeight, float (&destination)[4]);
using OverlayHook = void (*)();
using PacingHook = void (*)();

struct RunLoopHooks {
  PresentHook presentHook = nullptr;  // the presentation: scaled, filtered picture
  OverlayHook overlayHook = nullptr;  // FPS counter and notices, over the picture
  PacingHook pacingHook = nullptr;    // waits for the pacing deadline before the frame ends
};

// The process's hooks.
RunLoopHooks& runLoopHooks();
