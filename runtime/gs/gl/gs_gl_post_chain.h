#pragma once
// The presentation's post chain over the OpenGL backend: the shell's
// PostChain answered by the backend's post passes, read-back and displayed
// FBP. The program entry installs it with the backend.

#include "post_chain.h"

class GsGlPostChain final : public PostChain {
 public:
  bool postProcessDisplayedFrame(int32_t width, int32_t height, int32_t filter, bool fxaa, float sharpen,
                                 uint32_t& texture) override;
  bool readbackTexture(uint32_t texture, int32_t sourceWidth, int32_t sourceHeight, uint8_t* destination,
                       int32_t destinationWidth, int32_t destinationHeight) override;
  int64_t displayedFbp() override;

  // The process's chain.
  static GsGlPostChain& process();
};
