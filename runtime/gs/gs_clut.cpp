/*
 * Copies colour tables out of local memory for indexed textures. A TEX0 or TEX2 write enters at
 * load, where CLD decides whether to copy and which remembered base pointer to update; loadEntries
 * then derives the destination offset, source position and entry width. hash folds the 512
 * entries, in order, into one value.
 */
#include "gs_clut.h"

#include <algorithm>

#include "gs_local_memory.h"
#include "gs_psm.h"

void GsClut::reset() {
  std::fill(std::begin(entries_), std::end(entries_), uint16_t(0));
  cbp0_ = cbp1_ = 0;
}

void GsClut::load(const uint8_t* vram, const GsTex0& tex0, const GsTexClut& texclut) {
  if (!vram || !isIndexedPsm(tex0.PSM)) return;
  switch (tex0.CLD) {
    case 1: break;
    case 2: cbp0_ = tex0.CBP; break;
    case 3: cbp1_ = tex0.CBP; break;
    case 4:
      // Compares the base pointer alone: a new CSA or CPSM with the same CBP loads nothing.
      if (tex0.CBP == cbp0_) return;
      cbp0_ = tex0.CBP;
      break;
    case 5:
      if (tex0.CBP == cbp1_) return;
      cbp1_ = tex0.CBP;
      break;
    default: return;
  }
  loadEntries(vram, tex0, texclut);
}

namespace {
// Index 8 becomes 16, so entries 8 to 15 are read from x 0 to 7 of row 1.
uint32_t swapBits3And4(uint32_t i) { return (i & ~0x18u) | ((i & 0x08) << 1) | ((i & 0x10) >> 1); }
}  // namespace

void GsClut::loadEntries(const uint8_t* vram, const GsTex0& tex0, const GsTexClut& texclut) {
  bool clut32;
  uint32_t mask, base;
  if (isSixteenBitColourPsm(tex0.CPSM)) {
    clut32 = false;
    mask = 0x1FF;
    base = (uint32_t(tex0.CSA) << 4) & 0x1F0;
  } else if (tex0.CPSM == PSMCT32 || tex0.CPSM == PSMCT24) {
    clut32 = true;
    mask = 0xFF;
    base = (uint32_t(tex0.CSA) << 4) & 0xF0;
  } else {
    return;
  }
  const uint32_t count = isFourBitIndexPsm(tex0.PSM) ? 16 : 256;
  // An 8-bit texture with a 32-bit CSM1 table fills entries base..255 in
  // place; the loop ends at the table's last entry so it never runs past it.
  const bool inPlace = tex0.CSM == 0 && clut32 && count == 256;
  const uint32_t first = inPlace ? base : 0;
  const uint32_t end = inPlace ? 256 : count;
  const uint32_t width = texclut.CBW ? texclut.CBW : 1;
  for (uint32_t i = first; i < end; ++i) {
    int32_t x, y;
    uint32_t bw;
    if (tex0.CSM == 0) {
      const uint32_t j = swapBits3And4(i);
      x = int32_t(j & 0xF);
      y = int32_t(j >> 4);
      bw = 1;
    } else {
      x = int32_t(uint32_t(texclut.COU) * 16 + i);
      y = int32_t(texclut.COV);
      bw = width;
    }
    const uint32_t value = readPixelByPsm(vram, tex0.CPSM, tex0.CBP, bw, x, y);
    // A 16-bit table with CSA 31 has base 496, so i = 20 wraps to (20 + 496) & 511 = 4.
    const uint32_t entry = inPlace ? i : ((i + base) & mask);
    entries_[entry] = uint16_t(value);
    // entry is at most 255 here, so the high half stays inside the table.
    if (clut32) entries_[entry + 256] = uint16_t(value >> 16);
  }
}

uint64_t GsClut::hash() const {
  uint64_t h = 0x14650FB0739D0383ull;
  for (uint16_t e : entries_) h = (h ^ e) * 0x100000001B3ull;
  return h;
}
