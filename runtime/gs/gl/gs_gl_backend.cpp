/*
 * Keeps local memory and the recorded GL work in step. Pixel writes, clears and transfers go to
 * the software rasterizer first, then mark the touched pages and inform the target registry, so
 * texture decodes and render targets do not go stale. Draws only append vertices and commands to
 * recording_, which uploads share, so the order of its commands matters. present swaps that batch
 * out, executes it, writes the pixels back and only then reads the picture and picks the target
 * that displayedTarget reports.
 */
#include "gs_gl_backend.h"

#include <algorithm>
#include <cstdio>

#include "gs_gl_draw_state.h"
#include "gs_gl_dump.h"
#include "gs_psm.h"

std::atomic<GsGlBackend*> activeGsGlBackend{nullptr};

namespace {

GsGlRendererOptions rendererOptions(const GsGlBackendOptions& o) {
  GsGlRendererOptions r;
  r.scale = o.scale;
  r.resolver = o.resolver;
  r.fragmentSource = o.fragmentSource;
  r.exactDepth = o.settings.exactDepth;
  return r;
}

bool targetColourPsm(uint32_t psm) { return psm == PSMCT32 || psm == PSMCT24; }

}  // namespace

GsGlBackend::GsGlBackend(GsGlBackendOptions options)
    : settings_(options.settings),
      dumpPath_(options.dumpPath),
      afterExecution_(options.afterExecution),
      inner_(std::make_unique<GSCpuBackend>()),
      renderer_(rendererOptions(options)),
      post_(options.postFragmentSource) {
  // drawPrimitive hands this copy to the texture cache instead of asking the rasterizer at each
  // draw, so it is read again wherever the CLUT may have changed: on attach, on reset and in
  // loadClut.
  cachedClutHash_ = inner_->clutHash();
}

GsGlBackend::~GsGlBackend() {
  GsGlBackend* self = this;
  // The exchange succeeds only while the global still points at this object, so destroying one
  // backend leaves another installed one in place.
  activeGsGlBackend.compare_exchange_strong(self, nullptr);
  if (renderer_.ready() && renderer_.ownsCurrentContext()) post_.release(renderer_.gl());
}

GsGlUploadSink GsGlBackend::uploadSink() { return GsGlUploadSink{localMemory_, &recording_, &statistics_}; }

// --- operations forwarded to the software rasterizer --------------------------------

void GsGlBackend::attachLocalMemory(uint8_t* localMemory, uint32_t sizeBytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  inner_->attachLocalMemory(localMemory, sizeBytes);
  localMemory_ = localMemory;
  cachedClutHash_ = inner_->clutHash();
}

void GsGlBackend::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  inner_->reset();
  textureCache_.reset(recording_);
  cachedClutHash_ = inner_->clutHash();
}

void GsGlBackend::loadClut(const GsTex0& tex0, const GsTexClut& texclut) {
  std::lock_guard<std::mutex> lock(mutex_);
  inner_->loadClut(tex0, texclut);
  cachedClutHash_ = inner_->clutHash();
}

void GsGlBackend::flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  inner_->flush();
}

// No lock here or in syncPoint: flush takes the mutex itself, and a std::mutex must not be locked
// twice by one thread.
void GsGlBackend::textureFlush() { flush(); }

void GsGlBackend::syncPoint(uint8_t) { flush(); }

uint32_t GsGlBackend::readTransferData(void* destination, uint32_t byteCount) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++statistics_.l2h;
  return inner_->readTransferData(destination, byteCount);
}

uint32_t GsGlBackend::readPixel(uint8_t psm, uint32_t blockPointer, uint32_t bufferWidth, uint32_t x, uint32_t y) {
  std::lock_guard<std::mutex> lock(mutex_);
  return inner_->readPixel(psm, blockPointer, bufferWidth, x, y);
}

void GsGlBackend::writePixel(uint8_t psm, uint32_t blockPointer, uint32_t bufferWidth, uint32_t x, uint32_t y,
                             uint32_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  inner_->writePixel(psm, blockPointer, bufferWidth, x, y, value);
  pages_.markPixelWrite(blockPointer);
  registry_.noteMemoryWrite(GsGlMemoryWrite{blockPointer, bufferWidth, psm, x, y, 1, 1});
}

