/*
 * Prints diagnostic lines to stderr and remembers enough to stay quiet about repeats or beyond a
 * limit. clamp, sprite and transfer drop input of no interest before they lock; display locks
 * first and compares with the last printed state. One mutex covers all the tables and is held
 * while printing, so lines from different threads come out one after another. None of the methods
 * reads its switch, so that check belongs to the caller.
 */
#include "gs_gl_logs.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "gs_gl_draw_state.h"
#include "gs_psm.h"

namespace {

// The process's start, as near as this unit can take it: its first use.
std::chrono::steady_clock::time_point processStart() {
  // Set by the first call and unchanged afterwards. Without the load-time call below, sprite()
  // would count its delay from the first large sprite.
  static const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  return start;
}
// Taken while the program loads.
const auto gStartedAtLoad = processStart();

}  // namespace

GsGlLogs& GsGlLogs::process() {
  static GsGlLogs logs;
  return logs;
}

void GsGlLogs::clamp(const GsPrimitive& p) {
  const uint64_t clampRegister = p.context.CLAMP;
  const uint32_t wms = clampRegister & 3, wmt = (clampRegister >> 2) & 3;
  if (wms < 2 && wmt < 2) return;
  const GsTex0& t = p.context.tex0;
  // CLAMP uses 44 bits, so the shift by 20 loses none of them, and the 14-bit TBP0 fits
  // underneath: different pairs get different keys.
  const uint64_t key = (clampRegister << 20) ^ t.TBP0;
  std::lock_guard<std::mutex> lock(mutex_);
  if (clampKeys_.count(key) != 0 || clampKeys_.size() >= 200) return;
  clampKeys_.insert(key);
  std::fprintf(stderr,
               "[clamp] wms %u wmt %u minu %llu maxu %llu minv %llu maxv %llu tbp %u psm %x %ux%u fst %u lin %u "
               "prim %u\n",
               wms, wmt, (unsigned long long)((clampRegister >> 4) & 0x3FF),
               (unsigned long long)((clampRegister >> 14) & 0x3FF), (unsigned long long)((clampRegister >> 24) & 0x3FF),
               (unsigned long long)((clampRegister >> 34) & 0x3FF), t.TBP0, t.PSM, p.textureWidth, p.textureHeight,
               p.FST, p.linearFilter, p.type);
}

// Needs a primitive with two vertices and, in corners, the six entries appendGlVertices made for
// it.
void GsGlLogs::sprite(const GsPrimitive& p, const GlDrawState& state, const GlVertex* corners, int seconds) {
  const GsSpriteCorners c = spriteCorners(p);
  if (std::abs(c.x1 - c.x0) < 16 || std::abs(c.y1 - c.y0) < 16) return;
  if (std::chrono::steady_clock::now() - processStart() < std::chrono::seconds(seconds)) return;
  // After the shift by 16 below, 12 bits of each coordinate remain above TBP0. Positions are
  // therefore told apart modulo 4096, and a corner at -1 is keyed as 0xFFF.
  const uint64_t position = uint64_t(uint32_t(c.x0)) << 36 | uint64_t(c.y0 & 0xFFF) << 24 |
                            uint64_t(c.x1 & 0xFFF) << 12 | uint64_t(c.y1 & 0xFFF);
  const uint64_t key = uint64_t(state.TBP0) ^ (position << 16);
  std::lock_guard<std::mutex> lock(mutex_);
  if (spriteKeys_.count(key) != 0 || spriteKeys_.size() >= 4000) return;
  spriteKeys_.insert(key);
  const GsVertex& a = p.vertices[0];
  const GsVertex& b = p.vertices[1];
  // corners[0] is the top-left corner, corners[4] the bottom-right one.
  std::fprintf(stderr,
               "[spr] fb %u xy %.3f,%.3f-%.3f,%.3f raw %.4f,%.4f-%.4f,%.4f st %.3f,%.3f-%.3f,%.3f fst %u lin %u tex %u "
               "tbp %u psm %x %ux%u abe %u alpha %x clamp %u,%u\n",
               state.FBP, corners[0].x, corners[0].y, corners[4].x, corners[4].y, a.x, a.y, b.x, b.y, corners[0].s,
               corners[0].t, corners[4].s, corners[4].t, state.FST, state.bilinear, state.texture, state.TBP0,
               state.TPSM, state.textureWidth, state.textureHeight, state.ABE, state.alpha, state.WMS, state.WMT);
}

void GsGlLogs::transfer(const GsTransferSetup& s, uint32_t dbp) {
  if (s.DPSM != PSMCT32) return;
  if (dbp != 0 ? s.DBP != dbp : s.RRW != 16) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // No key is kept here, so identical transfers each use up one of the lines.
  if (transferLines_ >= 40) return;
  ++transferLines_;
  std::fprintf(stderr, "[trx] dir %u dbp %x dbw %u psm %x pos %u,%u size %ux%u\n", s.XDIR, s.DBP, s.DBW, 0u, s.DSAX,
               s.DSAY, s.RRW, s.RRH);
}

void GsGlLogs::display(uint64_t present, const GsDisplayRequest& q, const GsDisplayImage& image) {
  const uint64_t registers[6] = {q.PMODE, q.SMODE2, q.DISPFB1, q.DISPLAY1, q.DISPFB2, q.DISPLAY2};
  std::lock_guard<std::mutex> lock(mutex_);
  // The source starts as -1, which no unsigned FBP widened to 64 bits can equal, so the first call
  // prints even with all registers zero. Width, height and the preferred flag are printed but do
  // not trigger a line by themselves.
  bool changed = int64_t(image.sourceFBP) != lastSource_;
  for (int i = 0; i < 6; ++i) changed = changed || registers[i] != lastRegisters_[i];
  if (!changed) return;
  for (int i = 0; i < 6; ++i) lastRegisters_[i] = registers[i];
  lastSource_ = image.sourceFBP;
  std::fprintf(stderr,
               "[disp] present %llu pmode %llx smode2 %llx dispfb1 %llx display1 %llx dispfb2 %llx display2 %llx -> "
               "src %u %ux%u pref %d\n",
               (unsigned long long)present, (unsigned long long)q.PMODE, (unsigned long long)q.SMODE2,
               (unsigned long long)q.DISPFB1, (unsigned long long)q.DISPLAY1, (unsigned long long)q.DISPFB2,
               (unsigned long long)q.DISPLAY2, image.sourceFBP, image.width, image.height, int(image.preferred));
}
