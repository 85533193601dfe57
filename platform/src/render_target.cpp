/*
 * Offscreen drawing and reading pixels back from the GPU. RenderTarget owns a colour texture with
 * its framebuffer and reads it synchronously. TextureThumbnailReader scales a texture into such a
 * target and reads it through two alternating pixel buffers, so a call hands out the image started
 * by the call before. Both keep a pointer to the GL functions, which must outlive them, and need
 * the GL context current. They leave framebuffer 0 bound, so callers bind their own again.
 */
#include "platform/render_target.h"

#include <cstdio>
#include <cstring>

namespace kiln::platform {

bool RenderTarget::ensure(const GlApi& gl, int width, int height) {
    // Cheap to call every frame: the same GL and size keep the target and its contents. Any other
    // size builds a new one.
    if (fbo_ && gl_ == &gl && colour_.width() == width && colour_.height() == height) return true;
    release();
    gl_ = &gl;
    colour_ = Texture::create(gl, width, height, TextureFormat::Rgba8, nullptr);
    if (!colour_.valid()) return false;
    gl.GenFramebuffers(1, &fbo_);
    gl.BindFramebuffer(GL_FRAMEBUFFER, fbo_);
    gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour_.id(), 0);
    const GLenum status = gl.CheckFramebufferStatus(GL_FRAMEBUFFER);
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        std::fprintf(stderr, "[gl] offscreen target %dx%d incomplete (0x%x)\n", width, height, status);
        release();
        return false;
    }
    return true;
}

void RenderTarget::release() {
    if (fbo_ && gl_) gl_->DeleteFramebuffers(1, &fbo_);
    fbo_ = 0;
    colour_.release();
}

// Waits for the GPU to finish drawing to the target. Rows come in GL order, bottom row first.
Image RenderTarget::read() const {
    if (!valid()) return {};
    Image image(width(), height(), PixelFormat::Rgba8);
    const GlApi& gl = *gl_;
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
    gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
    // With a pack buffer bound, ReadPixels would take the pointer below as an offset into that
    // buffer.
    gl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.PixelStorei(GL_PACK_ROW_LENGTH, 0);
    gl.ReadPixels(0, 0, image.width, image.height, GL_RGBA, GL_UNSIGNED_BYTE, image.pixels.data());
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return image;
}

// out needs width * height * 4 bytes and is written only when the result is true. The first call
// after a start or a size change returns false, since nothing has been read yet.
bool TextureThumbnailReader::read(const GlApi& gl, TextureRef texture, int width, int height, std::uint8_t* out) {
    if (!texture.valid() || width <= 0 || height <= 0 || !out) return false;
    if (gl_ != &gl || width != width_ || height != height_) {
        release();
        gl_ = &gl;
        width_ = width;
        height_ = height;
        if (!target_.ensure(gl, width, height)) return false;
        gl.GenFramebuffers(1, &readFbo_);
        gl.GenBuffers(2, pbo_);
        for (GLuint pbo : pbo_) {
            gl.BindBuffer(GL_PIXEL_PACK_BUFFER, pbo);
            // Widened before multiplying, so the byte count is not computed in int.
            gl.BufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(width) * height * 4, nullptr, GL_STREAM_READ);
        }
        gl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    }

    // Scale: blit from the texture (attached to a read framebuffer) into the small target.
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, readFbo_);
    gl.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture.id, 0);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, target_.framebuffer());
    // A blit is clipped by the scissor, which would leave part of the thumbnail stale. The test
    // stays disabled on return.
    gl.Disable(GL_SCISSOR_TEST);
    gl.BlitFramebuffer(0, 0, texture.width, texture.height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_LINEAR);

    // Start this frame's read.
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, target_.framebuffer());
    gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
    gl.BindBuffer(GL_PIXEL_PACK_BUFFER, pbo_[next_]);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.PixelStorei(GL_PACK_ROW_LENGTH, 0);
    // The null pointer means offset 0 in the bound pack buffer, so the copy is queued and the call
    // need not wait for it.
    gl.ReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);

    // Collect the previous one; by now it has had a whole frame to arrive.
    bool delivered = false;
    if (pending_) {
        // next_ flips between 0 and 1: the first call fills buffer 0, the second fills buffer 1
        // and collects buffer 0.
        gl.BindBuffer(GL_PIXEL_PACK_BUFFER, pbo_[next_ ^ 1]);
        const void* data = gl.MapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(width) * height * 4,
                                             GL_MAP_READ_BIT);
        if (data) {
            std::memcpy(out, data, static_cast<std::size_t>(width) * height * 4);
            gl.UnmapBuffer(GL_PIXEL_PACK_BUFFER);
            delivered = true;
        }
    }
    gl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    pending_ = true;
    next_ ^= 1;
    return delivered;
}

void TextureThumbnailReader::release() {
    if (gl_) {
        if (readFbo_) gl_->DeleteFramebuffers(1, &readFbo_);
        if (pbo_[0]) gl_->DeleteBuffers(2, pbo_);
    }
    readFbo_ = 0;
    pbo_[0] = pbo_[1] = 0;
    target_.release();
    // New buffers hold no image yet, so the next read must not try to collect one.
    pending_ = false;
    next_ = 0;
    width_ = height_ = 0;
    gl_ = nullptr;
}

}  // namespace kiln::platform
