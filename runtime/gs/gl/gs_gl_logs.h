#pragma once
// The developer logs of the OpenGL backend ("[clamp]", "[spr]", "[trx]",
// "[disp]"), each capped as its switch says. The tables of what was already
// printed are process-wide: one default instance, guarded by its own mutex.

#include <cstdint>
#include <mutex>
#include <unordered_set>

#include "gs_gl_records.h"
#include "gs_records.h"

class GsGlLogs {
 public:
  static GsGlLogs& process();

  // BMQAC_CLAMPLOG: a region clamp or region repeat of a new CLAMP/TBP0 key
  // (at most 200 keys).
  void clamp(const GsPrimitive& primitive);
  // BMQAC_SPRLOG: a sprite of at least 16 x 16 pixels drawn once `seconds`
  // have passed since the process started, once per position and texture
  // (at most 4000 keys).
  void sprite(const GsPrimitive& primitive, const GlDrawState& state, const GlVertex* corners, int seconds);
  // BMQAC_TRXLOG: a PSMCT32 transfer to the DBP (or of width 16 when it is 0),
  // at most 40 lines.
  void transfer(const GsTransferSetup& setup, uint32_t dbp);
  // BMQAC_DISPLOG: the display registers and the picture's source whenever
  // they changed since the last line.
  void display(uint64_t present, const GsDisplayRequest& request, const GsDisplayImage& image);

 private:
  std::mutex mutex_;
  std::unordered_set<uint64_t> clampKeys_, spriteKeys_;
  uint32_t transferLines_ = 0;
  uint64_t lastRegisters_[6] = {0, 0, 0, 0, 0, 0};
  int64_t lastSource_ = -1;
};