void GsGlBackend::copyLocalMemory(std::vector<uint8_t>& destination) {
  std::lock_guard<std::mutex> lock(mutex_);
  inner_->copyLocalMemory(destination);
}

GsTransferStatus GsGlBackend::transferStatus() {
  std::lock_guard<std::mutex> lock(mutex_);
  return inner_->transferStatus();
}

// --- transfers and clears -------------------------------------------------------------

void GsGlBackend::markTransferPages() {
  const GsTransferSetup& t = transfer_;
  pages_.mark(gsPageRange(t.DBP, t.DBW, t.DPSM, t.DSAX, t.DSAY, t.RRW, t.RRH));
}

void GsGlBackend::noteTransferWrite() {
  const GsTransferSetup& t = transfer_;
  registry_.noteMemoryWrite(GsGlMemoryWrite{t.DBP, t.DBW, t.DPSM, t.DSAX, t.DSAY, t.RRW, t.RRH});
}

void GsGlBackend::refreshRenderTargets() { registry_.refreshAfterTransfer(transfer_, uploadSink()); }

void GsGlBackend::beginTransfer(const GsTransferSetup& setup) {
  std::lock_guard<std::mutex> lock(mutex_);
  transfer_ = setup;
  if (settings_.transferLog) GsGlLogs::process().transfer(setup, settings_.transferLogDbp);
  inner_->beginTransfer(setup);
  if (setup.XDIR != kGsHostToLocal && setup.XDIR != kGsLocalToLocal) return;
  markTransferPages();
  // A local-to-local copy has no data calls to follow, so the targets are refreshed right here; a
  // host-to-local transfer waits for its data in writeTransferData.
  if (setup.XDIR == kGsLocalToLocal) {
    ++statistics_.l2l;
    noteTransferWrite();
    refreshRenderTargets();
  }
}

void GsGlBackend::writeTransferData(const uint8_t* data, uint32_t byteCount) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Read before the write, since the last chunk turns the direction to idle and would hide that
  // this was a host-to-local transfer.
  const GsTransferStatus before = inner_->transferStatus();
  inner_->writeTransferData(data, byteCount);
  if (before.direction != kGsHostToLocal) return;
  markTransferPages();
  noteTransferWrite();
  // The transfer completes when this call takes it from host-to-local to
  // idle (its total is 0 by then).
  if (inner_->transferStatus().direction == kGsTransferIdle) refreshRenderTargets();
}

bool GsGlBackend::clearFrame(const GsDrawContext& context, uint32_t colour) {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool handled = inner_->clearFrame(context, colour);
  if (!handled) return false;
  const GsFrame& f = context.frame;
  const GsScissor& s = context.scissor;
  const uint32_t x = s.SCAX0, y = s.SCAY0;
  // Scissor bounds are inclusive, hence the + 1: SCAX0 = 0 and SCAX1 = 639 give w = 640. With
  // reversed bounds, max yields a size of 1 instead of letting the unsigned subtraction wrap.
  const uint32_t w = std::max(s.SCAX0, s.SCAX1) - x + 1u, h = std::max(s.SCAY0, s.SCAY1) - y + 1u;
  // Textures decoded from the cleared buffer must see the clear.
  pages_.mark(gsPageRange(f.FBP * 32, f.FBW, f.PSM, x, y, w, h));
  registry_.noteMemoryWrite(GsGlMemoryWrite{f.FBP * 32, f.FBW, f.PSM, x, y, w, h});
  // Only the cleared rectangle: the target's other pixels may hold draws of
  // this batch that local memory does not have yet.
  if (registry_.targets().count(f.FBP) != 0) registry_.uploadTargetRegion(f.FBP, x, y, w, h, uploadSink());
  return true;
}

// --- recording a draw -------------------------------------------------------------------

