/*
 * Turns the backend's displayed render target into a texture of the requested size. The free
 * functions load the active backend, which looks up the displayed target and hands it to the post
 * processor's run. That builds the program on first use, draws the optional FXAA and sharpening
 * passes into scratch targets at internal resolution, and ends with a scaling pass into the output
 * texture. Each pass reads what the one before it drew.
 */
#include "gs_gl_post_process.h"

#include <algorithm>
#include <vector>

#include "gs_gl_backend.h"
#include "gs_gl_draw_program.h"
#include "gs_gl_saved_state.h"

using kiln::platform::GlApi;

// A failed build sets postFailed_, which run checks before it would compile again; release leaves
// the flag alone.
bool GsGlPostProcessor::buildProgram(const GlApi& gl) {
  const char* fragment = fragmentSource_.empty() ? kGsPostFragmentSource : fragmentSource_.c_str();
  program_ = linkGlProgram(gl, kGsPostVertexSource, fragment, "post shader compile failed",
                           "post program link failed");
  if (program_ == 0) {
    postFailed_ = true;
    return false;
  }
  const auto at = [&](const char* name) { return gl.GetUniformLocation(program_, name); };
  uniforms_ = {at("u_src"), at("u_srcSize"), at("u_region"), at("u_outSize"), at("u_mode"), at("u_sharp")};
  return true;
}

// Names go back to 0 as they are deleted, so a second call deletes nothing and a later run can
// build everything again.
void GsGlPostProcessor::release(const GlApi& gl) {
  for (GLuint* texture : {&outputTexture_, &scratch_[0].texture, &scratch_[1].texture}) {
    if (*texture != 0) gl.DeleteTextures(1, texture);
    *texture = 0;
  }
  for (GLuint* framebuffer : {&outputFramebuffer_, &scratch_[0].framebuffer, &scratch_[1].framebuffer}) {
    if (*framebuffer != 0) gl.DeleteFramebuffers(1, framebuffer);
    *framebuffer = 0;
  }
  if (program_ != 0) gl.DeleteProgram(program_);
  program_ = 0;
  // Drops the recorded sizes too: ensureScratch takes them as the least size of its next
  // allocation.
  scratch_[0] = scratch_[1] = GsGlRenderer::Scratch{};
  outputWidth_ = outputHeight_ = 0;
}

// Does nothing while the size stays the same. On a change only the texture is replaced; the
// framebuffer is kept and gets the new one attached.
void GsGlPostProcessor::ensureOutput(const GlApi& gl, int32_t width, int32_t height) {
  if (outputTexture_ != 0 && outputWidth_ == width && outputHeight_ == height) return;
  if (outputTexture_ != 0) gl.DeleteTextures(1, &outputTexture_);
  gl.GenTextures(1, &outputTexture_);
  gl.BindTexture(GL_TEXTURE_2D, outputTexture_);
  gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  if (outputFramebuffer_ == 0) gl.GenFramebuffers(1, &outputFramebuffer_);
  gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, outputFramebuffer_);
  gl.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, outputTexture_, 0);
  outputWidth_ = width;
  outputHeight_ = height;
}

void GsGlPostProcessor::runPass(const GlApi& gl, GLuint source, uint32_t sourceWidth, uint32_t sourceHeight,
                                uint32_t regionWidth, uint32_t regionHeight, GLuint framebuffer, int32_t width,
                                int32_t height, int32_t mode, float sharpen) {
  gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
  gl.Viewport(0, 0, width, height);
  gl.BindTexture(GL_TEXTURE_2D, source);
  // Every mode but nearest samples with linear filtering, FXAA and sharpening included.
  const GLint filter = mode == kGsPostNearest ? GL_NEAREST : GL_LINEAR;
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  gl.Uniform2f(uniforms_.srcSize, float(sourceWidth), float(sourceHeight));
  gl.Uniform2f(uniforms_.region, float(regionWidth), float(regionHeight));
  gl.Uniform2f(uniforms_.outSize, float(width), float(height));
  gl.Uniform1i(uniforms_.mode, mode);
  gl.Uniform1f(uniforms_.sharp, sharpen);
  gl.DrawArrays(GL_TRIANGLES, 0, 3);
  // The filter belongs to the texture object, not to the binding, and the source may be the render
  // target itself, so it must not stay linear.
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  lastPasses_.push_back(GsGlPostPass{mode, framebuffer, width, height});
}

