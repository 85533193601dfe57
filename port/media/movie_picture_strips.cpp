/*
 * Converts pictures between plain RGBA rows and 16-pixel column strips, walking strip by strip and
 * then row by row in both directions. The strip buffer must hold movieStripBytes(width, height)
 * bytes.
 */
#include "movie_picture_strips.h"

#include <cstring>

void writeMovieStrips(const uint8_t* rgba, uint32_t width, uint32_t height, uint8_t* strips) {
  const uint32_t count = movieStripCount(width);
  for (uint32_t s = 0; s < count; ++s) {
    const uint32_t x0 = s * kMovieStripPixels;
    // The last strip may be only partly filled: width 40 gives 3 strips, and for s = 2, x0 is 32
    // and real is 8, leaving 8 columns of padding.
    const uint32_t real = width - x0 < kMovieStripPixels ? width - x0 : kMovieStripPixels;
    uint8_t* strip = strips + uint64_t(s) * height * kMovieStripRowBytes;
    for (uint32_t y = 0; y < height; ++y) {
      const uint8_t* src = rgba + (uint64_t(y) * width + x0) * 4;
      uint8_t* dst = strip + uint64_t(y) * kMovieStripRowBytes;
      for (uint32_t x = 0; x < kMovieStripPixels; ++x) {
        const bool inside = x < real;
        dst[4 * x + 0] = inside ? src[4 * x + 0] : 0;
        dst[4 * x + 1] = inside ? src[4 * x + 1] : 0;
        dst[4 * x + 2] = inside ? src[4 * x + 2] : 0;
        dst[4 * x + 3] = 0x80;
      }
    }
  }
}

void readMovieStrips(const uint8_t* strips, uint32_t width, uint32_t height, uint8_t* rgba) {
  const uint32_t count = movieStripCount(width);
  for (uint32_t s = 0; s < count; ++s) {
    const uint32_t x0 = s * kMovieStripPixels;
    const uint32_t real = width - x0 < kMovieStripPixels ? width - x0 : kMovieStripPixels;
    const uint8_t* strip = strips + uint64_t(s) * height * kMovieStripRowBytes;
    for (uint32_t y = 0; y < height; ++y) {
      // Copying all 16 pixels of a partly filled strip would spill into the next picture row.
      std::memcpy(rgba + (uint64_t(y) * width + x0) * 4, strip + uint64_t(y) * kMovieStripRowBytes, real * 4);
    }
  }
}
