#pragma once
// A primitive's GL draw state and its vertices as the GL vertex buffer holds
// them. Both are built on the emulation side while a draw is recorded.
//
// Vertices follow the software rasterizer where GL would otherwise draw
// something else: a sprite's corners are its truncated positions, vertex 0's
// texture coordinate belongs to the left and top edge whichever side vertex 0
// lies on, FST coordinates of a sprite are whole texels, and a nearest-sampled
// FST sprite picks the texel that the rasterizer's rounding to 1/16 texel
// picks; a point lands on the centre of its pixel.

#include <cstdint>
#include <vector>

#include "gs_gl_records.h"
#include "gs_records.h"

// The primitive class of a PRIM type: points 0, lines and line strips 1,
// triangles, strips, fans and sprites 4.
uint8_t glPrimitiveClass(uint8_t type);

// The draw state of a primitive, without its texture handle and render-target
// key (the texture fields stay 0 for a primitive without TME).
GlDrawState makeGlDrawState(const GsPrimitive& primitive);

// Appends the primitive's vertices (six for a sprite) and answers how many;
// none for a primitive with too few vertices.
uint32_t appendGlVertices(const GsPrimitive& primitive, const GlDrawState& state, bool textureRangeInset,
                          std::vector<GlVertex>& out);

// A sprite's corners as drawn: the truncated positions less the drawing offset.
struct GsSpriteCorners {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
GsSpriteCorners spriteCorners(const GsPrimitive& primitive);
