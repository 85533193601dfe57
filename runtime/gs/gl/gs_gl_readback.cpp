/*
 * Scales a texture to a small RGBA8 image and hands the pixels over one call late. Each accepted
 * read first copies out the pack buffer that the previous one filled, then blits the new texture
 * and starts a transfer into the other buffer, after which the two swap roles. The entry points
 * are loaded at the first read, and the GL objects are made at the first one with valid arguments.
 */
#include "gs_gl_readback.h"

#include <cstring>
#include <utility>

#include "gs_gl_entry_points.h"

GsGlReadback::GsGlReadback(kiln::platform::GlResolver resolver) : resolver_(std::move(resolver)) {}

GsGlReadback::~GsGlReadback() {
  // GL names have a meaning only in the context that made them; in another one the same numbers
  // could belong to other objects, so nothing is deleted there.
  if (!created_ || context_ == nullptr || context_ != kiln::platform::currentGlContext()) return;
  gl_.DeleteFramebuffers(1, &readFramebuffer_);
  gl_.DeleteFramebuffers(1, &drawFramebuffer_);
  gl_.DeleteTextures(1, &smallTexture_);
  gl_.DeleteBuffers(2, packBuffers_);
}

void GsGlReadback::createObjects(int32_t width, int32_t height) {
  gl_.GenFramebuffers(1, &readFramebuffer_);
  gl_.GenFramebuffers(1, &drawFramebuffer_);
  gl_.GenTextures(1, &smallTexture_);
  gl_.BindTexture(GL_TEXTURE_2D, smallTexture_);
  gl_.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  gl_.GenBuffers(2, packBuffers_);
  for (GLuint buffer : packBuffers_) {
    gl_.BindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
    // Four bytes a pixel, multiplied in GLsizeiptr from the start: 32 x 18 takes 2304 bytes.
    gl_.BufferData(GL_PIXEL_PACK_BUFFER, GLsizeiptr(width) * height * 4, nullptr, GL_STREAM_READ);
  }
  width_ = width;
  height_ = height;
  created_ = true;
  context_ = kiln::platform::currentGlContext();
}

bool GsGlReadback::read(uint32_t texture, int32_t sourceWidth, int32_t sourceHeight, uint8_t* destination,
                        int32_t destinationWidth, int32_t destinationHeight) {
  // Loading is tried once; a failure is remembered and makes each later read return false.
  if (load_ == Load::kNotTried) {
    const kiln::platform::GlResolver resolve = resolver_ ? resolver_ : kiln::platform::currentContextResolver();
    load_ = loadGlFunctions(resolve, gl_) ? Load::kLoaded : Load::kFailed;
  }
  if (load_ != Load::kLoaded) return false;
  if (texture == 0 || sourceWidth < 1 || sourceHeight < 1 || destination == nullptr || destinationWidth < 1 ||
      destinationHeight < 1)
    return false;
  // Comes after the argument checks, so that a refused call cannot fix the size for later ones.
  if (!created_) createObjects(destinationWidth, destinationHeight);
  // The objects keep the first call's size: another size would read past
  // the buffers or leave the destination part-filled.
  if (destinationWidth != width_ || destinationHeight != height_) return false;

  GLint drawFramebuffer = 0, readFramebuffer = 0, texture2d = 0, packBuffer = 0;
  gl_.GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
  gl_.GetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
  gl_.GetIntegerv(GL_TEXTURE_BINDING_2D, &texture2d);
  gl_.GetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);

  const GLsizeiptr bytes = GLsizeiptr(width_) * height_ * 4;
  bool delivered = false;
  // next_ is the buffer to fill now, so 1 - next_ holds the previous call's pixels. With nothing
  // pending the destination stays untouched.
  if (pending_) {
    gl_.BindBuffer(GL_PIXEL_PACK_BUFFER, packBuffers_[1 - next_]);
    gl_.GetBufferSubData(GL_PIXEL_PACK_BUFFER, 0, bytes, destination);
    delivered = true;
  }
  gl_.BindFramebuffer(GL_READ_FRAMEBUFFER, readFramebuffer_);
  gl_.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  gl_.BindFramebuffer(GL_DRAW_FRAMEBUFFER, drawFramebuffer_);
  gl_.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, smallTexture_, 0);
  const GLboolean scissor = gl_.IsEnabled(GL_SCISSOR_TEST);
  // The scissor test also cuts blits and would leave part of the small texture stale.
  gl_.Disable(GL_SCISSOR_TEST);
  gl_.BlitFramebuffer(0, 0, sourceWidth, sourceHeight, 0, 0, width_, height_, GL_COLOR_BUFFER_BIT, GL_LINEAR);
  if (scissor) gl_.Enable(GL_SCISSOR_TEST);
  // The caller's texture is not kept attached: it may be deleted and its
  // name handed out again.
  gl_.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  // The framebuffer just drawn into becomes the read side, since the scaled image is what gets
  // packed.
  gl_.BindFramebuffer(GL_READ_FRAMEBUFFER, drawFramebuffer_);
  gl_.ReadBuffer(GL_COLOR_ATTACHMENT0);
  gl_.BindBuffer(GL_PIXEL_PACK_BUFFER, packBuffers_[next_]);
  GLint packAlignment = 4;
  gl_.GetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
  // Keeps the rows tight: an alignment of 8 would pad rows of an odd width, and the image would
  // outgrow its buffer.
  gl_.PixelStorei(GL_PACK_ALIGNMENT, 4);
  // With a pack buffer bound, the null pointer means offset 0 in it.
  gl_.ReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  gl_.PixelStorei(GL_PACK_ALIGNMENT, packAlignment);
  next_ = 1 - next_;
  pending_ = true;

  gl_.BindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(packBuffer));
  gl_.BindTexture(GL_TEXTURE_2D, GLuint(texture2d));
  gl_.BindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(drawFramebuffer));
  gl_.BindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(readFramebuffer));
  return delivered;
}

bool readbackTexture(uint32_t texture, int32_t sourceWidth, int32_t sourceHeight, uint8_t* destination,
                     int32_t destinationWidth, int32_t destinationHeight) {
  // Has to outlive the call, because the next one delivers the pixels this one requested.
  static GsGlReadback process;
  return process.read(texture, sourceWidth, sourceHeight, destination, destinationWidth, destinationHeight);
}
