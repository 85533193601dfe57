/*
 * The constructor reads the bindings, capability flags and viewport, and the destructor puts them
 * back, so an object on the stack brackets a stretch of GL work. The same context must be current
 * at both ends, because the saved names belong to it.
 */
#pragma once
// The GL state the backend's window-thread work changes (a batch, a post
// pass), saved before it and put back after it: the window's 2D renderer
// draws with the same context.

#include "platform/gl_api.h"

class SavedGlState {
 public:
  explicit SavedGlState(const kiln::platform::GlApi& gl) : gl_(gl) {
    gl.GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer_);
    gl.GetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer_);
    gl.GetIntegerv(GL_CURRENT_PROGRAM, &program_);
    gl.GetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray_);
    gl.GetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture_);
    gl.GetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer_);
    gl.GetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer_);
    gl.GetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer_);
    gl.GetIntegerv(GL_VIEWPORT, viewport_);
    blend_ = gl.IsEnabled(GL_BLEND);
    depthTest_ = gl.IsEnabled(GL_DEPTH_TEST);
    cullFace_ = gl.IsEnabled(GL_CULL_FACE);
    scissorTest_ = gl.IsEnabled(GL_SCISSOR_TEST);
    dither_ = gl.IsEnabled(GL_DITHER);
    // The active unit has been read by now, so switching is harmless. Only unit 0's 2D binding is
    // saved; work in the scope must leave other units' textures as it found them.
    gl.ActiveTexture(GL_TEXTURE0);
    gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &texture_);
    // With a pixel buffer bound, GL would take a transfer's client pointer as an offset into that
    // buffer.
    gl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    gl.BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  }
  ~SavedGlState() {
    const kiln::platform::GlApi& gl = gl_;
    // Masks, blend equation and blend function are not queried; they end at these fixed values
    // whatever they were before.
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.DepthMask(GL_TRUE);
    gl.BlendEquation(GL_FUNC_ADD);
    gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    enable(GL_BLEND, blend_);
    enable(GL_DEPTH_TEST, depthTest_);
    enable(GL_CULL_FACE, cullFace_);
    enable(GL_SCISSOR_TEST, scissorTest_);
    enable(GL_DITHER, dither_);
    // Unit 0 gets its texture back before the saved unit is made active, otherwise the texture
    // would be bound to the saved unit.
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, GLuint(texture_));
    gl.ActiveTexture(GLenum(activeTexture_));
    gl.BindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(packBuffer_));
    gl.BindBuffer(GL_PIXEL_UNPACK_BUFFER, GLuint(unpackBuffer_));
    gl.BindBuffer(GL_ARRAY_BUFFER, GLuint(arrayBuffer_));
    gl.BindVertexArray(GLuint(vertexArray_));
    gl.UseProgram(GLuint(program_));
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(drawFramebuffer_));
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(readFramebuffer_));
    gl.Viewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
  }

 private:
  void enable(GLenum cap, GLboolean on) const { on ? gl_.Enable(cap) : gl_.Disable(cap); }

  const kiln::platform::GlApi& gl_;
  GLint drawFramebuffer_ = 0, readFramebuffer_ = 0, program_ = 0, vertexArray_ = 0, activeTexture_ = 0,
        arrayBuffer_ = 0, packBuffer_ = 0, unpackBuffer_ = 0, texture_ = 0;
  GLint viewport_[4] = {0, 0, 0, 0};
  GLboolean blend_ = GL_FALSE, depthTest_ = GL_FALSE, cullFace_ = GL_FALSE, scissorTest_ = GL_FALSE,
            dither_ = GL_FALSE;
};