bool GsGlPostProcessor::run(GsGlRenderer& renderer, const GsGlDisplayedTarget& target, int32_t width, int32_t height,
                            int32_t filter, bool fxaa, float sharpen, uint32_t& texture) {
  const GlApi& gl = renderer.gl();
  if (program_ == 0 && (postFailed_ || !buildProgram(gl))) return false;
  lastPasses_.clear();
  // The picture may fill only part of its texture, so region and texture size travel separately:
  // 640 x 448 at scale 2 is a region of 1280 x 896.
  const uint32_t regionWidth = target.width * uint32_t(target.scale);
  const uint32_t regionHeight = target.height * uint32_t(target.scale);
  GLuint source = target.texture;
  uint32_t sourceWidth = target.textureSize, sourceHeight = target.textureSize;
  {
    SavedGlState saved(gl);
    gl.Disable(GL_BLEND);
    gl.Disable(GL_DEPTH_TEST);
    gl.Disable(GL_CULL_FACE);
    gl.Disable(GL_SCISSOR_TEST);
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.UseProgram(program_);
    gl.Uniform1i(uniforms_.src, 0);
    gl.BindVertexArray(renderer.drawVertexArray());

    // Draws the current source into scratch i and makes that scratch the next source. Its recorded
    // size may exceed the region, since ensureScratch only grows it.
    const auto intoScratch = [&](int i, int32_t mode) {
      GsGlRenderer::Scratch& scratch = scratch_[i];
      renderer.ensureScratch(scratch, regionWidth, regionHeight);
      runPass(gl, source, sourceWidth, sourceHeight, regionWidth, regionHeight, scratch.framebuffer,
              int32_t(regionWidth), int32_t(regionHeight), mode, sharpen);
      source = scratch.texture;
      sourceWidth = scratch.width;
      sourceHeight = scratch.height;
    };
    if (fxaa) intoScratch(0, kGsPostFxaa);
    // A pass cannot read the texture it draws into, so after FXAA, which filled scratch 0,
    // sharpening takes scratch 1.
    if (sharpen > 0.0f) intoScratch(fxaa ? 1 : 0, kGsPostSharpen);
    ensureOutput(gl, width, height);
    // The clamp keeps the last pass a scaling one: a filter of 3 becomes 2 instead of selecting
    // FXAA.
    runPass(gl, source, sourceWidth, sourceHeight, regionWidth, regionHeight, outputFramebuffer_, width, height,
            std::clamp(filter, int32_t(kGsPostNearest), int32_t(kGsPostSharpBilinear)), sharpen);
  }
  // The passes bound framebuffers the renderer does not know of; with its cached name kept, it
  // could skip a bind it needs.
  renderer.forgetBoundFramebuffer();
  texture = outputTexture_;
  return true;
}

bool GsGlBackend::postProcess(int32_t width, int32_t height, int32_t filter, bool fxaa, float sharpen,
                              uint32_t& texture) {
  if (width < 1 || height < 1) return false;
  GsGlDisplayedTarget target;
  if (!displayedTarget(target)) return false;
  return post_.run(renderer_, target, width, height, filter, fxaa, sharpen, texture);
}

bool postProcessDisplayedFrame(int32_t width, int32_t height, int32_t filter, bool fxaa, float sharpen,
                               uint32_t& texture) {
  // Loaded once, so that the null test and the call see the same pointer.
  GsGlBackend* backend = activeGsGlBackend.load();
  return backend != nullptr && backend->postProcess(width, height, filter, fxaa, sharpen, texture);
}

int32_t displayedFbp() {
  const GsGlBackend* backend = activeGsGlBackend.load();
  // 0 is a valid FBP, so having no backend needs a negative value.
  return backend != nullptr ? backend->displayedFbp() : -1;
}
