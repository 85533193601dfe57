/*
 * Takes a rasterized pixel through scissor, fog, alpha, destination-alpha and depth tests, then
 * blending and the masked writes to frame and depth buffer. preparePixelSetup decodes a
 * primitive's registers once, and processPixel reads the result for each pixel; plotTracedPixel
 * wraps processPixel with frame reads and records the change. The setup holds pointers to the
 * primitive and local memory, so both must outlive it.
 */
#include "gs_pixel_pipeline.h"

#include <algorithm>

#include "gs_cpu_settings.h"
#include "gs_pixel_diagnostics.h"
#include "gs_psm.h"
#include "gs_row_window.h"
#include "gs_texture_sampler.h"

GsPixelSetup preparePixelSetup(uint8_t* vram, const GsPixelFunctionTables& functions, const GsPrimitive& p) {
  const GsDrawContext& c = p.context;
  GsPixelSetup s;
  s.vram = vram;
  s.primitive = &p;
  s.framePsm = c.frame.PSM & 0x3F;
  s.frameRead = functions.read[s.framePsm];
  s.frameWrite = functions.write[s.framePsm];
  s.zRead = functions.read[c.zbuf.PSM & 0x3F];
  s.zWrite = functions.write[c.zbuf.PSM & 0x3F];
  // Frame and depth pointers count 8192-byte pages, hence 32 blocks each: page 3 is block 96.
  s.frameBp = c.frame.FBP * 32;
  s.zBp = c.zbuf.ZBP * 32;
  s.width = std::max<uint32_t>(c.frame.FBW, 1);
  s.frame16 = isSixteenBitColourPsm(s.framePsm);
  s.frame24 = s.framePsm == PSMCT24;
  s.frame32 = s.framePsm == PSMCT32;
  s.scax0 = c.scissor.SCAX0;
  s.scax1 = c.scissor.SCAX1;
  s.scay0 = c.scissor.SCAY0;
  s.scay1 = c.scissor.SCAY1;
  const GsRowWindow& window = currentRowWindow();
  // The row window is captured here, so a later change needs a new setup. If it misses the
  // scissor, rowLow exceeds rowHigh and no pixel passes.
  s.rowLow = std::max(s.scay0, window.low);
  s.rowHigh = std::min(s.scay1, window.high);
  s.fog = p.FGE != 0;
  s.fcr = p.FCR;
  s.fcg = p.FCG;
  s.fcb = p.FCB;
  // For example, 0x5080D enables the alpha test as a > 0x80, discards on failure, and passes depth
  // when z >= stored.
  const uint64_t test = c.TEST;
  s.ate = test & 1;
  s.atst = uint8_t((test >> 1) & 7);
  s.aref = uint8_t((test >> 4) & 0xFF);
  s.afail = uint8_t((test >> 12) & 3);
  s.date = (test >> 14) & 1;
  s.datm = (test >> 15) & 1;
  s.ztst = uint8_t((test >> 17) & 3);
  s.abe = p.ABE != 0;
  s.pabe = p.PABE != 0;
  const uint64_t alpha = c.ALPHA;
  // For example, 0x44 selects (source - destination) * source alpha + destination.
  s.blendA = uint8_t(alpha & 3);
  s.blendB = uint8_t((alpha >> 2) & 3);
  s.blendC = uint8_t((alpha >> 4) & 3);
  s.blendD = uint8_t((alpha >> 6) & 3);
  s.blendFix = uint8_t((alpha >> 32) & 0xFF);
  s.fba = c.FBA & 1;
  s.fbmsk = c.frame.FBMSK;
  s.zmsk = c.zbuf.ZMSK != 0;
  const GsCpuSettings& settings = GsCpuSettings::process();
  s.statsTbp = settings.pixStatsTbp;
  s.countStats = settings.pixStatsTbp >= 0 && p.TME && int64_t(c.tex0.TBP0) == settings.pixStatsTbp;
  s.trace = settings.pixTraceX >= 0;
  s.traceX = settings.pixTraceX;
  s.traceY = settings.pixTraceY;
  // True when the colour reaches the frame unchanged and depth is untouched. 16-bit frames are
  // excluded because they need packing; the scissor still applies.
  s.plainWrite = !s.fog && !s.ate && !s.date && s.ztst == 1 && !s.abe && s.fbmsk == 0 && !s.fba && s.zmsk &&
                 !s.frame16 && !s.countStats && !s.trace;
  return s;
}

