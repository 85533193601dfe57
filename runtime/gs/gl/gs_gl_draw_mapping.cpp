/*
 * Translates GS draw registers into OpenGL blend, depth and write-mask state, and splits the GS
 * alpha test into draw passes. Blending recasts (A - B) * C + D as a source and a destination
 * term. glDrawPassesFor starts from the masks of glWriteMasksFor and narrows them for pixels that
 * fail the test.
 */
#include "gs_gl_draw_mapping.h"

#include <algorithm>

#include "gs_psm.h"

namespace {

// Selectors of A, B and D: 0 source colour, 1 destination colour, 2 (and 3) zero.
enum Colour { kCs = 0, kCd = 1, kZero = 2 };

Colour colourSelector(uint32_t bits) { return bits >= 2 ? kZero : Colour(bits); }

struct Factors {
  GLenum alpha, oneMinusAlpha;
};

// C: 0 the source alpha from the second output (As / 128), 1 the destination
// alpha, 2 and 3 FIX as the constant alpha.
Factors alphaFactors(uint32_t c) {
  if (c == 0) return {GL_SRC1_ALPHA, GL_ONE_MINUS_SRC1_ALPHA};
  if (c == 1) return {GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA};
  return {GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA};
}

}  // namespace

GlBlendSetting glBlendFor(const GlDrawState& s) {
  GlBlendSetting b;
  if (!s.ABE) return b;
  b.enabled = true;
  const Colour A = colourSelector(s.alpha & 3), B = colourSelector((s.alpha >> 2) & 3),
               D = colourSelector((s.alpha >> 6) & 3);
  const uint32_t C = (s.alpha >> 4) & 3;
  const uint32_t fix = s.alpha >> 8;
  if (C >= 2) {
    // The rasterizer takes FIX for C = 3 as for C = 2.
    b.setsConstant = true;
    // FIX 64 gives 0.5 and 128 gives 1.0; larger values are held at 1.0.
    b.constantAlpha = std::min(float(fix) / 128.0f, 1.0f);
  }
  const Factors f = alphaFactors(C);
  const GLenum a = f.alpha, na = f.oneMinusAlpha;
  const auto set = [&](GLenum equation, GLenum source, GLenum destination) {
    b.equation = equation;
    b.sourceFactor = source;
    b.destinationFactor = destination;
    return b;
  };
  // Equal A and B cancel the product, so D alone decides the result.
  if (A == B) {
    if (D == kCs) return set(GL_FUNC_ADD, GL_ONE, GL_ZERO);
    if (D == kCd) return set(GL_FUNC_ADD, GL_ZERO, GL_ONE);
    return set(GL_FUNC_ADD, GL_ZERO, GL_ZERO);
  }
  // The selectors form a base-3 key: alpha 0x44 has A = 0, B = 1, C = 0, D = 1, so the key is 4
  // and (Cs - Cd) * As + Cd becomes source * a + destination * na.
  switch (A * 9 + B * 3 + D) {
    // The exact source factor would be 1 + C, which the blend factors cannot express.
    case kCs * 9 + kCd * 3 + kCs: return set(GL_FUNC_ADD, GL_ONE, GL_ZERO);  // approximation: Cs
    case kCs * 9 + kCd * 3 + kCd: return set(GL_FUNC_ADD, a, na);
    case kCs * 9 + kCd * 3 + kZero: return set(GL_FUNC_SUBTRACT, a, a);
    case kCs * 9 + kZero * 3 + kCs: return set(GL_FUNC_ADD, GL_ONE, GL_ZERO);  // approximation: Cs
    case kCs * 9 + kZero * 3 + kCd: return set(GL_FUNC_ADD, a, GL_ONE);
    case kCs * 9 + kZero * 3 + kZero: return set(GL_FUNC_ADD, a, GL_ZERO);
    case kCd * 9 + kCs * 3 + kCs: return set(GL_FUNC_ADD, na, a);
    case kCd * 9 + kCs * 3 + kCd: return set(GL_FUNC_REVERSE_SUBTRACT, a, GL_ONE);  // approximation: Cd - Cs C
    case kCd * 9 + kCs * 3 + kZero: return set(GL_FUNC_REVERSE_SUBTRACT, a, a);
    case kCd * 9 + kZero * 3 + kCs: return set(GL_FUNC_ADD, GL_ONE, a);
    case kCd * 9 + kZero * 3 + kCd: return set(GL_FUNC_ADD, GL_ZERO, GL_ONE);  // approximation: Cd
    case kCd * 9 + kZero * 3 + kZero: return set(GL_FUNC_ADD, GL_ZERO, a);
    case kZero * 9 + kCs * 3 + kCs: return set(GL_FUNC_ADD, na, GL_ZERO);
    case kZero * 9 + kCs * 3 + kCd: return set(GL_FUNC_REVERSE_SUBTRACT, a, GL_ONE);
    case kZero * 9 + kCs * 3 + kZero: return set(GL_FUNC_ADD, GL_ZERO, GL_ZERO);
    case kZero * 9 + kCd * 3 + kCs: return set(GL_FUNC_SUBTRACT, GL_ONE, a);
    default: return set(GL_FUNC_ADD, GL_ZERO, na);  // 0, Cd, Cd
  }
}

GLenum glDepthFunctionFor(const GlDrawState& s) {
  // GL_ALWAYS rather than a disabled test, because OpenGL also stops depth writes when the depth
  // test is off.
  if (!((s.test >> 16) & 1)) return GL_ALWAYS;
  static constexpr GLenum kByZtst[4] = {GL_NEVER, GL_ALWAYS, GL_GEQUAL, GL_GREATER};
  return kByZtst[(s.test >> 17) & 3];
}

GlWriteMasks glWriteMasksFor(const GlDrawState& s) {
  GlWriteMasks m;
  m.r = (s.FBMSK & 0x000000FFu) != 0x000000FFu;
  m.g = (s.FBMSK & 0x0000FF00u) != 0x0000FF00u;
  m.b = (s.FBMSK & 0x00FF0000u) != 0x00FF0000u;
  // A 24-bit frame stores no alpha, whatever FBMSK says.
  m.a = (s.FBMSK & 0xFF000000u) != 0xFF000000u && s.PSM != PSMCT24;
  m.depth = s.ZMSK == 0;
  return m;
}

std::vector<GlDrawPass> glDrawPassesFor(const GlDrawState& s) {
  const GlWriteMasks masks = glWriteMasksFor(s);
  const bool ate = s.test & 1;
  const uint32_t atst = (s.test >> 1) & 7;
  const uint32_t afail = (s.test >> 12) & 3;
  // The last field picks the pixels: 0 takes all, 1 those that pass the alpha test, 2 those that
  // fail. ATST 5 with AFAIL 1 gives pass 1 with full masks, then pass 2 without depth.
  if (!ate || atst == 1) return {GlDrawPass{masks, 0}};
  std::vector<GlDrawPass> passes;
  // ATST never: no pixel passes, so the failing pass draws everything.
  if (atst != 0) passes.push_back(GlDrawPass{masks, 1});
  // AFAIL 0 discards failing pixels; with ATST 0 the list is empty and nothing is drawn.
  if (afail == 0) return passes;
  GlWriteMasks failing = masks;
  if (afail == 1) {
    failing.depth = false;
  } else if (afail == 2) {
    failing.r = failing.g = failing.b = failing.a = false;
  } else {
    failing.a = false;
    failing.depth = false;
  }
  passes.push_back(GlDrawPass{failing, atst == 0 ? 0 : 2});
  return passes;
}
