#pragma once
// An offscreen colour buffer: a framebuffer object with one RGBA8 texture. The
// frame loop draws into one of these and shows it afterwards, so a hidden window
// can still be drawn and read back.

#include "platform/gl_api.h"
#include "platform/image.h"
#include "platform/texture.h"

namespace kiln::platform {

class RenderTarget {
public:
    RenderTarget() = default;
    RenderTarget(const RenderTarget&) = delete;
    RenderTarget& operator=(const RenderTarget&) = delete;
    ~RenderTarget() { release(); }

    // (Re)creates the buffer when the size differs; contents are then undefined.
    // False with a message when the framebuffer is incomplete.
    bool ensure(const GlApi& gl, int width, int height);
    void release();

    GLuint framebuffer() const { return fbo_; }
    TextureRef texture() const { return colour_.ref(); }
    int width() const { return colour_.width(); }
    int height() const { return colour_.height(); }
    bool valid() const { return fbo_ != 0; }

    // The whole buffer as RGBA8, row 0 being framebuffer row 0.
    Image read() const;

private:
    const GlApi* gl_ = nullptr;
    GLuint fbo_ = 0;
    Texture colour_;
};

// Reads a texture back small and late: each call scales the texture into a
// width x height buffer (bilinear) and starts an asynchronous read into a pixel
// buffer, then hands back the thumbnail started by the previous call, so the GPU is
// never waited on. The first call, and any call after a size change, has nothing to
// hand back and answers false.
class TextureThumbnailReader {
public:
    TextureThumbnailReader() = default;
    TextureThumbnailReader(const TextureThumbnailReader&) = delete;
    TextureThumbnailReader& operator=(const TextureThumbnailReader&) = delete;
    ~TextureThumbnailReader() { release(); }

    // `out` receives width * height RGBA8 pixels, top row first.
    bool read(const GlApi& gl, TextureRef texture, int width, int height, std::uint8_t* out);
    void release();

private:
    const GlApi* gl_ = nullptr;
    RenderTarget target_;
    GLuint readFbo_ = 0;
    GLuint pbo_[2] = {0, 0};
    int next_ = 0;
    bool pending_ = false;
    int width_ = 0, height_ = 0;
};

}  // namespace kiln::platform
