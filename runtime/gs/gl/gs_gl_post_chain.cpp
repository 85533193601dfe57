/*
 * Forwards the shell's three post-chain calls to the backend's free functions; the chain object
 * itself holds no state.
 */
#include "gs_gl_post_chain.h"

#include "gs_gl_post_process.h"
#include "gs_gl_readback.h"

bool GsGlPostChain::postProcessDisplayedFrame(int32_t width, int32_t height, int32_t filter, bool fxaa, float sharpen,
                                              uint32_t& texture) {
  // The leading :: picks the free function; without it the member would call itself without end.
  return ::postProcessDisplayedFrame(width, height, filter, fxaa, sharpen, texture);
}

bool GsGlPostChain::readbackTexture(uint32_t texture, int32_t sourceWidth, int32_t sourceHeight, uint8_t* destination,
                                    int32_t destinationWidth, int32_t destinationHeight) {
  return ::readbackTexture(texture, sourceWidth, sourceHeight, destination, destinationWidth, destinationHeight);
}

int64_t GsGlPostChain::displayedFbp() { return ::displayedFbp(); }

GsGlPostChain& GsGlPostChain::process() {
  // Constructed at the first call and shared by all callers.
  static GsGlPostChain chain;
  return chain;
}
