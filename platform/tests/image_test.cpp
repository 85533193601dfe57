/*
 * Compares conversions, resizing and PNG coding with values worked out by hand. The cases draw on
 * one synthetic RGBA picture whose channels depend differently on position, so a swapped channel,
 * row or column gives a wrong number. The PNG case also writes real files, in a temporary
 * directory it removes at its end.
 */
#include "platform/image.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace kiln::platform {
namespace {

Image gradient(int w, int h) {
    Image img(w, h, PixelFormat::Rgba8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Four bytes per RGBA pixel. The largest picture used is 7x5, so the steepest ramp
            // ends at 6 * 40 = 240 and nothing wraps.
            std::uint8_t* p = img.row(y) + 4 * x;
            p[0] = static_cast<std::uint8_t>(x * 40);
            p[1] = static_cast<std::uint8_t>(y * 40);
            p[2] = static_cast<std::uint8_t>(x * 10 + y);
            // Alpha is deliberately not 255, so a conversion that drops it can be told from one
            // that keeps it.
            p[3] = static_cast<std::uint8_t>(200 + x);
        }
    return img;
}

TEST(Image, FormatConversionsKeepOrDeriveChannels) {
    const Image src = gradient(3, 2);
    const Image rgb = convertImage(src, PixelFormat::Rgb8);
    const Image gray = convertImage(src, PixelFormat::Gray8);
    const Image back = convertImage(rgb, PixelFormat::Rgba8);
    ASSERT_EQ(rgb.pixels.size(), 3u * 2 * 3);
    ASSERT_EQ(gray.pixels.size(), 3u * 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            const Rgba8 s = src.at(x, y);
            // RGB stores no alpha, so both reads give 255 and the source's 200 + x is gone for
            // good.
            EXPECT_EQ(rgb.at(x, y), (Rgba8{s.r, s.g, s.b, 255}));
            EXPECT_EQ(back.at(x, y), (Rgba8{s.r, s.g, s.b, 255}));
            // The 500 rounds to nearest: pixel (1, 0) is 40, 0, 10, giving (11960 + 0 + 1140 +
            // 500) / 1000 = 13.
            const int luma = (299 * s.r + 587 * s.g + 114 * s.b + 500) / 1000;
            EXPECT_EQ(gray.row(y)[x], luma);
        }
    // Pure primaries give the BT.601 weights.
    EXPECT_EQ(convertImage(solidImage(1, 1, {255, 0, 0, 255}), PixelFormat::Gray8).pixels[0], 76);
    EXPECT_EQ(convertImage(solidImage(1, 1, {0, 255, 0, 255}), PixelFormat::Gray8).pixels[0], 150);
    EXPECT_EQ(convertImage(solidImage(1, 1, {0, 0, 255, 255}), PixelFormat::Gray8).pixels[0], 29);
}

TEST(Image, NearestResizePicksSourcePixelsByIntegerScaling) {
    const Image src = gradient(4, 3);
    const Image down = resizeNearest(src, 2, 2);
    EXPECT_EQ(down.at(0, 0), src.at(0, 0));
    // Column 1 of 2 maps to 1 * 4 / 2 = 2.
    EXPECT_EQ(down.at(1, 0), src.at(2, 0));
    EXPECT_EQ(down.at(1, 1), src.at(2, 1));  // 1 * 3 / 2 = 1
    const Image up = resizeNearest(src, 8, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(up.at(x, y), src.at(x / 2, y / 2));
    // The frame-capture shape: 1920x1080 to 160x90 in RGB.
    const Image big = solidImage(1920, 1080, {10, 20, 30, 255});
    const Image thumb = convertImage(resizeNearest(big, 160, 90), PixelFormat::Rgb8);
    EXPECT_EQ(thumb.pixels.size(), 43200u);
    // An empty source still yields a picture of the requested size, while a zero target width
    // yields an empty one.
    EXPECT_TRUE(resizeNearest(Image{}, 4, 4).pixels.size() == 4u * 4 * 4);
    EXPECT_TRUE(resizeNearest(src, 0, 5).empty());
}

TEST(Image, BilinearResizeInterpolatesBetweenCentres) {
    Image src(2, 1, PixelFormat::Gray8);
    src.pixels = {0, 200};
    const Image up = resizeBilinear(src, 4, 1);
    // Centres of the 4 outputs fall at source x = -0.25, 0.25, 0.75, 1.25 (clamped).
    EXPECT_EQ(up.pixels, (std::vector<std::uint8_t>{0, 50, 150, 200}));
    const Image same = resizeBilinear(gradient(5, 4), 5, 4);
    EXPECT_EQ(same.pixels, gradient(5, 4).pixels);
    // The single output centre falls at 0.5 * 2 - 0.5 = 0.5, halfway between 0 and 200.
    const Image avg = resizeBilinear(src, 1, 1);
    EXPECT_EQ(avg.pixels[0], 100);
}

TEST(Image, PngRoundTripAndFailures) {
    // The process id keeps test processes running at the same time out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("kiln_png_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "shot.png").string();
    const Image src = gradient(7, 5);
    ASSERT_TRUE(writePng(path, src));
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    const Image decoded = readPng(path);
    ASSERT_EQ(decoded.width, 7);
    ASSERT_EQ(decoded.height, 5);
    EXPECT_EQ(decoded.pixels, src.pixels);

    // RGB and gray images come back as RGBA with the same colours.
    const Image gray = convertImage(src, PixelFormat::Gray8);
    const Image grayBack = decodePng(encodePng(gray));
    ASSERT_EQ(grayBack.width, 7);
    EXPECT_EQ(grayBack.at(3, 2), gray.at(3, 2));

    EXPECT_FALSE(writePng((dir / "missing" / "x.png").string(), src));
    EXPECT_FALSE(writePng((dir / "empty.png").string(), Image{}));
    // A refused image must not leave a file behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "empty.png"));
    EXPECT_TRUE(decodePng({1, 2, 3, 4}).empty());
    EXPECT_TRUE(readPng((dir / "nothing.png").string()).empty());
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kiln::platform
