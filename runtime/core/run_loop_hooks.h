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
// (window width, window height, out area x, y, width, height): the part of
// the window the picture goes in (below the host shell's menu strip). The
// present hook gets the area's size and answers a rectangle inside it.
using PictureAreaHook = void (*)(int32_t windowWidth, int32_t windowHeight, int32_t (&area)[4]);

struct RunLoopHooks {
  PresentHook presentHook = nullptr;          // the presentation: scaled, filtered picture
  OverlayHook overlayHook = nullptr;          // FPS counter and notices, over the picture
  PacingHook pacingHook = nullptr;            // waits for the pacing deadline before the frame ends
  PictureAreaHook pictureAreaHook = nullptr;  // null: the whole window
};

// The process's hooks.
RunLoopHooks& runLoopHooks();

namespace kiln::platform {
class Window;
struct TextureRef;
}  // namespace kiln::platform

// One pass's picture, as the run loop draws it after clearing: the present
// hook's texture in the picture area, or the staging texture (a picture of
// width x height at its top left) letterboxed there, then the overlay.
void drawRunLoopPicture(kiln::platform::Window& window, const RunLoopHooks& hooks, kiln::platform::TextureRef staging,
                        uint32_t width, uint32_t height);
