#pragma once
// How a recorded draw's GS state maps onto GL state: the blend equation and
// factors, the depth function, the channel write masks and the passes of the
// alpha test. Pure functions of the draw state, so they can be checked
// without a context.

#include <GL/glcorearb.h>

#include <cstdint>
#include <vector>

#include "gs_gl_records.h"

struct GlBlendSetting {
  bool enabled = false;
  GLenum equation = GL_FUNC_ADD;
  GLenum sourceFactor = GL_ONE, destinationFactor = GL_ZERO;  // colour; alpha is always one, zero
  bool setsConstant = false;  // FIX as the constant alpha
  float constantAlpha = 0;
};

// The GS blend (A - B) x C + D as one GL equation. Rows that no equation
// expresses draw their listed approximation (for example (Cs - Cd) x C + Cs
// draws Cs).
GlBlendSetting glBlendFor(const GlDrawState& state);

// Depth function: with ZTE by ZTST (never, always, greater or equal, greater),
// always without ZTE.
GLenum glDepthFunctionFor(const GlDrawState& state);

struct GlWriteMasks {
  bool r = true, g = true, b = true, a = true, depth = true;
  bool operator==(const GlWriteMasks&) const = default;
};

// Channels whose FBMSK byte is not all ones, alpha never on PSMCT24, depth
// unless ZMSK.
GlWriteMasks glWriteMasksFor(const GlDrawState& state);

// One glDrawArrays of a draw: its masks and which pixels of the alpha test it
// keeps (0 all, 1 those that pass, 2 those that fail).
struct GlDrawPass {
  GlWriteMasks masks;
  int alphaTestPass = 0;
};

// One pass without an alpha test (or with ATST always); else the passing
// pixels, then by AFAIL the failing ones with their reduced masks.
std::vector<GlDrawPass> glDrawPassesFor(const GlDrawState& state);
