// GsCore's vertex queue: vertices in, complete primitives out to the backend,
// and the full-screen copy that becomes the preferred picture source.
#include <algorithm>
#include <cstdlib>

#include "gs_core.h"

namespace {

constexpr int kQueueSlots = 6;

// Vertices a primitive of the type needs; 0 for type 7, which draws nothing.
int verticesNeeded(uint8_t type) {
  switch (type) {
    case kGsPoint: return 1;
    case kGsLine:
    case kGsLineStrip:
    case kGsSprite: return 2;
    case kGsTriangle:
    case kGsTriangleStrip:
    case kGsTriangleFan: return 3;
    default: return 0;
  }
}

constexpr uint32_t kScreenWidth = 640, kScreenHeight = 448;

// ALPHA's low byte 0x64 is (Cs - Cd) * FIX + Cd.
bool isCopyBlend(uint64_t alpha) {
  const uint32_t fix = uint32_t((alpha >> 32) & 0xFF);
  return (alpha & 0xFF) == 0x64 && (fix == 0x60 || fix == 0x80);
}

bool coversScreen(const GsPrimitive& p) {
  const int32_t ox = p.context.xyoffset.OFX >> 4, oy = p.context.xyoffset.OFY >> 4;
  const int32_t xa = int32_t(p.vertices[0].x - float(ox)), ya = int32_t(p.vertices[0].y - float(oy));
  const int32_t xb = int32_t(p.vertices[1].x - float(ox)), yb = int32_t(p.vertices[1].y - float(oy));
  const int64_t left = std::min(xa, xb), top = std::min(ya, yb);
  const int64_t width = std::max<int64_t>(std::abs(int64_t(xb) - xa), 1);
  const int64_t height = std::max<int64_t>(std::abs(int64_t(yb) - ya), 1);
  return left <= 0 && top <= 0 && left + width - 1 >= kScreenWidth - 1 && top + height - 1 >= kScreenHeight - 1;
}

}  // namespace

void GsCore::queueVertex(uint32_t X, uint32_t Y, uint32_t Z, uint8_t fog, bool drawingKick) {
  GsVertex& v = vertexQueue_[vertexCount_ % kQueueSlots];
  v.x = float(X) / 16.0f;
  v.y = float(Y) / 16.0f;
  v.z = double(Z);
  v.r = regs_.R;
  v.g = regs_.G;
  v.b = regs_.B;
  v.a = regs_.A;
  v.q = regs_.Q;
  v.s = regs_.S;
  v.t = regs_.T;
  v.u = regs_.U;
  v.v = regs_.V;
  v.fog = fog;
  vertexKick(drawingKick);
}

void GsCore::vertexKick(bool drawingKick) {
  ++vertexCount_;
  const int needed = verticesNeeded(regs_.attributes.type);
  if (needed == 0) {
    // The vertices stay queued; the count keeps its slot modulo 6 without
    // growing past the queue.
    if (vertexCount_ >= 2 * kQueueSlots) vertexCount_ -= kQueueSlots;
    return;
  }
  if (vertexCount_ < needed) return;
  if (drawingKick && backend_) {
    GsPrimitive p;
    buildPrimitive(p, needed);
    notePreferredSource(p);
    backend_->drawPrimitive(p);
    if (!history_.paused()) {
      GsHistoryEntry e = historyEntry(kGsHistoryDraw);
      e.vertexCount = uint32_t(needed);
      e.xMin = e.xMax = p.vertices[0].x;
      e.yMin = e.yMax = p.vertices[0].y;
      e.zMin = e.zMax = p.vertices[0].z;
      e.alphaMin = e.alphaMax = p.vertices[0].a;
      for (int i = 1; i < needed; ++i) {
        const GsVertex& v = p.vertices[i];
        e.xMin = std::min(e.xMin, v.x);
        e.xMax = std::max(e.xMax, v.x);
        e.yMin = std::min(e.yMin, v.y);
        e.yMax = std::max(e.yMax, v.y);
        e.zMin = std::min(e.zMin, v.z);
        e.zMax = std::max(e.zMax, v.z);
        e.alphaMin = std::min(e.alphaMin, v.a);
        e.alphaMax = std::max(e.alphaMax, v.a);
      }
      recordHistoryLocked(e);
    }
  }
  advanceVertexQueue();
}

// A completed primitive leaves in the queue what the next one shares with it.
void GsCore::advanceVertexQueue() {
  switch (regs_.attributes.type) {
    case kGsLineStrip:
      vertexQueue_[0] = vertexQueue_[1];
      vertexCount_ = 1;
      break;
    case kGsTriangleStrip:
      vertexQueue_[0] = vertexQueue_[1];
      vertexQueue_[1] = vertexQueue_[2];
      vertexCount_ = 2;
      break;
    case kGsTriangleFan:
      vertexQueue_[1] = vertexQueue_[2];
      vertexCount_ = 2;
      break;
    default: vertexCount_ = 0; break;
  }
}

void GsCore::buildPrimitive(GsPrimitive& p, int vertexCount) const {
  const int count = std::clamp(vertexCount, 0, 3);
  for (int i = 0; i < count; ++i) p.vertices[i] = vertexQueue_[i];
  p.vertexCount = uint8_t(count);
  p.context = regs_.context[regs_.attributes.CTXT ? 1 : 0];
  regs_.attributes.copyTo(p);
  p.TA0 = regs_.TA0;
  p.AEM = regs_.AEM;
  p.TA1 = regs_.TA1;
  p.texclut = regs_.texclut;
  p.PABE = regs_.PABE;
  p.SCANMSK = regs_.SCANMSK;
  p.DIMX = regs_.DIMX;
  p.DTHE = regs_.DTHE;
  p.COLCLAMP = regs_.COLCLAMP;
  p.FCR = regs_.FCR;
  p.FCG = regs_.FCG;
  p.FCB = regs_.FCB;
  p.textureWidth = gsTextureExtent(p.context.tex0.TW);
  p.textureHeight = gsTextureExtent(p.context.tex0.TH);
  p.linearFilter = gsLinearFilterFromTex1(p.context.TEX1);
}

// A textured copy sprite over the whole screen in context 2 names a buffer
// the game shows in place of its frame buffer; anything else drawn into that
// frame buffer afterwards makes the copy stale.
void GsCore::notePreferredSource(const GsPrimitive& p) {
  const GsDrawContext& c = p.context;
  if (preferred_.valid && c.frame.FBP == preferred_.targetFBP) preferred_ = GsPreferredSource{};
  if (p.type != kGsSprite || p.vertexCount < 2) return;
  if (!p.TME || !p.ABE || !p.FST || p.CTXT != 1) return;
  if (c.tex0.TBP0 == c.frame.FBP || !isCopyBlend(c.ALPHA) || !coversScreen(p)) return;
  preferred_.source = GsFrame{c.tex0.TBP0, c.tex0.TBW, c.tex0.PSM, 0};
  preferred_.targetFBP = c.frame.FBP;
  preferred_.valid = 1;
}
