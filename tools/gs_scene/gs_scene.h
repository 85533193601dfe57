#pragma once
// The built-in scene: a Gouraud triangle, sprites textured through a PSMT4
// colour table (nearest and bilinear), an alpha-tested sprite with see-through
// texels, and a half-transparent blended sprite over the triangle.

#include <cstdint>
#include <vector>

#include "gs_raster_backend.h"

constexpr uint32_t kSceneWidth = 640;
constexpr uint32_t kSceneHeight = 448;

// Draws the scene into the PSMCT32 frame at FBP 0 of the backend's local memory.
void drawScene(GSRasterBackend& backend);
// The frame as RGBA8 rows of kSceneWidth pixels, opaque.
std::vector<uint8_t> readSceneFrame(GSRasterBackend& backend);
