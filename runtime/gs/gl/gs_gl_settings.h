#pragma once
// Developer switches of the OpenGL GS backend, read from the environment once
// per process. A value beginning with 0 turns a default-on switch off.

#include <cstdint>
#include <functional>

struct GsGlSettings {
  bool statsEnabled = false;           // BMQAC_GSGL_STATS present: statistics every 120 presents
  uint64_t dumpStart = 0;              // BMQAC_GSGL_DUMP N: dump presents N to N + 39
  bool renderTargetTextures = true;    // BMQAC_RTTEX: sample render targets directly
  bool exactDepth = true;              // BMQAC_ZEXACT: zero-to-one depth where clip control exists
  bool textureRangeInset = true;       // BMQAC_TEXCLAMP: keep bilinear samples inside a sprite's texels
  bool spriteLog = false;              // BMQAC_SPRLOG seconds: "[spr]" lines
  int spriteLogSeconds = 0;
  bool clampLog = false;               // BMQAC_CLAMPLOG present: "[clamp]" lines
  bool transferLog = false;            // BMQAC_TRXLOG hex DBP: "[trx]" lines
  uint32_t transferLogDbp = 0;
  bool displayLog = false;             // BMQAC_DISPLOG present: "[disp]" lines

  static GsGlSettings fromLookup(const std::function<const char*(const char*)>& lookup);
  static const GsGlSettings& process();
};
