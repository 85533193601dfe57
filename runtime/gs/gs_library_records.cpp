/*
 * Fills the graphics library's records as plain values, without touching guest memory or the GS.
 * Register words are packed field by field, with sizes defaulted and rounded up to whole pages
 * first. The double-buffer builder ties the rest together: it works out one display and one draw
 * environment, places the Z buffer by the page count, adds a clear sprite on request and copies
 * the result into both halves.
 */
#include "gs_library_records.h"

#include <algorithm>

#include "gs_core.h"

namespace {

constexpr uint64_t kXyCentre = 2048;

// The drawing offset that puts a width x height screen's top-left corner at
// (0, 0): 2048 minus half the size, in 12.4 fixed point.
uint64_t centredOffset(int32_t size) { return uint64_t((int64_t(kXyCentre) - size / 2) << 4) & 0xFFFFu; }

// ZTE is set in every case, and a test of 0 becomes 1 (always pass), giving 0x30000.
uint64_t testWord(uint32_t ztest) {
  const uint64_t ztst = (ztest & 3u) == 0 ? 1u : (ztest & 3u);
  return 1ull << 16 | ztst << 17;
}

// An XYZ2 value at Z 0.
uint64_t xyz2(uint64_t x, uint64_t y) { return (x & 0xFFFFu) | (y & 0xFFFFu) << 16; }

// Only 0 is replaced; a negative size goes through unchanged.
int32_t orDefault(int32_t value, int32_t fallback) { return value == 0 ? fallback : value; }

}  // namespace

// A record left at its zero defaults fails this test, which is how a buffer built without a clear
// is recognised.
bool GsClearRecord::holdsClear() const {
  return (pairs[2].reg & 0xFF) == kGsRGBAQ && (pairs[3].reg & 0xFF) == kGsXYZ2 && (pairs[4].reg & 0xFF) == kGsXYZ2;
}

int32_t gsBufferPages(uint32_t psm, uint32_t width, uint32_t height, uint64_t modeWord) {
  const int32_t w = (int32_t(int16_t(width)) + 63) / 64;
  const int32_t h16 = int16_t(height);
  const int32_t h = (psm & 2u) != 0 ? (h16 + 63) / 64 : (h16 + 31) / 32;
  int32_t pages = w * h;
  // The mask keeps bytes 0, 1, 4 and 5, so the field mode and the constant in bytes 2 and 3 have
  // no say.
  if ((modeWord & 0xFFFF0000FFFFull) != 1) pages *= 2;
  return int16_t(pages);
}

GsDrawEnvironment buildDrawEnvironment(const GsDrawEnvironmentSetup& s) {
  // A Z test of 0 also masks Z writes, so drawing, the clear sprite included, leaves the Z buffer
  // alone.
  const uint64_t zmsk = (s.ztest & 3u) == 0 ? 1u : 0u;
  GsDrawEnvironment env;
  env.pairs[0] = {uint64_t(s.fbp & 0x1FFu) | uint64_t(s.fbw & 0x3Fu) << 16 | uint64_t(s.psm & 0x3Fu) << 24,
                  kGsFRAME_1};
  env.pairs[1] = {uint64_t(s.zbp & 0x1FFu) | uint64_t(s.zpsm & 0xFu) << 24 | zmsk << 32, kGsZBUF_1};
  env.pairs[2] = {centredOffset(s.width) | centredOffset(s.height) << 32, kGsXYOFFSET_1};
  // Scissor edges are inclusive: 640 x 448 gives 639 and 447.
  env.pairs[3] = {uint64_t(uint32_t(s.width - 1) & 0x7FFu) << 16 | uint64_t(uint32_t(s.height - 1) & 0x7FFu) << 48,
                  kGsSCISSOR_1};
  env.pairs[4] = {1, kGsPRMODECONT};
  env.pairs[5] = {1, kGsCOLCLAMP};
  env.pairs[6] = {s.dither, kGsDTHE};
  env.pairs[7] = {testWord(s.ztest), kGsTEST_1};
  return env;
}

