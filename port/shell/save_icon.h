// The game's memory-card icon, a textured model in the console's 3D icon
// format: parsed into a mesh and a 128x128 texture, and drawn by a small
// software rasteriser into the square pictures the program's icon is made of.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/image.h"

inline constexpr int kSaveIconTextureSide = 128;
inline constexpr size_t kSaveIconTexels = kSaveIconTextureSide * kSaveIconTextureSide;

struct SaveIconMesh {
  // Position x, y, z, normal x, y, z, texture u, v.
  std::vector<std::array<float, 8>> vertices;
};

// 128 x 128 RGBA texels (red in the low byte), rows from the top.
using SaveIconTexture = std::vector<uint32_t>;

// False for a file that is not an acceptable icon (version, shape count,
// vertex count or length out of range); the outputs are then unspecified.
bool parseSaveIcon(const std::vector<uint8_t>& bytes, SaveIconMesh& mesh, SaveIconTexture& texture);

// The model turned about its vertical axis and tilted a little, lit from one
// side, framed to fill the picture (small sizes show its upper 60 % only),
// drawn at four times the size and reduced with alpha weighting. N is 1..1024;
// other sizes give an empty image.
kiln::platform::Image renderSaveIcon(const SaveIconMesh& mesh, const SaveIconTexture& texture, int size);

// The last step of the drawing: a (4 size) x (4 size) canvas of RGBA pixels
// (red in the low byte) reduced to size x size, each pixel the alpha-weighted
// mean of its 4 x 4 block with the block's mean alpha.
kiln::platform::Image reduceSaveIconCanvas(const std::vector<uint32_t>& canvas, int size);
