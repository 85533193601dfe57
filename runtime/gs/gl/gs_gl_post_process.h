#pragma once
// The post-processing chain of the OpenGL backend: the displayed render
// target, optionally through FXAA and contrast adaptive sharpening at the
// internal resolution, then scaled into an output texture of the window's
// letterboxed size with nearest, bilinear or sharp bilinear filtering. Row 0
// of the output (GL's first row) is the picture's top row.
//
// Window thread only, with the backend's context current; the backend's lock
// is held only while the displayed target is looked up.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "gs_gl_renderer.h"
#include "platform/gl_api.h"

struct GsGlDisplayedTarget;

// The post program's sources (runtime/gs/shaders).
extern const char* const kGsPostVertexSource;
extern const char* const kGsPostFragmentSource;

enum GsGlPostMode : int32_t {
  kGsPostNearest = 0,
  kGsPostBilinear = 1,
  kGsPostSharpBilinear = 2,
  kGsPostFxaa = 3,
  kGsPostSharpen = 4,
};

// One pass as it ran: its mode, where it drew (a scratch target's or the
// output's framebuffer) and at what size.
struct GsGlPostPass {
  int32_t mode = 0;
  GLuint framebuffer = 0;
  int32_t width = 0, height = 0;
  bool operator==(const GsGlPostPass&) const = default;
};

class GsGlPostProcessor {
 public:
  // fragmentSource: replaces the built-in fragment stage when not empty.
  explicit GsGlPostProcessor(std::string fragmentSource = {}) : fragmentSource_(std::move(fragmentSource)) {}

  // Runs the chain on `target` (renderer's GL set-up ready). False when the
  // post program failed to build, now or before (final).
  bool run(GsGlRenderer& renderer, const GsGlDisplayedTarget& target, int32_t width, int32_t height, int32_t filter,
           bool fxaa, float sharpen, uint32_t& texture);

  // Deletes the program, the scratch targets and the output (context current).
  void release(const kiln::platform::GlApi& gl);

  bool failed() const { return postFailed_; }
  // The passes of the last run, in order (tests and tools).
  const std::vector<GsGlPostPass>& lastPasses() const { return lastPasses_; }
  GLuint scratchFramebuffer(int i) const { return scratch_[i].framebuffer; }
  GLuint outputFramebuffer() const { return outputFramebuffer_; }

 private:
  struct Uniforms {
    GLint src = -1, srcSize = -1, region = -1, outSize = -1, mode = -1, sharp = -1;
  };
  bool buildProgram(const kiln::platform::GlApi& gl);
  void ensureOutput(const kiln::platform::GlApi& gl, int32_t width, int32_t height);
  void runPass(const kiln::platform::GlApi& gl, GLuint source, uint32_t sourceWidth, uint32_t sourceHeight,
               uint32_t regionWidth, uint32_t regionHeight, GLuint framebuffer, int32_t width, int32_t height,
               int32_t mode, float sharpen);

  const std::string fragmentSource_;
  GLuint program_ = 0;
  GLuint outputTexture_ = 0, outputFramebuffer_ = 0;
  GsGlRenderer::Scratch scratch_[2];
  int32_t outputWidth_ = 0, outputHeight_ = 0;
  Uniforms uniforms_;
  bool postFailed_ = false;
  std::vector<GsGlPostPass> lastPasses_;
};

// The installed OpenGL backend's displayed frame through its chain
// (window thread): false when no backend is installed or the chain declines
// (a size below 1, no GL set-up, no displayed target, a failed program).
bool postProcessDisplayedFrame(int32_t width, int32_t height, int32_t filter, bool fxaa, float sharpen,
                               uint32_t& texture);

// The installed backend's displayed FBP, -1 when none is installed (any
// thread, without the lock).
int32_t displayedFbp();
