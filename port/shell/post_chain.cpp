#include "post_chain.h"

#include <atomic>
#include <cstdio>

namespace {

std::atomic<PostChain*> installedChain{nullptr};

}  // namespace

bool AbsentPostChain::postProcessDisplayedFrame(int32_t, int32_t, int32_t, bool, float, uint32_t&) {
  if (!said_) {
    said_ = true;
    std::fprintf(stderr,
                 "[present] no GS post-processing chain in this build (no OpenGL GS backend): the picture is the "
                 "display image, letterboxed by the run loop, without the upscale filter, FXAA or sharpening\n");
  }
  return false;
}

bool AbsentPostChain::readbackTexture(uint32_t, int32_t, int32_t, uint8_t*, int32_t, int32_t) { return false; }

PostChain& postChain() {
  static AbsentPostChain absent;
  PostChain* chain = installedChain.load(std::memory_order_acquire);
  return chain != nullptr ? *chain : absent;
}

void installPostChain(PostChain* chain) { installedChain.store(chain, std::memory_order_release); }