namespace {

inline void countOutcome(const GsPixelSetup& s, GsPixelOutcome outcome) {
  if (s.countStats) GsPixelStatistics::process().count(outcome, s.statsTbp);
}

inline bool alphaTestPasses(uint8_t atst, uint8_t a, uint8_t aref) {
  switch (atst) {
    case 0: return false;
    case 1: return true;
    case 2: return a < aref;
    case 3: return a <= aref;
    case 4: return a == aref;
    case 5: return a >= aref;
    case 6: return a > aref;
    default: return a != aref;
  }
}

inline uint8_t fogChannel(uint8_t c, uint8_t fc, uint8_t f) {
  // Each product is truncated separately: c 200, fc 100, f 128 gives 49 + 100 = 149. The sum stays
  // at or below 254, so it fits a byte.
  return uint8_t(((uint32_t(fc) * (255u - f)) >> 8) + ((uint32_t(c) * f) >> 8));
}

// The frame pixel as the blender sees it: 16-bit pixels widened without
// filling the low bits, PSMCT24 with alpha 0x80.
inline uint32_t widenDestination(const GsPixelSetup& s, uint32_t raw) {
  if (s.frame16) return widen16(raw);
  if (s.frame24) return (raw & 0xFFFFFF) | 0x80000000u;
  return raw;
}

inline int32_t blendChannel(const GsPixelSetup& s, int32_t cs, int32_t cd, int32_t as, int32_t ad) {
  const auto pick = [&](uint8_t sel) { return sel == 0 ? cs : (sel == 1 ? cd : 0); };
  const int32_t coefficient = s.blendC == 0 ? as : (s.blendC == 1 ? ad : int32_t(s.blendFix));
  // A coefficient of 128 means 1.0 and larger ones overshoot, hence the clamp. With selectors 0,
  // 1, 0, 1, cs 200, cd 100 and as 64 give 50 + 100 = 150.
  const int32_t v = (((pick(s.blendA) - pick(s.blendB)) * coefficient) >> 7) + pick(s.blendD);
  return std::clamp(v, 0, 255);
}

inline uint32_t packTo16(uint32_t v) {
  // Keeps the top five bits of each colour and the top alpha bit: 0x80FF8040 becomes 0xFE08.
  return ((v >> 3) & 0x1F) | (((v >> 11) & 0x1F) << 5) | (((v >> 19) & 0x1F) << 10) | ((v >> 31) << 15);
}

}  // namespace