GsClearRecord buildClear(int32_t width, int32_t height, uint32_t colour, uint32_t ztest, int context) {
  const uint64_t test = context == 0 ? kGsTEST_1 : kGsTEST_2;
  const uint64_t x0 = centredOffset(width), y0 = centredOffset(height);
  // Adding the full width to the left edge keeps odd sizes whole. For 640 the edges are 1728 and
  // 2368, which the drawing offset turns into 0 and 640.
  const uint64_t x1 = uint64_t((int64_t(kXyCentre) - width / 2 + width) << 4);
  const uint64_t y1 = uint64_t((int64_t(kXyCentre) - height / 2 + height) << 4);
  GsClearRecord clear;
  clear.pairs[0] = {0x30000, test};  // Z test on, always passing
  clear.pairs[1] = {6u | uint64_t(context != 0) << 9, kGsPRIM};
  clear.pairs[2] = {colour, kGsRGBAQ};
  clear.pairs[3] = {xyz2(x0, y0), kGsXYZ2};
  clear.pairs[4] = {xyz2(x1, y1), kGsXYZ2};
  clear.pairs[5] = {testWord(ztest), test};
  return clear;
}

GsDoubleBuffer buildDoubleBuffer(const GsDoubleBufferSetup& s) {
  const int32_t width = orDefault(s.width, 640), height = orDefault(s.height, 448);
  const uint32_t fbw = uint32_t(std::max(1, (width + 63) / 64));
  GsDisplayEnvironment display;
  display.PMODE = 0x8007;
  display.SMODE2 = s.mode.smode2();
  display.DISPFB = (uint64_t(s.psm & 0x1Fu) << 6 | (fbw & 0x3Fu)) << 9;
  display.DISPLAY = 636u | 32u << 12 | uint64_t(uint32_t(width - 1) & 0xFFFu) << 32 |
                    uint64_t(uint32_t(height - 1) & 0x7FFu) << 44;

  GsDrawEnvironmentSetup draw;
  draw.width = width;
  draw.height = height;
  draw.fbw = fbw;
  draw.psm = s.psm;
  draw.zbp = uint32_t(gsBufferPages(s.psm, uint32_t(width), uint32_t(height), s.modeWord));
  draw.zpsm = s.zpsm;
  draw.ztest = s.ztest;

  GsDoubleBuffer buffer;
  buffer.display[0] = buffer.display[1] = display;
  // NLOOP is 14 with a clear (8 draw pairs and 6 clear pairs) and 8 without, so the GIF stops
  // before the unused clear record.
  buffer.gifTag0.lo = s.clear ? 0x100000000000800Eull : 0x1000000000008008ull;
  buffer.gifTag0.hi = 0x0E0E0E0E0E0E0E0Eull;
  buffer.gifTag1 = buffer.gifTag0;
  // Both halves start out identical, with frame base 0 in display and drawing alike.
  buffer.draw0 = buffer.draw1 = buildDrawEnvironment(draw);
  if (s.clear) buffer.clear0 = buffer.clear1 = buildClear(width, height, 0, s.ztest, 0);
  return buffer;
}

void initDisplayEnvironment(GsDisplayEnvironment& env, uint32_t psm, int32_t width, int32_t height, uint32_t dx,
                            uint32_t dy) {
  width = orDefault(width, 640);
  height = orDefault(height, 448);
  env.DISPFB = uint64_t(uint32_t((width + 63) / 64) & 0x3Fu) << 9 | uint64_t(psm & 0x1Fu) << 15;
  env.DISPLAY = uint64_t(dx & 0xFFFu) | uint64_t(dy & 0x7FFu) << 12 | uint64_t(uint32_t(width - 1) & 0xFFFu) << 32 |
                uint64_t(uint32_t(height - 1) & 0x7FFu) << 44;
}

uint32_t gifTagLoopCount(uint64_t tagLow, int64_t words) {
  if (words <= 0) return 0;
  const uint32_t flg = uint32_t(tagLow >> 58) & 3u;
  const uint32_t nregField = uint32_t(tagLow >> 60) & 0xFu;
  const uint64_t nreg = nregField == 0 ? 16 : nregField;
  uint64_t count = flg == 1 ? uint64_t(words) : uint64_t(words) / 2;
  // A PACKED tag of 3 registers followed by 14 words has 7 qwords: 7 / 3 is 2 with a remainder, so
  // 3 loops. The other formats keep the plain qword count.
  if (flg == 0 || flg == 1) count = count / nreg + (count % nreg != 0 ? 1 : 0);
  return uint32_t(count);
}
