#pragma once
// The OpenGL GS backend: draws the game's primitives with OpenGL into render
// targets at 1 to 6 times the GS resolution while keeping the 4 MiB of GS
// local memory exact.
//
//   auto backend = std::make_unique<GsGlBackend>(GsGlBackendOptions{.scale = 3});
//   gs.setBackend(std::move(backend));  // the front end calls the rest
//
// Two sides:
//   - the emulation side (the GS stage thread, or the game thread when the
//     stage is off; always through GsCore) calls the operations. Draws,
//     texture decodes and uploads into targets are not executed there but
//     recorded as commands, with their vertices and pixels, into the
//     recording batch. Everything that is not a draw goes straight to an
//     owned software rasterizer (GSCpuBackend): transfers, CLUT loads,
//     clears, pixel reads and writes, the transfer status and the picture
//     readout. Draws never reach it.
//   - the window thread, which owns the GL context, runs present(): it takes
//     the recording batch and executes it, writes the drawn pixels back into
//     local memory (so the readout, local-to-host transfers and texture
//     decodes see them), has the software rasterizer read the picture out,
//     and chooses the target the presentation shows.
//
// Locks: one plain mutex over the recording side, taken by every operation
// for its whole duration and always before the software rasterizer's own;
// GsCore's locks always come first. present holds it only to take the batch
// (so recording goes on while the GL work runs), for the write-back and for
// the choice of the displayed target. GL calls happen only in present, on the
// window thread.
//
// When the GL set-up fails (a missing entry point, a program that does not
// link), the failure is final: every present drops its batch, nothing is
// written back, and the picture holds only what transfers and clears put
// into local memory.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "gs_cpu_backend.h"
#include "gs_gl_logs.h"
#include "gs_gl_pages.h"
#include "gs_gl_post_process.h"
#include "gs_gl_records.h"
#include "gs_gl_renderer.h"
#include "gs_gl_settings.h"
#include "gs_gl_statistics.h"
#include "gs_gl_target_registry.h"
#include "gs_gl_texture_cache.h"
#include "gs_raster_backend.h"
#include "platform/gl_api.h"

struct GsGlBackendOptions {
  int scale = 1;  // internal scale, clamped to 1..6
  // Where the GL entry points come from; empty: the window thread's current
  // GLFW context. Tests inject their own.
  kiln::platform::GlResolver resolver;
  // Replace the built-in fragment stages of the draw and the post programs
  // when not empty (tests force a link failure).
  std::string fragmentSource;
  std::string postFragmentSource;
  GsGlSettings settings = GsGlSettings::process();
  std::string dumpPath = "../out/gsgl_dump.txt";
  // Tests: runs in present between the batch's execution and the write-back,
  // without the lock, as an emulation-side write would arrive there.
  std::function<void()> afterExecution;
};

// What the presentation shows: the displayed target's texture and the part of
// it that holds the picture.
struct GsGlDisplayedTarget {
  uint32_t texture = 0;       // GL name
  uint32_t textureSize = 0;   // texels square (1024 x scale)
  uint32_t width = 0, height = 0;  // the picture, GS pixels
  int scale = 1;
  int32_t fbp = -1;
};

class GsGlBackend final : public GSRasterBackend {
 public:
  explicit GsGlBackend(GsGlBackendOptions options = {});
  // Frees the containers and the software rasterizer; GL objects are left to
  // the context.
  ~GsGlBackend() override;
  GsGlBackend(const GsGlBackend&) = delete;
  GsGlBackend& operator=(const GsGlBackend&) = delete;

