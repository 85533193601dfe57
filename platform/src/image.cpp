/*
 * Holds pictures as tightly packed 8-bit pixels and converts, resizes, encodes and decodes them.
 * Conversion reads each pixel as RGBA and stores it in the target format, while the resizers work
 * on raw bytes and keep the source format. PNG work goes through the stb libraries, and failure
 * shows as an empty image, an empty byte vector or false, not as an exception.
 */
#include "platform/image.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace kiln::platform {

int bytesPerPixel(PixelFormat format) {
    switch (format) {
        case PixelFormat::Gray8: return 1;
        case PixelFormat::Rgb8: return 3;
        case PixelFormat::Rgba8: return 4;
    }
    return 4;
}

// Negative sizes become 0 and give an empty image. The buffer size is computed from the clamped
// members, so these must be initialised before pixels.
Image::Image(int w, int h, PixelFormat f)
    : width(std::max(w, 0)), height(std::max(h, 0)), format(f),
      pixels(static_cast<std::size_t>(width) * height * bytesPerPixel(f), 0) {}

Rgba8 Image::at(int x, int y) const {
    // Outside the picture the result is transparent black, so callers may probe past the edges.
    if (x < 0 || y < 0 || x >= width || y >= height) return {0, 0, 0, 0};
    const std::uint8_t* p = row(y) + static_cast<std::size_t>(x) * bytesPerPixel(format);
    switch (format) {
        case PixelFormat::Gray8: return {p[0], p[0], p[0], 255};
        case PixelFormat::Rgb8: return {p[0], p[1], p[2], 255};
        case PixelFormat::Rgba8: return {p[0], p[1], p[2], p[3]};
    }
    return {};
}

namespace {

std::uint8_t luma(Rgba8 c) {
    // 0.299 R + 0.587 G + 0.114 B in fixed point (weights sum to 1000).
    return static_cast<std::uint8_t>((299 * c.r + 587 * c.g + 114 * c.b + 500) / 1000);
}

// Gray8 and Rgb8 have no place for alpha, so it is dropped; reading such a pixel back gives 255.
void store(std::uint8_t* p, PixelFormat format, Rgba8 c) {
    switch (format) {
        case PixelFormat::Gray8: p[0] = luma(c); break;
        case PixelFormat::Rgb8: p[0] = c.r; p[1] = c.g; p[2] = c.b; break;
        case PixelFormat::Rgba8: p[0] = c.r; p[1] = c.g; p[2] = c.b; p[3] = c.a; break;
    }
}

}  // namespace

void Image::fill(Rgba8 colour) {
    const int bpp = bytesPerPixel(format);
    // The bound is checked for a whole pixel, so leftover bytes at the end are not written past.
    for (std::size_t i = 0; i + bpp <= pixels.size(); i += bpp) store(pixels.data() + i, format, colour);
}

Image solidImage(int width, int height, Rgba8 colour, PixelFormat format) {
    Image image(width, height, format);
    image.fill(colour);
    return image;
}

Image convertImage(const Image& source, PixelFormat target) {
    if (source.format == target) return source;
    Image out(source.width, source.height, target);
    const int bpp = bytesPerPixel(target);
    for (int y = 0; y < source.height; ++y) {
        std::uint8_t* dst = out.row(y);
        for (int x = 0; x < source.width; ++x) store(dst + x * bpp, target, source.at(x, y));
    }
    return out;
}

Image resizeNearest(const Image& source, int width, int height) {
    Image out(width, height, source.format);
    if (source.empty() || out.empty()) return out;
    const int bpp = bytesPerPixel(source.format);
    for (int y = 0; y < out.height; ++y) {
        // Integer scaling rounds down: going from 4 rows to 2 picks rows 0 and 2, and from 2 to 4
        // picks 0, 0, 1, 1. The result stays below source.height, and long long keeps the product
        // from overflowing.
        const int sy = static_cast<int>(static_cast<long long>(y) * source.height / out.height);
        const std::uint8_t* src = source.row(sy);
        std::uint8_t* dst = out.row(y);
        for (int x = 0; x < out.width; ++x) {
            const int sx = static_cast<int>(static_cast<long long>(x) * source.width / out.width);
            std::memcpy(dst + x * bpp, src + sx * bpp, bpp);
        }
    }
    return out;
}

