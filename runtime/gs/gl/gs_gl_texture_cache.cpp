/*
 * Turns the texture a primitive samples into a handle and records an upload only for content not
 * yet decoded. A lookup tries the memo of the last answer, then the entry under the texture's key,
 * which it checks from cheap to costly: write generation, page counters, hash of the pages. A
 * second map goes from content to handle, so a texture that returns to earlier content gets its
 * old handle back until the next reset.
 */
#include "gs_gl_texture_cache.h"

#include <algorithm>
#include <cstring>

#include "gs_cpu_backend.h"
#include "gs_local_memory.h"
#include "gs_psm.h"

namespace {

constexpr uint64_t kFnvPrime = 0x100000001b3ull;
constexpr uint64_t kKeySeed = 0x14650fb0739d0383ull;
constexpr uint64_t kGolden = 0x9e3779b97f4a7c15ull;

// Packs TEXA without overlap: AEM 1, TA1 0x80 and TA0 0x10 give 0x18010.
uint64_t texaValue(const GsPrimitive& p) {
  return (p.AEM ? 0x10000u : 0u) | uint32_t(p.TA1) << 8 | p.TA0;
}

}  // namespace

// TFX and TCC stay out of the key, so draws that differ only there share one entry. The CLUT
// counts only for indexed formats; otherwise each palette change would split direct-colour
// textures.
uint64_t gsTextureKey(const GsPrimitive& p, uint64_t clutHash) {
  const GsTex0& t = p.context.tex0;
  uint64_t k = (uint64_t(t.TBP0) ^ kKeySeed) * kFnvPrime;
  for (uint64_t value : {uint64_t(t.TBW), uint64_t(t.PSM), uint64_t(p.textureWidth), uint64_t(p.textureHeight),
                         texaValue(p)})
    k = (k ^ value) * kFnvPrime;
  if (isIndexedPsm(t.PSM)) {
    const uint64_t clutLayout = uint64_t(t.CSA) << 16 | uint64_t(t.CSM) << 8 | t.CPSM;
    k = (((k ^ clutHash) * kFnvPrime) ^ clutLayout) * kFnvPrime;
  }
  return k;
}

uint64_t GsGlTextureCache::contentHash(const uint8_t* localMemory, uint32_t firstPage, uint32_t lastPage) {
  uint64_t h = kGolden;
  if (localMemory == nullptr) return h;
  // Keeps the loop inside local memory when the span runs past its last page.
  lastPage = std::min(lastPage, kGsPageCount - 1);
  for (uint32_t page = firstPage; page <= lastPage; ++page) {
    const uint8_t* words = localMemory + size_t(page) * kGsPageBytes;
    for (uint32_t i = 0; i < kGsPageBytes / 8; ++i) {
      uint64_t w;
      std::memcpy(&w, words + 8 * i, 8);
      // Multiplication carries bits only upwards; the shifted term brings high bits back down.
      h = (h >> 29) + (h ^ w) * kFnvPrime;
    }
  }
  return h;
}

bool GsGlTextureCache::memoAnswers(const GsPrimitive& p, const GsGlTextureSources& sources) const {
  if (!memo_.valid || memo_.generation != sources.pages->generation()) return false;
  if (!(memo_.tex0 == p.context.tex0) || memo_.TA0 != p.TA0 || memo_.AEM != p.AEM || memo_.TA1 != p.TA1) return false;
  if (memo_.width != p.textureWidth || memo_.height != p.textureHeight) return false;
  return !isIndexedPsm(p.context.tex0.PSM) || memo_.clutHash == sources.clutHash;
}

void GsGlTextureCache::remember(const GsPrimitive& p, const GsGlTextureSources& sources, uint32_t handle) {
  memo_.valid = true;
  memo_.tex0 = p.context.tex0;
  memo_.TA0 = p.TA0;
  memo_.AEM = p.AEM;
  memo_.TA1 = p.TA1;
  memo_.width = p.textureWidth;
  memo_.height = p.textureHeight;
  memo_.clutHash = sources.clutHash;
  memo_.generation = sources.pages->generation();
  memo_.handle = handle;
}

