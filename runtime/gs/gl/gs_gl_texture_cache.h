#pragma once
// The OpenGL backend's texture cache: maps the texture a primitive samples
// (TEX0, TEXA, its size and, for indexed formats, the CLUT) to a texture
// handle. Texels are decoded on the emulation side by the software
// rasterizer's own decoder and recorded as a "texupload"; they become a GL
// texture when the batch executes. A texture is decoded again only when the
// memory under it changed in content: a write generation, then the page
// counters of its pages, then a hash of those pages decide.
//
// Runs under the backend's mutex; touches nothing of GL.

#include <cstdint>
#include <unordered_map>

#include "gs_gl_pages.h"
#include "gs_gl_records.h"
#include "gs_gl_statistics.h"
#include "gs_records.h"

class GSCpuBackend;

// What a lookup reads and where it records.
struct GsGlTextureSources {
  const uint8_t* localMemory = nullptr;  // null: every content hash is the seed
  const GSCpuBackend* decoder = nullptr;  // its readTexels and CLUT
  const GsPageCounters* pages = nullptr;
  uint64_t clutHash = 0;
  GlCommandBatch* batch = nullptr;
  GsGlStatistics* statistics = nullptr;
};

// A handle is never 4095 or more: the lookup that would need the 4096th
// handle first empties the cache.
constexpr uint32_t kGsGlTextureHandleLimit = 4096;

class GsGlTextureCache {
 public:
  uint32_t lookup(const GsPrimitive& primitive, const GsGlTextureSources& sources);
  // Empties both maps, restarts handles at 0, records a "texreset" and forgets
  // the memo.
  void reset(GlCommandBatch& batch);
  void forgetMemo() { memo_.valid = false; }
  uint32_t nextHandle() const { return nextHandle_; }

  static uint64_t contentHash(const uint8_t* localMemory, uint32_t firstPage, uint32_t lastPage);

 private:
  struct Entry {
    uint32_t handle = 0;
    uint32_t firstPage = 0, lastPage = 0;
    uint64_t pageSum = 0;
    uint64_t generation = 0;
    uint64_t contentHash = 0;
  };
  struct Memo {
    bool valid = false;
    GsTex0 tex0;
    uint8_t TA0 = 0, AEM = 0, TA1 = 0;
    uint16_t width = 0, height = 0;
    uint64_t clutHash = 0, generation = 0;
    uint32_t handle = 0;
  };

  bool memoAnswers(const GsPrimitive& primitive, const GsGlTextureSources& sources) const;
  void remember(const GsPrimitive& primitive, const GsGlTextureSources& sources, uint32_t handle);
  uint32_t decode(const GsPrimitive& primitive, const GsGlTextureSources& sources, uint64_t hash, uint64_t salt);

  std::unordered_map<uint64_t, Entry> entries_;
  std::unordered_map<uint64_t, uint32_t> decoded_;
  uint32_t nextHandle_ = 0;
  Memo memo_;
};

// The cache key of the texture a primitive samples.
uint64_t gsTextureKey(const GsPrimitive& primitive, uint64_t clutHash);
