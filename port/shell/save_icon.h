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

// The drawing's work is bounded: the pixels its triangles' bounding boxes
// (clipped to the canvas) cover, summed, may not exceed this many times the
// canvas's own pixels. The format allows 100,000 vertices; that many large
// triangles would otherwise take minutes to draw.
inline constexpr uint64_t kSaveIconBudgetPerCanvasPixel = 64;
// The budget of one size: 64 times the (4 size) x (4 size) canvas.
uint64_t saveIconPixelBudget(int size);
// The pixels the drawing at that size would visit (0 for a size out of range).
uint64_t saveIconPixelsToVisit(const SaveIconMesh& mesh, int size);

// The model turned about its vertical axis and tilted a little, lit from one
// side, framed to fill the picture (small sizes show its upper 60 % only),
// drawn at four times the size and reduced with alpha weighting. N is 1..1024;
// other sizes, and a model over the pixel budget, give an empty image.
// pixelsVisited, when given, receives the pixels the drawing tested.
kiln::platform::Image renderSaveIcon(const SaveIconMesh& mesh, const SaveIconTexture& texture, int size,
                                     uint64_t* pixelsVisited = nullptr);

// The last step of the drawing: a (4 size) x (4 size) canvas of RGBA pixels
// (red in the low byte) reduced to size x size, each pixel the alpha-weighted
// mean of its 4 x 4 block with the block's mean alpha.
kiln::platform::Image reduceSaveIconCanvas(const std::vector<uint32_t>& canvas, int size);