  void attachLocalMemory(uint8_t* localMemory, uint32_t sizeBytes) override;
  void reset() override;
  void drawPrimitive(const GsPrimitive& primitive) override;
  void loadClut(const GsTex0& tex0, const GsTexClut& texclut) override;
  void beginTransfer(const GsTransferSetup& setup) override;
  void writeTransferData(const uint8_t* data, uint32_t byteCount) override;
  void flush() override;
  void textureFlush() override;
  void syncPoint(uint8_t reason) override;
  // Window thread: executes the batch, writes back, reads the picture out.
  GsDisplayImage present(const GsDisplayRequest& request) override;
  bool clearFrame(const GsDrawContext& context, uint32_t colour) override;
  uint32_t readTransferData(void* destination, uint32_t byteCount) override;
  uint32_t readPixel(uint8_t psm, uint32_t blockPointer, uint32_t bufferWidth, uint32_t x, uint32_t y) override;
  void writePixel(uint8_t psm, uint32_t blockPointer, uint32_t bufferWidth, uint32_t x, uint32_t y,
                  uint32_t value) override;
  void copyLocalMemory(std::vector<uint8_t>& destination) override;
  GsTransferStatus transferStatus() override;

  // Window thread: takes the recording batch and runs it (the first step of
  // present).
  void executeGlCommands();

  // The FBP of the target the presentation shows, -1 before the first
  // present with a picture. Any thread, without the lock.
  int32_t displayedFbp() const { return displayedFbp_.load(std::memory_order_relaxed); }
  // Window thread: the displayed target, when the GL set-up is ready, the
  // target has a texture and the picture a size.
  bool displayedTarget(GsGlDisplayedTarget& out);

  // Window thread: the displayed target through the post passes into an
  // output texture of exactly width x height (gs_gl_post_process.h); false
  // for a size below 1, without a ready GL set-up or displayed target, or
  // when the post program failed.
  bool postProcess(int32_t width, int32_t height, int32_t filter, bool fxaa, float sharpen, uint32_t& texture);
  const GsGlPostProcessor& postProcessor() const { return post_; }

  int scale() const { return renderer_.scale(); }
  bool glReady() const { return renderer_.ready(); }
  bool glFailed() const { return renderer_.failed(); }
  GsGlStatistics statistics();
  // A copy of the batch being recorded (tests and tools).
  GlCommandBatch recordingBatch();
  // Window thread: the GL side (tests read targets back through it).
  const GsGlRenderer& renderer() const { return renderer_; }

 private:
  struct LastTarget {
    int64_t fbp = -1, zbp = -1;
    uint32_t fbw = 0, psm = 0, zpsm = 0;
    uint64_t generation = ~uint64_t(0);
  };

  // The callers below hold mutex_.
  GsGlUploadSink uploadSink();
  void markTransferPages();
  void noteTransferWrite();
  void refreshRenderTargets();
  uint32_t renderTargetKey(const GsPrimitive& primitive) const;
  void countTargetTexture(const GsPrimitive& primitive);
  void chooseDisplayedTarget(const GsDisplayRequest& request, const GsDisplayImage& image);

  const GsGlSettings settings_;
  const std::string dumpPath_;
  const std::function<void()> afterExecution_;
  std::mutex mutex_;
  std::unique_ptr<GSCpuBackend> inner_;
  uint8_t* localMemory_ = nullptr;
  GsTransferSetup transfer_;
  GlCommandBatch recording_;
  GsGlTextureCache textureCache_;
  GsGlTargetRegistry registry_;
  GsPageCounters pages_;
  uint64_t cachedClutHash_ = 0;
  LastTarget lastTarget_;
  uint64_t batchGeneration_ = 0;
  GsGlStatistics statistics_;

  // Window thread.
  GlCommandBatch executing_;
  uint64_t executedPresents_ = 0;
  GsGlRenderer renderer_;
  GsGlPostProcessor post_;

  // The displayed target (written under mutex_ on the window thread).
  std::atomic<int32_t> displayedFbp_{-1};
  uint32_t displayedWidth_ = 0, displayedHeight_ = 0;
  int64_t currentDispFbp_ = -1, previousDispFbp_ = -1;
};

// The installed OpenGL backend, or null. Set by installGsGlBackend and never
// cleared while the program runs (the presentation reaches the backend
// through it); a backend that goes away clears it.
extern std::atomic<GsGlBackend*> activeGsGlBackend;