uint32_t GsGlBackend::renderTargetKey(const GsPrimitive& p) const {
  const GsTex0& t = p.context.tex0;
  // A key of 0 means no target, so the page is stored plus one: TBP0 = 0 gives 1 and TBP0 = 2240
  // gives 71. The texture must start on a page and match the target's buffer width, where TBW 0
  // counts as 1, or its texels would not line up.
  if (!settings_.renderTargetTextures || t.TBP0 % 32 != 0 || !targetColourPsm(t.PSM)) return 0;
  const GsGlRenderTarget* target = registry_.activeTarget(t.TBP0 / 32);
  if (target == nullptr || target->width != std::max<uint32_t>(t.TBW, 1) || !targetColourPsm(target->psm)) return 0;
  return t.TBP0 / 32 + 1;
}

void GsGlBackend::countTargetTexture(const GsPrimitive& p) {
  const GsTex0& t = p.context.tex0;
  const uint32_t page = t.TBP0 / 32;
  for (const auto& [fbp, target] : registry_.targets()) {
    // The test spans 16 rows of pages, each target.width pages long: width 10 at FBP 0 covers
    // pages 0 to 159. The first active match ends the search, so overlapping targets count once.
    if (!target.active || page < fbp || page >= fbp + target.width * 16) continue;
    ++(isIndexedPsm(t.PSM) ? statistics_.rtTexIndexed : statistics_.rtTexDirect);
    return;
  }
}

void GsGlBackend::drawPrimitive(const GsPrimitive& p) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++statistics_.prims;
  GlDrawState state = makeGlDrawState(p);
  if (p.TME) {
    const GsGlTextureSources sources{localMemory_, inner_.get(), &pages_, cachedClutHash_, &recording_, &statistics_};
    state.texture = textureCache_.lookup(p, sources) + 1;
    if (settings_.statsEnabled) countTargetTexture(p);
    if (settings_.clampLog) GsGlLogs::process().clamp(p);
    state.renderTargetKey = renderTargetKey(p);
  }
  const LastTarget& last = lastTarget_;
  // Registration is skipped while successive draws use the same buffers within one batch. The
  // generation forces the first draw after a batch swap to register again, because startBatch has
  // run in between. This must come before the draw's command is pushed, so that any target upload
  // recorded here runs ahead of the draw.
  if (last.fbp != int64_t(state.FBP) || last.fbw != state.FBW || last.psm != state.PSM ||
      last.zbp != int64_t(state.ZBP) || last.zpsm != state.ZPSM || last.generation != batchGeneration_) {
    registry_.registerDraw(state.FBP, state.FBW, state.PSM, state.ZBP, state.ZPSM, uploadSink());
    lastTarget_ = LastTarget{state.FBP, state.ZBP, state.FBW, state.PSM, state.ZPSM, batchGeneration_};
  }
  const size_t before = recording_.vertices.size();
  const uint32_t added = appendGlVertices(p, state, settings_.textureRangeInset, recording_.vertices);
  if (added == 0) return;
  if (settings_.spriteLog && p.type == kGsSprite)
    GsGlLogs::process().sprite(p, state, recording_.vertices.data() + before, settings_.spriteLogSeconds);
  statistics_.verts += added;
  // Only the newest command can absorb the draw, so an upload recorded in between keeps its place.
  // The new vertices directly follow that command's range: 6 more on a command of 6 make it 12.
  if (!recording_.commands.empty()) {
    GlCommand& previous = recording_.commands.back();
    if (previous.kind == kGlDraw && previous.state == state) {
      previous.vertexCount += added;
      return;
    }
  }
  GlCommand command;
  command.kind = kGlDraw;
  command.state = state;
  command.firstVertex = uint32_t(before);
  command.vertexCount = added;
  recording_.commands.push_back(command);
  ++statistics_.draws;
}

// --- the window thread --------------------------------------------------------------------

void GsGlBackend::executeGlCommands() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::swap(recording_, executing_);
    recording_.clear();
    // The registry and the generation change under the same lock as the swap, so no draw can enter
    // the new batch relying on a registration made for the old one.
    registry_.startBatch();
    ++batchGeneration_;
  }
  ++executedPresents_;
  dumpGsGlBatch(dumpPath_, settings_.dumpStart, executedPresents_, executing_);
  if (renderer_.prepare()) renderer_.execute(executing_);
  executing_.clear();
}

