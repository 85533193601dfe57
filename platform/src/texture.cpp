/*
 * Owns a GL texture and moves pixel data from memory into it. create() makes and fills the
 * texture, fromImage() chooses a format for an image and passes it to create(), and updateRegion()
 * replaces a part later. One-byte formats are stored in the red channel, and a swizzle turns that
 * into grey or alpha on sampling. Creating and updating put the caller's 2D texture binding back.
 * A Texture can be moved, and the GL context has to be current when it is released.
 */
#include "platform/texture.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace kiln::platform {

int bytesPerTexel(TextureFormat format) { return format == TextureFormat::Rgba8 ? 4 : 1; }

namespace {

struct GlFormat {
    GLint internal;
    GLenum format;
};

// Gray8 and Alpha8 share the same storage; applySwizzle() is what tells them apart.
GlFormat glFormatOf(TextureFormat format) {
    if (format == TextureFormat::Rgba8) return {GL_RGBA8, GL_RGBA};
    return {GL_R8, GL_RED};
}

// Works on the texture now bound. A stored 128 reads as (128, 128, 128, 255) for Gray8 and as
// (255, 255, 255, 128) for Alpha8, so tinting an Alpha8 texture gives the tint with that coverage.
void applySwizzle(const GlApi& gl, TextureFormat format) {
    if (format == TextureFormat::Gray8) {
        const GLint swizzle[4] = {GL_RED, GL_RED, GL_RED, GL_ONE};
        gl.TexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    } else if (format == TextureFormat::Alpha8) {
        const GLint swizzle[4] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
        gl.TexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    }
}

// Uploads keep their own unpack state so callers' settings never skew rows.
void setUnpack(const GlApi& gl, int rowTexels) {
    // Rows are tightly packed. GL's default alignment of 4 would expect a one-byte row 3 texels
    // wide to be padded to 4 bytes.
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, rowTexels);
    gl.PixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    gl.PixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    // With an unpack buffer bound, GL would take the pixel pointer as an offset into that buffer.
    gl.BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
}

}  // namespace

// Returns an invalid texture when the size is refused or GL gives no name, so callers have to
// check valid(). The texture keeps a pointer to gl, which has to outlive it.
Texture Texture::create(const GlApi& gl, int width, int height, TextureFormat format, const void* pixels) {
    Texture t;
    GLint maxSize = 0;
    gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (width <= 0 || height <= 0 || width > maxSize || height > maxSize) {
        std::fprintf(stderr, "[gl] texture of %dx%d refused (limit %d)\n", width, height, maxSize);
        return t;
    }
    GLuint id = 0;
    gl.GenTextures(1, &id);
    if (id == 0) return t;
    GLint previous = 0;
    gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    gl.BindTexture(GL_TEXTURE_2D, id);
    const GlFormat f = glFormatOf(format);
    setUnpack(gl, 0);
    gl.TexImage2D(GL_TEXTURE_2D, 0, f.internal, width, height, 0, f.format, GL_UNSIGNED_BYTE, pixels);
    if (!pixels) {
        // GL leaves the store undefined without data; textures start black (or clear).
        std::vector<std::uint8_t> zeros(static_cast<std::size_t>(width) * height * bytesPerTexel(format), 0);
        gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, f.format, GL_UNSIGNED_BYTE, zeros.data());
    }
    // Level 0 is the one level uploaded; limiting the range to it keeps the texture complete
    // without mipmaps.
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    applySwizzle(gl, format);
    gl.BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    t.gl_ = &gl;
    t.id_ = id;
    t.width_ = width;
    t.height_ = height;
    t.format_ = format;
    return t;
}

// An empty image goes to create() as 0x0, which logs the refusal and returns an invalid texture.
// Formats other than Gray8 and Rgba8 are converted first.
Texture Texture::fromImage(const GlApi& gl, const Image& image) {
    if (image.empty()) return create(gl, 0, 0, TextureFormat::Rgba8, nullptr);
    if (image.format == PixelFormat::Gray8)
        return create(gl, image.width, image.height, TextureFormat::Gray8, image.pixels.data());
    if (image.format == PixelFormat::Rgba8)
        return create(gl, image.width, image.height, TextureFormat::Rgba8, image.pixels.data());
    const Image rgba = convertImage(image, PixelFormat::Rgba8);
    return create(gl, rgba.width, rgba.height, TextureFormat::Rgba8, rgba.pixels.data());
}

// Assignment releases the old texture first, so this relies on the members starting out empty.
Texture::Texture(Texture&& other) noexcept { *this = std::move(other); }

// Frees the texture held so far, then leaves the source with id 0 so that its destructor deletes
// nothing.
Texture& Texture::operator=(Texture&& other) noexcept {
    if (this != &other) {
        release();
        gl_ = std::exchange(other.gl_, nullptr);
        id_ = std::exchange(other.id_, 0);
        width_ = std::exchange(other.width_, 0);
        height_ = std::exchange(other.height_, 0);
        format_ = other.format_;
    }
    return *this;
}

Texture::~Texture() { release(); }

void Texture::release() {
    if (id_ != 0 && gl_) {
        const GLuint id = id_;
        gl_->DeleteTextures(1, &id);
    }
    id_ = 0;
    width_ = height_ = 0;
}

void Texture::update(const void* pixels) { updateRegion(0, 0, width_, height_, pixels, width_); }

// rowTexels is the distance between source rows in texels; zero or less means tightly packed.
// Parts outside the texture are cut off. For x = -2 and width 10, the upload starts at texel 0,
// skips 2 source texels and writes 8.
void Texture::updateRegion(int x, int y, int width, int height, const void* pixels, int rowTexels) {
    if (!valid() || !pixels) return;
    if (rowTexels <= 0) rowTexels = width;
    // Cut the rectangle to the texture, moving the source start along with it.
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + width, width_), y1 = std::min(y + height, height_);
    if (x1 <= x0 || y1 <= y0) return;
    const auto* src = static_cast<const std::uint8_t*>(pixels) +
                      (static_cast<std::size_t>(y0 - y) * rowTexels + (x0 - x)) * bytesPerTexel(format_);
    GLint previous = 0;
    gl_->GetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    gl_->BindTexture(GL_TEXTURE_2D, id_);
    // The row length stays that of the source even when the rectangle was cut, so GL steps over
    // the texels left out of each row.
    setUnpack(*gl_, rowTexels);
    gl_->TexSubImage2D(GL_TEXTURE_2D, 0, x0, y0, x1 - x0, y1 - y0, glFormatOf(format_).format, GL_UNSIGNED_BYTE, src);
    // Back to the GL default, so that later uploads elsewhere do not inherit this row length.
    gl_->PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl_->BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
}

}  // namespace kiln::platform
