/*
 * Gives the presentation code one lasting PostChain whose calls are forwarded to whichever chain
 * is installed at that moment. The link between the two sides is an atomic pointer, written by
 * installPostChain() and read afresh on every call. While it is null, an AbsentPostChain answers
 * instead.
 */
#include "post_chain.h"

#include <atomic>
#include <cstdio>

namespace {

// The release store and acquire load pair up, so a thread that sees the pointer also sees the
// chain's finished construction. The pointer does not own the chain.
std::atomic<PostChain*> installedChain{nullptr};

}  // namespace

bool AbsentPostChain::postProcessDisplayedFrame(int32_t, int32_t, int32_t, bool, float, uint32_t&) {
  // The flag limits the message to one line although this is asked for repeatedly; texture is left
  // untouched.
  if (!said_) {
    said_ = true;
    std::fprintf(stderr,
                 "[present] no GS post-processing chain in this run (the OpenGL GS backend is not drawing): the picture is the "
                 "display image, letterboxed by the run loop, without the upscale filter, FXAA or sharpening\n");
  }
  return false;
}

bool AbsentPostChain::readbackTexture(uint32_t, int32_t, int32_t, uint8_t*, int32_t, int32_t) { return false; }

namespace {

// What postChain() hands out: each call goes to the chain installed at that
// moment, so a presentation made before the backend was installed still
// reaches it.
class CurrentPostChain final : public PostChain {
 public:
  bool postProcessDisplayedFrame(int32_t width, int32_t height, int32_t filter, bool fxaa, float sharpen,
                                 uint32_t& texture) override {
    return current().postProcessDisplayedFrame(width, height, filter, fxaa, sharpen, texture);
  }
  bool readbackTexture(uint32_t texture, int32_t sourceWidth, int32_t sourceHeight, uint8_t* destination,
                       int32_t destinationWidth, int32_t destinationHeight) override {
    return current().readbackTexture(texture, sourceWidth, sourceHeight, destination, destinationWidth,
                                     destinationHeight);
  }
  int64_t displayedFbp() override { return current().displayedFbp(); }

 private:
  PostChain& current() {
    PostChain* chain = installedChain.load(std::memory_order_acquire);
    return chain != nullptr ? *chain : absent_;
  }
  // A single member rather than a temporary, so its flag survives and the message is not repeated
  // after a chain has been installed and removed.
  AbsentPostChain absent_;
};

}  // namespace

PostChain& postChain() {
  // Callers may keep this reference across installs, since the object stays the same and only its
  // target changes.
  static CurrentPostChain chain;
  return chain;
}

// The previous chain is neither deleted nor waited for, so its owner must keep it alive until
// calls already under way have returned.
void installPostChain(PostChain* chain) { installedChain.store(chain, std::memory_order_release); }
