// The movie players' picture layout in the game's work buffer: column strips
// of 16 pixels, strip i (columns 16i..16i+15) taking height rows of 64 bytes
// one after another, each pixel R, G, B, 0x80. Columns at or beyond the width
// are 0, 0, 0, 0x80. This is the movie library's own layout, not the IPU's
// rounded macroblock one.
#pragma once

#include <cstdint>

inline constexpr uint32_t kMovieStripPixels = 16;
inline constexpr uint32_t kMovieStripRowBytes = kMovieStripPixels * 4;

inline uint32_t movieStripCount(uint32_t width) { return (width + kMovieStripPixels - 1) / kMovieStripPixels; }
// Bytes of a whole picture in the strip layout.
inline uint64_t movieStripBytes(uint32_t width, uint32_t height) {
  return uint64_t(movieStripCount(width)) * height * kMovieStripRowBytes;
}

// Writes an RGBA picture (rows of width x 4 bytes) in the strip layout; the
// picture's alpha is replaced by 0x80.
void writeMovieStrips(const uint8_t* rgba, uint32_t width, uint32_t height, uint8_t* strips);

// Reads a picture back from the strip layout into rows of width x 4 bytes
// (R, G, B and the stored fourth byte).
void readMovieStrips(const uint8_t* strips, uint32_t width, uint32_t height, uint8_t* rgba);
