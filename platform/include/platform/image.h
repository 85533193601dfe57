#pragma once
// CPU-side pictures: the result of screen and texture read-back, the source of
// textures and window icons, and what PNG files are written from. Rows run top to
// bottom, pixels are tightly packed.

#include <cstdint>
#include <string>
#include <vector>

namespace kiln::platform {

enum class PixelFormat : std::uint8_t {
    Gray8,   // one byte of luminance
    Rgb8,    // red, green, blue
    Rgba8,   // red, green, blue, alpha
};

int bytesPerPixel(PixelFormat format);

struct Rgba8 {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    friend bool operator==(const Rgba8&, const Rgba8&) = default;
};

struct Image {
    int width = 0;
    int height = 0;
    PixelFormat format = PixelFormat::Rgba8;
    std::vector<std::uint8_t> pixels;

    Image() = default;
    Image(int w, int h, PixelFormat f);  // zero-filled; negative sizes become 0

    bool empty() const { return width <= 0 || height <= 0; }
    std::size_t rowBytes() const { return static_cast<std::size_t>(width) * bytesPerPixel(format); }
    std::uint8_t* row(int y) { return pixels.data() + rowBytes() * static_cast<std::size_t>(y); }
    const std::uint8_t* row(int y) const { return pixels.data() + rowBytes() * static_cast<std::size_t>(y); }

    // The pixel as RGBA whatever the format (gray gives r = g = b, RGB gives a = 255).
    // Outside the picture: transparent black.
    Rgba8 at(int x, int y) const;
    void fill(Rgba8 colour);
};

// An image of the given colour.
Image solidImage(int width, int height, Rgba8 colour, PixelFormat format = PixelFormat::Rgba8);

// Conversions keep the size. To gray: ITU-R BT.601 luma, rounded; alpha is dropped.
Image convertImage(const Image& source, PixelFormat target);

// Nearest-neighbour: target pixel (x, y) takes source pixel (x * sw / tw, y * sh / th).
Image resizeNearest(const Image& source, int width, int height);
// Bilinear over pixel centres, clamped at the edges; rounds each channel.
Image resizeBilinear(const Image& source, int width, int height);

// PNG of the image in its own format. Written to a temporary file beside the target
// and renamed over it, so a failed write never leaves a truncated picture. False with
// a message on the standard error stream when the image is empty or the file cannot be
// written.
bool writePng(const std::string& path, const Image& image);
std::vector<std::uint8_t> encodePng(const Image& image);
// Decodes PNG bytes into RGBA; empty on bad data.
Image decodePng(const std::vector<std::uint8_t>& bytes);
Image readPng(const std::string& path);

}  // namespace kiln::platform