Image resizeBilinear(const Image& source, int width, int height) {
    Image out(width, height, source.format);
    if (source.empty() || out.empty()) return out;
    const int bpp = bytesPerPixel(source.format);
    const double sx = static_cast<double>(source.width) / out.width;
    const double sy = static_cast<double>(source.height) / out.height;
    for (int y = 0; y < out.height; ++y) {
        // Pixel centres are matched, not corners. Going from 4 rows to 2, row 0 maps to 0.5 and
        // row 1 to 2.5, each an even blend of two source rows. When enlarging, the first rows
        // would map below 0, so the clamp repeats the edge.
        const double fy = std::clamp((y + 0.5) * sy - 0.5, 0.0, source.height - 1.0);
        const int y0 = static_cast<int>(fy);
        const int y1 = std::min(y0 + 1, source.height - 1);
        const double wy = fy - y0;
        std::uint8_t* dst = out.row(y);
        for (int x = 0; x < out.width; ++x) {
            const double fx = std::clamp((x + 0.5) * sx - 0.5, 0.0, source.width - 1.0);
            const int x0 = static_cast<int>(fx);
            const int x1 = std::min(x0 + 1, source.width - 1);
            const double wx = fx - x0;
            // Every channel is blended by itself, alpha included; colour is not weighted by alpha.
            for (int c = 0; c < bpp; ++c) {
                const double top = source.row(y0)[x0 * bpp + c] * (1 - wx) + source.row(y0)[x1 * bpp + c] * wx;
                const double bottom = source.row(y1)[x0 * bpp + c] * (1 - wx) + source.row(y1)[x1 * bpp + c] * wx;
                dst[x * bpp + c] = static_cast<std::uint8_t>(std::lround(top * (1 - wy) + bottom * wy));
            }
        }
    }
    return out;
}

namespace {

// May be called several times for one picture, so each chunk is added to the end of the vector
// passed as context.
void appendBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

std::vector<std::uint8_t> encodePng(const Image& image) {
    std::vector<std::uint8_t> out;
    // The size check matters because the encoder trusts width, height and stride, and would read
    // past a buffer that is too short.
    if (image.empty() || image.pixels.size() < image.rowBytes() * image.height) return out;
    const int ok = stbi_write_png_to_func(appendBytes, &out, image.width, image.height,
                                          bytesPerPixel(image.format), image.pixels.data(),
                                          static_cast<int>(image.rowBytes()));
    if (!ok) out.clear();
    return out;
}

bool writePng(const std::string& path, const Image& image) {
    const std::vector<std::uint8_t> bytes = encodePng(image);
    if (bytes.empty()) {
        std::fprintf(stderr, "[image] cannot encode %dx%d picture for %s\n", image.width, image.height, path.c_str());
        return false;
    }
    // Written beside the target and renamed at the end, so a failed write leaves an existing file
    // at path as it was.
    const std::string temp = path + ".tmp";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "[image] cannot write %s: %s\n", temp.c_str(), std::strerror(errno));
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closing can fail too, when buffered data is flushed, so its result counts as part of the
    // write. It runs even after a short write, which releases the handle.
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "[image] cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

Image decodePng(const std::vector<std::uint8_t>& bytes) {
    // The decoder takes its length as an int, so larger input is refused before the cast.
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT32_MAX)) return {};
    int w = 0, h = 0, channels = 0;
    // Asking for 4 channels makes the result RGBA whatever the file holds; channels receives the
    // file's own count. That is why the copy below can use the Rgba8 buffer size.
    stbi_uc* data = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels, 4);
    if (!data) return {};
    Image image(w, h, PixelFormat::Rgba8);
    std::memcpy(image.pixels.data(), data, image.pixels.size());
    stbi_image_free(data);
    return image;
}

Image readPng(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    // Stream buffer iterators read raw bytes without skipping whitespace. An empty file gives no
    // bytes, and decodePng then returns an empty image, just as for a file that cannot be opened.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return decodePng(bytes);
}

}  // namespace kiln::platform
