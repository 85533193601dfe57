#pragma once
// What drawing one primitive takes, decoded once from its registers and read
// by every band that draws it: the per-pixel pipeline's set-up and texture
// sampler (the reference), the rows the primitive can reach, and, where the
// span kernels can draw it exactly, their set-up.
//
// A kernel reads the texels, destination pixels and Z of a chunk of pixels
// before it writes any of them, where the reference finishes each pixel
// before the next. So a primitive is drawn by the reference when its texture
// could lie in pages it writes, when its Z buffer could share pages with its
// frame, when a diagnostic watches its pixels (statistics, trace, span check),
// or when it draws into a format the kernels do not write. Points and lines
// always are: they have no spans.

#include <cstdint>

#include "gs_deferred_batch.h"
#include "gs_pixel_pipeline.h"
#include "gs_rasterizer.h"
#include "gs_records.h"
#include "gs_span_kernels.h"
#include "gs_texture_sampler.h"

enum class GsDrawPath : uint8_t { kNothing, kReference, kSpans };

struct GsPrimitivePlan {
  GsPrimitivePlan(const GsRasterTarget& target, const GsPrimitive& primitive);

  // What the span kernels read comes first and together: a band reaches a
  // plan that another thread wrote, and adjacent lines arrive with the first.
  GsDrawPath path = GsDrawPath::kReference;
  // The span path reads no field of the primitive, whose copy the band would
  // have to fetch as well.
  bool isSprite = false, textured = false;
  const GsSpanKernels* kernels = nullptr;
  GsSpanTriangle triangle;
  GsSpanPixel spanPixel;
  GsSpanTexture spanTexture;
  GsSpanSprite sprite;
  GsPixelSetup pixel;  // scissor rows; the band's row window narrows them where it is drawn
  GsTextureSampler sampler;
  GsRowReach reach;
};
// The lines of a plan that its first use reads, to be fetched ahead.
inline void prefetchPlan(const GsPrimitivePlan& plan) {
  const char* bytes = reinterpret_cast<const char*>(&plan);
  const char* end = reinterpret_cast<const char*>(&plan.pixel);
  for (; bytes < end; bytes += 64) __builtin_prefetch(bytes);
}

// Draws the primitive the plan was made from, within the calling thread's row window.
void drawPlannedPrimitive(const GsRasterTarget& target, const GsPrimitive& primitive, const GsPrimitivePlan& plan);

// The reference drawing of each type, pixel by pixel through processPixel,
// with a prepared set-up whose rows are the band's. Used by the plan.
void drawPointReference(const GsPrimitive& p, const GsPixelSetup& s);
void drawLineReference(const GsPrimitive& p, const GsPixelSetup& s);
void drawTriangleReference(const GsPrimitive& p, const GsSpanTriangle& t, const GsPixelSetup& s,
                           const GsTextureSampler& sampler);
void drawSpriteReference(const GsPrimitive& p, const GsSpanSprite& r, const GsPixelSetup& s,
                         const GsTextureSampler& sampler);
