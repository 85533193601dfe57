#pragma once
// The colour lookup table that indexed textures read: 512 16-bit entries. A
// 32-bit entry n (0..255) keeps its low half in entry n and its high half in
// entry n + 256; a 16-bit entry n (0..511) is entry n.

#include <cstdint>

#include "gs_records.h"

class GsClut {
 public:
  void reset();
  // The CLD decision of a TEX0/TEX2 write; loads only for indexed texture formats.
  void load(const uint8_t* vram, const GsTex0& tex0, const GsTexClut& texclut);
  // Loads the entries TEX0 and TEXCLUT describe, whatever CLD says.
  void loadEntries(const uint8_t* vram, const GsTex0& tex0, const GsTexClut& texclut);
  uint64_t hash() const;

  const uint16_t* entries() const { return entries_; }
  uint32_t cbp0() const { return cbp0_; }
  uint32_t cbp1() const { return cbp1_; }

 private:
  uint16_t entries_[512] = {};
  uint32_t cbp0_ = 0, cbp1_ = 0;
};
