// What the presentation needs of the OpenGL GS backend's post-processing: the
// displayed frame run through FXAA, sharpening and the upscale filter at an
// exact size, a small late read-back of a texture for the latency
// measurement, and the frame buffer shown at the backend's last present.
// The backend installs its chain; until then the process has a chain that
// has nothing to offer, and says so once where it is asked.
#pragma once

#include <cstdint>

class PostChain {
 public:
  virtual ~PostChain() = default;
  // An RGBA texture of exactly width x height with the displayed frame; false
  // when there is no backend, no displayed render target, or a size below 1.
  // Main thread, GL context current.
  virtual bool postProcessDisplayedFrame(int32_t width, int32_t height, int32_t filter, bool fxaa, float sharpen,
                                         uint32_t& texture) = 0;
  // Scales the texture into destination (RGBA, destination size) one call
  // late: answers false at its first call, for texture 0 or a size below 1.
  virtual bool readbackTexture(uint32_t texture, int32_t sourceWidth, int32_t sourceHeight, uint8_t* destination,
                               int32_t destinationWidth, int32_t destinationHeight) = 0;
  // The frame-buffer base pointer of the last present, -1 without a backend.
  virtual int64_t displayedFbp() = 0;
};

// The chain of a build without the OpenGL GS backend: everything answers no.
// Its first post-processing request prints one line saying that the picture
// is the run loop's own letterboxed copy of the display image.
class AbsentPostChain : public PostChain {
 public:
  bool postProcessDisplayedFrame(int32_t width, int32_t height, int32_t filter, bool fxaa, float sharpen,
                                 uint32_t& texture) override;
  bool readbackTexture(uint32_t texture, int32_t sourceWidth, int32_t sourceHeight, uint8_t* destination,
                       int32_t destinationWidth, int32_t destinationHeight) override;
  int64_t displayedFbp() override { return -1; }

 private:
  bool said_ = false;
};

// The process's chain: each call answered by the chain installed at the time,
// else by an AbsentPostChain.
PostChain& postChain();
// The OpenGL GS backend installs its chain here (null: back to none).
void installPostChain(PostChain* chain);
