/*
 * Decides whether a primitive deserves a log line and prints it to stderr. maybeLog tests the
 * settings and the line limit first, then the primitive, then the elapsed time, and claims a place
 * under the limit before formatLine builds the text. The time base and the atomic counter are
 * shared by concurrent calls.
 */
#include "gs_primitive_log.h"

#include <algorithm>

#include "gs_gif_path.h"

GsPrimitiveLog::GsPrimitiveLog(const GsCpuSettings& settings) : settings_(settings) {}

GsPrimitiveLog& GsPrimitiveLog::process() {
  static GsPrimitiveLog log(GsCpuSettings::process());
  return log;
}

bool GsPrimitiveLog::selects(const GsPrimitive& p) const {
  if (settings_.primLogDark) {
    // The clamp keeps the index within 0 to 2, even for a vertex count of 0.
    const GsVertex& last = p.vertices[std::clamp<int>(p.vertexCount, 1, 3) - 1];
    if (p.TME || !p.ABE || last.r != 0 || last.g != 0 || last.b != 0) return false;
  }
  // Refusing types above 31 first bounds the shift.
  if (p.type > 31 || !((settings_.primLogTypeMask >> p.type) & 1)) return false;
  return settings_.primLogFbp < 0 || int64_t(p.context.frame.FBP) == settings_.primLogFbp;
}

void GsPrimitiveLog::maybeLog(const GsPrimitive& p) {
  std::call_once(timeBaseOnce_, [this] { timeBase_ = std::chrono::steady_clock::now(); });
  if (!settings_.primLogSet || logged_.load() >= settings_.primLogCount || !selects(p)) return;
  const auto elapsed = std::chrono::steady_clock::now() - timeBase_;
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  if (ns < settings_.primLogSeconds * 1000000000ll) return;
  // fetch_add gives each caller its own number: with a limit of 5 and 4 lines logged, two threads
  // may both pass the earlier test, but they draw 4 and 5 and only the first prints.
  if (logged_.fetch_add(1) >= settings_.primLogCount) return;
  const std::string line = formatLine(p, double(ns) / 1e9, currentGifPath());
  std::fputs(line.c_str(), stderr);
}

std::string GsPrimitiveLog::formatLine(const GsPrimitive& p, double seconds, int gifPath) {
  const GsDrawContext& c = p.context;
  char buffer[1024];
  int n = std::snprintf(
      buffer, sizeof buffer,
      "[prim] s=%.1f path=%d t=%d tme=%d fst=%d abe=%d iip=%d fb=%u/%u/%02x z=%u/%02x/m%d test=%llx alpha=%llx "
      "tex=%u/%u/%02x %ux%u tfx=%u tcc=%u cbp=%u cl=%llx sc=%d,%d-%d,%d ofs=%d,%d",
      seconds, gifPath, p.type, p.TME, p.FST, p.ABE, p.IIP, c.frame.FBP, c.frame.FBW, c.frame.PSM, c.zbuf.ZBP,
      c.zbuf.PSM, c.zbuf.ZMSK ? 1 : 0, (unsigned long long)c.TEST, (unsigned long long)c.ALPHA, c.tex0.TBP0,
      c.tex0.TBW, c.tex0.PSM, p.textureWidth, p.textureHeight, c.tex0.TFX, c.tex0.TCC, c.tex0.CBP,
      (unsigned long long)c.CLAMP, c.scissor.SCAX0, c.scissor.SCAY0, c.scissor.SCAX1, c.scissor.SCAY1,
      c.xyoffset.OFX >> 4, c.xyoffset.OFY >> 4);
  // snprintf returns the length it wanted, so a cut line is clamped to 1023 characters and an
  // error to none.
  std::string line(buffer, size_t(std::clamp(n, 0, int(sizeof buffer) - 1)));
  for (uint32_t i = 0; i < std::min<uint32_t>(p.vertexCount, 3); ++i) {
    const GsVertex& v = p.vertices[i];
    n = std::snprintf(buffer, sizeof buffer, " | v%u %.2f,%.2f z=%.0f rgba=%u,%u,%u,%u stq=%g,%g,%g uv=%u,%u", i,
                      double(v.x), double(v.y), v.z, v.r, v.g, v.b, v.a, double(v.s), double(v.t), double(v.q), v.u,
                      v.v);
    line.append(buffer, size_t(std::clamp(n, 0, int(sizeof buffer) - 1)));
  }
  line += '\n';
  return line;
}