GsDisplayImage GsGlBackend::present(const GsDisplayRequest& request) {
  executeGlCommands();
  if (afterExecution_) afterExecution_();
  std::lock_guard<std::mutex> lock(mutex_);
  // Must precede inner_->present, which reads the picture from local memory and would otherwise
  // miss this batch's draws.
  statistics_.writeback += renderer_.writeBack(localMemory_, registry_, pages_);
  statistics_.rtCopies = renderer_.renderTargetCopies();
  ++statistics_.presents;
  if (settings_.statsEnabled && statistics_.presents % 120 == 0) std::fputs(statistics_.line().c_str(), stderr);
  GsDisplayImage image = inner_->present(request);
  if (settings_.displayLog) GsGlLogs::process().display(statistics_.presents, request, image);
  chooseDisplayedTarget(request, image);
  return image;
}

void GsGlBackend::chooseDisplayedTarget(const GsDisplayRequest& q, const GsDisplayImage& image) {
  if (image.pixels.empty() || image.width == 0 || image.height == 0) return;
  const uint64_t dispfb = (q.PMODE & 1) ? q.DISPFB1 : q.DISPFB2;
  const int64_t fbp = int64_t(dispfb & 0x1FF);
  // The history moves only on a change: presents of 0, 70, 70 leave previous at 0 and current at
  // 70, so the comparison below also works on repeated frames.
  if (fbp != currentDispFbp_) {
    previousDispFbp_ = currentDispFbp_;
    currentDispFbp_ = fbp;
  }
  int64_t candidate = fbp;
  // A flip to a buffer drawn after the one shown before: the game is still
  // drawing the new one, so the old one stays on screen.
  uint64_t fbpSequence = 0, previousSequence = 0;
  // With 0 shown before and 70 now, draw sequences 41 and 42 pick 0; if 0 then reaches 43, 70 is
  // chosen. The -1 test skips this until two different buffers have been presented.
  if (previousDispFbp_ != -1 && renderer_.targetTexture(uint32_t(previousDispFbp_)) != 0 &&
      renderer_.drawSequence(uint32_t(fbp), fbpSequence) &&
      renderer_.drawSequence(uint32_t(previousDispFbp_), previousSequence) && fbpSequence > previousSequence)
    candidate = previousDispFbp_;
  if (image.preferred) {
    // The preferred source is a block pointer; a target has one only when it
    // starts a page.
    if (image.sourceFBP % 32 == 0) candidate = image.sourceFBP / 32;
  } else if (renderer_.targetTexture(uint32_t(candidate)) == 0) {
    // Here sourceFBP is used as a page number, unlike the block pointer above. It is the fallback
    // when the candidate has no GL texture.
    candidate = image.sourceFBP;
  }
  // Relaxed order is enough because lock-free readers take just this number; displayedTarget reads
  // it together with the size under mutex_, so they match.
  displayedFbp_.store(int32_t(candidate), std::memory_order_relaxed);
  displayedWidth_ = image.width;
  displayedHeight_ = image.height;
}

bool GsGlBackend::displayedTarget(GsGlDisplayedTarget& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int32_t fbp = displayedFbp();
  if (!renderer_.ready() || fbp < 0 || displayedWidth_ == 0 || displayedHeight_ == 0) return false;
  const GLuint texture = renderer_.targetTexture(uint32_t(fbp));
  if (texture == 0) return false;
  out = GsGlDisplayedTarget{texture, renderer_.targetSize(), displayedWidth_, displayedHeight_, renderer_.scale(), fbp};
  return true;
}

GsGlStatistics GsGlBackend::statistics() {
  std::lock_guard<std::mutex> lock(mutex_);
  return statistics_;
}

GlCommandBatch GsGlBackend::recordingBatch() {
  std::lock_guard<std::mutex> lock(mutex_);
  return recording_;
}