void GsGlTextureCache::reset(GlCommandBatch& batch) {
  entries_.clear();
  decoded_.clear();
  nextHandle_ = 0;
  memo_.valid = false;
  GlCommand command;
  command.kind = kGlTextureReset;
  batch.commands.push_back(command);
}

// The batch and the page counters must be set; decoder, statistics and local memory may be null.
uint32_t GsGlTextureCache::lookup(const GsPrimitive& p, const GsGlTextureSources& sources) {
  if (memoAnswers(p, sources)) return memo_.handle;
  const GsTex0& t = p.context.tex0;
  const uint64_t key = gsTextureKey(p, sources.clutHash);
  // The salt contains the key, so equal bytes read with another format or size do not share a
  // handle.
  const uint64_t salt = ((uint64_t(t.TBP0) * kFnvPrime) ^ (t.TBP0 & 0x1F) ^ key) * kFnvPrime;
  // Must precede the search, since a reset would invalidate the entry found. With handles 0 to
  // 4094 given out, this resets even if the key is present.
  if (nextHandle_ + 1 >= kGsGlTextureHandleLimit) reset(*sources.batch);
  const GsPageSpan span = gsPageRange(t.TBP0, t.TBW, t.PSM, 0, 0, p.textureWidth, p.textureHeight);
  const uint64_t generation = sources.pages->generation();

  auto found = entries_.find(key);
  if (found != entries_.end()) {
    Entry& e = found->second;
    if (e.generation != generation) {
      const uint64_t sum = sources.pages->sum(e.firstPage, e.lastPage);
      if (sum != e.pageSum) {
        const uint64_t hash = contentHash(sources.localMemory, e.firstPage, e.lastPage);
        if (hash != e.contentHash) {
          e.handle = decode(p, sources, hash, salt);
          e.contentHash = hash;
        }
        // Stored even when the hash matched, so a rewrite with identical bytes is hashed only
        // once.
        e.pageSum = sum;
      }
      e.generation = generation;
    }
    remember(p, sources, e.handle);
    return e.handle;
  }
  const uint64_t hash = contentHash(sources.localMemory, span.first, span.last);
  const uint32_t handle = decode(p, sources, hash, salt);
  entries_[key] = Entry{handle, span.first, span.last, sources.pages->sum(span.first, span.last), generation, hash};
  remember(p, sources, handle);
  return handle;
}

uint32_t GsGlTextureCache::decode(const GsPrimitive& p, const GsGlTextureSources& sources, uint64_t hash,
                                  uint64_t salt) {
  const uint64_t content = (hash ^ salt) * kGolden;
  if (auto known = decoded_.find(content); known != decoded_.end()) return known->second;
  const uint32_t handle = nextHandle_++;
  // A zero size still yields a 1 x 1 texture.
  const uint32_t width = std::max<uint32_t>(p.textureWidth, 1), height = std::max<uint32_t>(p.textureHeight, 1);
  GlCommandBatch& batch = *sources.batch;
  GlCommand command;
  command.kind = kGlTextureUpload;
  command.handle = handle;
  command.width = width;
  command.height = height;
  // An offset, because the pixel vector may move as it grows; the pointer below is taken only
  // after the resize.
  command.poolOffset = batch.pixels.size();
  batch.commands.push_back(command);
  batch.pixels.resize(batch.pixels.size() + size_t(width) * height);
  uint32_t* texels = batch.pixels.data() + command.poolOffset;
  if (sources.decoder != nullptr)
    sources.decoder->readTexels(p, width, height, texels);
  else
    std::fill(texels, texels + size_t(width) * height, 0u);
  if (sources.statistics != nullptr) {
    ++sources.statistics->texDecodes;
    sources.statistics->texels += uint64_t(width) * height;
  }
  decoded_[content] = handle;
  return handle;
}
