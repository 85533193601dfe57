#pragma once
// GPU textures. Row 0 of the pixels handed in is the top of the picture and is
// sampled at v = 0; drawing with the source rectangle (0, 0, width, height) shows
// the picture upright. Textures made by other units (the GS renderer) are drawn
// through a TextureRef and follow the same convention.

#include <cstdint>

#include "platform/gl_api.h"
#include "platform/image.h"

namespace kiln::platform {

enum class TextureFormat : std::uint8_t {
    Rgba8,   // colour with alpha
    Gray8,   // one byte, sampled as (v, v, v, 1)
    Alpha8,  // one byte, sampled as (1, 1, 1, v): coverage masks such as font atlases
};

enum class TextureFilter : std::uint8_t { Point, Bilinear };

int bytesPerTexel(TextureFormat format);

// A texture to draw, owned elsewhere. id is the GL texture name.
struct TextureRef {
    std::uint32_t id = 0;
    int width = 0;
    int height = 0;
    bool valid() const { return id != 0 && width > 0 && height > 0; }
};

class Texture {
public:
    Texture() = default;
    // Creates a texture with one mip level; pixels may be null (contents zero).
    // An invalid texture (valid() false) results when the size is not positive or
    // larger than the context allows; a message names the reason.
    static Texture create(const GlApi& gl, int width, int height, TextureFormat format, const void* pixels);
    // Gray images become Gray8 textures, RGB and RGBA images Rgba8 ones.
    static Texture fromImage(const GlApi& gl, const Image& image);

    Texture(Texture&& other) noexcept;
    Texture& operator=(Texture&& other) noexcept;
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;
    ~Texture();

    bool valid() const { return id_ != 0; }
    std::uint32_t id() const { return id_; }
    int width() const { return width_; }
    int height() const { return height_; }
    TextureFormat format() const { return format_; }
    TextureRef ref() const { return {id_, width_, height_}; }

    // Replaces every texel; `pixels` holds width * height texels of the texture's format.
    void update(const void* pixels);
    // Replaces a rectangle; rows of `pixels` are `rowTexels` texels apart (0: the rectangle's width).
    // Parts outside the texture are cut off.
    void updateRegion(int x, int y, int width, int height, const void* pixels, int rowTexels = 0);
    void release();

private:
    const GlApi* gl_ = nullptr;
    std::uint32_t id_ = 0;
    int width_ = 0;
    int height_ = 0;
    TextureFormat format_ = TextureFormat::Rgba8;
};

}  // namespace kiln::platform
