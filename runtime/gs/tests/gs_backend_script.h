/*
 * Drives a backend with calls chosen by one seeded generator here, while a second one inside the
 * scene supplies the primitives. Nothing the backend returns influences the choices, so the same
 * seed and step count send two backends the same calls. Uploads and copies land in memory that
 * later draws sample, which lets a call carried out in the wrong order show up in the final bytes.
 */
#pragma once
// A reproducible mix of every recorded and synchronous backend call: the
// random scene's primitives with CLUT loads, indexed textures, uploads,
// local-to-local copies, pixel writes, clears, flushes and resets among them.
// Played on two backends it must leave the same local memory.

#include <vector>

#include "gs_random_scene.h"
#include "gs_raster_backend.h"

namespace gs_test {

inline void playBackendScript(GSRasterBackend& backend, uint32_t seed, int steps) {
  RandomScene scene(seed);
  // The XOR starts this generator from another seed than the scene's, so the choice of call does
  // not follow the same sequence as the primitives.
  std::mt19937 rng(seed ^ 0x5A5A);
  const auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
  GsTex0 indexed;
  indexed.TBP0 = 230 * 32;
  indexed.TBW = 4;
  indexed.PSM = PSMT8;
  indexed.TW = 8;
  indexed.TH = 6;
  indexed.CBP = 250 * 32;
  indexed.CPSM = PSMCT32;
  indexed.CLD = 1;
  std::vector<uint8_t> data;
  for (int i = 0; i < steps; ++i) {
    const int what = pick(1000);
    if (what < 900) {
      backend.drawPrimitive(scene.next());
    } else if (what < 915) {
      // CSA stays set in indexed, so later indexed sprites carry the value of the latest load.
      indexed.CSA = uint8_t(pick(16));
      backend.loadClut(indexed, GsTexClut{});
    } else if (what < 940) {
      GsPrimitive p = scene.next();
      p.type = kGsSprite;
      // The scene fills every entry of vertices whatever type it picked, so two are valid even
      // where it made a point.
      p.vertexCount = 2;
      p.TME = 1;
      p.FST = 1;
      p.context.tex0 = indexed;
      p.textureWidth = 256;
      p.textureHeight = 64;
      backend.drawPrimitive(p);
    } else if (what < 955) {
      GsTransferSetup s;
      s.DBP = uint32_t(pick(2) ? 230 * 32 : 250 * 32);
      s.DBW = 4;
      s.DPSM = pick(2) ? PSMT8 : PSMCT32;
      s.DSAX = uint16_t(pick(200));
      s.DSAY = uint16_t(pick(40));
      s.RRW = uint16_t(1 + pick(40));
      s.RRH = uint16_t(1 + pick(20));
      s.XDIR = kGsHostToLocal;
      backend.beginTransfer(s);
      data.resize(size_t(s.RRW) * s.RRH * (s.DPSM == PSMT8 ? 1 : 4));
      for (auto& b : data) b = uint8_t(rng());
      // In two pieces, the first ending inside a pixel.
      const uint32_t first = uint32_t(data.size() / 2 + 1);
      // A 3 x 2 PSMCT32 upload has 24 bytes: 13 go first, three pixels and one byte, then 11. A
      // single PSMT8 pixel leaves 0 bytes for the second call.
      backend.writeTransferData(data.data(), first);
      backend.writeTransferData(data.data() + first, uint32_t(data.size() - first));
    } else if (what < 962) {
      GsTransferSetup s;
      s.SBP = 0;
      s.SBW = 10;
      s.SPSM = PSMCT32;
      s.DBP = 160 * 32;
      s.DBW = 4;
      s.DPSM = PSMCT32;
      s.SSAX = uint16_t(pick(300));
      s.SSAY = uint16_t(pick(300));
      s.DSAX = uint16_t(pick(200));
      s.DSAY = uint16_t(pick(200));
      s.RRW = uint16_t(1 + pick(50));
      s.RRH = uint16_t(1 + pick(50));
      s.XDIR = kGsLocalToLocal;
      backend.beginTransfer(s);
    } else if (what < 975) {
      backend.writePixel(uint8_t(pick(2) ? PSMCT32 : PSMCT16), 0, 10, uint32_t(pick(640)), uint32_t(pick(448)),
                         uint32_t(rng()));
    } else if (what < 980) {
      GsDrawContext c = scene.next().context;
      // Left is at most 299 and right at least 300, top at most 199 and bottom at least 200, so
      // the box is never empty.
      c.scissor = {uint16_t(pick(300)), uint16_t(300 + pick(339)), uint16_t(pick(200)), uint16_t(200 + pick(247))};
      backend.clearFrame(c, uint32_t(rng()));
    } else if (what < 990) {
      backend.flush();
    } else if (what < 994) {
      backend.textureFlush();
    } else if (what < 998) {
      backend.syncPoint(uint8_t(pick(3) * 2));
    } else {
      backend.reset();
    }
  }
  backend.flush();
}

}  // namespace gs_test