void processPixel(const GsPixelSetup& s, int32_t x, int32_t y, uint32_t z, uint8_t r, uint8_t g, uint8_t b, uint8_t a,
                  uint8_t fog) {
  if (x < s.scax0 || x > s.scax1 || y < s.rowLow || y > s.rowHigh) {
    countOutcome(s, GsPixelOutcome::kScissor);
    return;
  }
  if (s.fog) {
    r = fogChannel(r, s.fcr, fog);
    g = fogChannel(g, s.fcg, fog);
    b = fogChannel(b, s.fcb, fog);
  }

  bool writeColour = true, writeZ = true, rgbOnly = false;
  // Failure modes other than 0 carry on to the later tests and can still count as written.
  if (s.ate && !alphaTestPasses(s.atst, a, s.aref)) {
    switch (s.afail) {
      case 0: countOutcome(s, GsPixelOutcome::kAlphaMask); return;
      case 1: writeZ = false; break;
      case 2: writeColour = false; break;
      default:
        writeZ = false;
        rgbOnly = s.frame32;  // other frame formats act as FB_ONLY
        break;
    }
  }

  const bool dateApplies = s.date && (s.frame32 || s.frame16);
  uint32_t rawDestination = 0;
  // Reads the frame only when a later step needs it; otherwise the destination stays 0. A new use
  // of the destination must add its condition here.
  if (dateApplies || (writeColour && (s.fbmsk != 0 || rgbOnly || s.abe)))
    rawDestination = s.frameRead(s.vram, s.frameBp, s.width, x, y);

  if (dateApplies) {
    const bool destinationAlpha = s.frame32 ? (rawDestination >> 31) & 1 : (rawDestination >> 15) & 1;
    if (destinationAlpha != s.datm) {
      countOutcome(s, GsPixelOutcome::kDate);
      return;
    }
  }

  // Mode 1 passes without a depth read, and mode 0 rejects without one.
  if (s.ztst != 1) {
    bool passes = false;
    if (s.ztst >= 2) {
      const uint32_t stored = s.zRead(s.vram, s.zBp, s.width, x, y);
      passes = s.ztst == 2 ? z >= stored : z > stored;
    }
    if (!passes) {
      countOutcome(s, GsPixelOutcome::kZFail);
      return;
    }
  }
  countOutcome(s, GsPixelOutcome::kWritten);

  if (writeColour) {
    const uint32_t destination = widenDestination(s, rawDestination);
    // With pabe set, only source alpha of 0x80 or more blends. This tests the alpha before fba
    // raises it.
    if (s.abe && (!s.pabe || (a & 0x80))) {
      const int32_t ad = int32_t(destination >> 24);
      r = uint8_t(blendChannel(s, r, int32_t(destination & 0xFF), a, ad));
      g = uint8_t(blendChannel(s, g, int32_t((destination >> 8) & 0xFF), a, ad));
      b = uint8_t(blendChannel(s, b, int32_t((destination >> 16) & 0xFF), a, ad));
    }
    uint32_t alpha = a;
    if (s.fba && !s.frame24) alpha |= 0x80;
    uint32_t value = uint32_t(r) | (uint32_t(g) << 8) | (uint32_t(b) << 16) | (alpha << 24);
    // Set mask bits keep the destination. This works on the 32-bit form, so it must precede the
    // 16-bit packing.
    if (s.fbmsk != 0) value = (value & ~s.fbmsk) | (destination & s.fbmsk);
    if (rgbOnly) value = (value & 0xFFFFFF) | (destination & 0xFF000000u);
    if (s.frame16) value = packTo16(value);
    s.frameWrite(s.vram, s.frameBp, s.width, x, y, value);
  }
  if (writeZ && !s.zmsk) s.zWrite(s.vram, s.zBp, s.width, x, y, z);
}

void plotTracedPixel(const GsPixelSetup& s, int32_t x, int32_t y, uint32_t z, uint8_t r, uint8_t g, uint8_t b,
                     uint8_t a, uint8_t fog) {
  const GsPrimitive& p = *s.primitive;
  GsPixelTraceEntry e;
  e.FBP = p.context.frame.FBP;
  e.type = p.type;
  e.TME = p.TME;
  e.ABE = p.ABE;
  e.TBP0 = p.context.tex0.TBP0;
  e.TPSM = p.context.tex0.PSM;
  e.textureWidth = p.textureWidth;
  e.textureHeight = p.textureHeight;
  e.TFX = p.context.tex0.TFX;
  e.TCC = p.context.tex0.TCC;
  e.CPSM = p.context.tex0.CPSM;
  e.CSA = p.context.tex0.CSA;
  // FIX 0x80 with low bits 0x44 gives 0x8044.
  e.alphaWord = uint32_t(((p.context.ALPHA >> 32) & 0xFF) << 8 | (p.context.ALPHA & 0xFF));
  e.test = uint32_t(p.context.TEST);
  e.z = z;
  e.r = r;
  e.g = g;
  e.b = b;
  e.a = a;
  e.fog = fog;
  // The reads must bracket processPixel. A rejected pixel is recorded too, and r, g, b, a are the
  // values before fog and blending.
  e.before = s.frameRead(s.vram, s.frameBp, s.width, x, y);
  processPixel(s, x, y, z, r, g, b, a, fog);
  e.after = s.frameRead(s.vram, s.frameBp, s.width, x, y);
  GsPixelTraceList::process().append(e);
}
