#pragma once
// The window-thread half of the OpenGL GS backend: the GL set-up, the render
// targets (RGBA8, 1024 x scale texels square, GS pixel (x, y) covering the
// scale x scale texels from (x * scale, y * scale), row 0 the frame's top
// row), their 32-bit float depth buffers, the decoded textures, and the
// execution of a recorded batch and the write-back of what it drew.
//
// Every call belongs to the thread whose GL context is current (the window
// thread); nothing here locks. The write-back reads local memory's layout
// from the recording side, so its caller holds the backend's mutex.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "gs_gl_draw_program.h"
#include "gs_gl_records.h"
#include "platform/gl_api.h"

class GsGlTargetRegistry;
class GsPageCounters;

struct GsGlRendererOptions {
  int scale = 1;                          // 1..6
  kiln::platform::GlResolver resolver;    // empty: the current GLFW context's
  std::string vertexSource;               // empty: the built-in draw program
  std::string fragmentSource;
  bool exactDepth = true;                 // BMQAC_ZEXACT
};

// An inclusive rectangle of GS pixels; empty while maxX < minX.
struct GsGlDirtyRect {
  int32_t minX = 1024, minY = 1024, maxX = -1, maxY = -1;
  bool empty() const { return maxX < minX || maxY < minY; }
};

class GsGlRenderer {
 public:
  explicit GsGlRenderer(GsGlRendererOptions options);
  // Deletes the GL objects when the context they were made with is current
  // on the calling thread; otherwise leaves them to the context.
  ~GsGlRenderer();
  GsGlRenderer(const GsGlRenderer&) = delete;
  GsGlRenderer& operator=(const GsGlRenderer&) = delete;

  // The GL set-up at the first call (entry points, draw program, vertex
  // array), its outcome afterwards; a failure is final.
  bool prepare();
  bool ready() const { return setup_ == Setup::kReady; }
  bool failed() const { return setup_ == Setup::kFailed; }

  // Runs the batch's commands in order, with the GL state of the caller
  // saved around them. Needs prepare() to have answered true.
  void execute(const GlCommandBatch& batch);

  // Copies the drawn rectangles of every target into local memory in the
  // target's format, leaving the pixels that the registry's fresh writes
  // cover; each rectangle is marked in the page counters. Answers the number
  // of pixels written back.
  uint64_t writeBack(uint8_t* localMemory, const GsGlTargetRegistry& registry, GsPageCounters& pages);

  int scale() const { return scale_; }
  uint32_t targetSize() const { return 1024u * uint32_t(scale_); }
  // The colour texture of the target at FBP, 0 when it has none.
  GLuint targetTexture(uint32_t fbp) const;
  // The sequence number of the last draw or upload executed into FBP; false
  // when there was none.
  bool drawSequence(uint32_t fbp, uint64_t& sequence) const;
  uint64_t renderTargetCopies() const { return renderTargetCopies_; }
  const kiln::platform::GlApi& gl() const { return gl_; }
  // Texture name of a handle, 0 when none (tests).
  GLuint textureOfHandle(uint32_t handle) const;

  // An RGBA8 texture (nearest, edge-clamped) and its framebuffer; they only
  // grow.
  struct Scratch {
    GLuint texture = 0, framebuffer = 0;
    uint32_t width = 0, height = 0;
  };
  // Grows a scratch target to at least w x h (the write-back's and the post
  // passes').
  void ensureScratch(Scratch& scratch, uint32_t w, uint32_t h);
  // The context of the set-up is current on the calling thread.
  bool ownsCurrentContext() const { return context_ != nullptr && context_ == kiln::platform::currentGlContext(); }
  // After GL work outside the renderer that bound other framebuffers.
  void forgetBoundFramebuffer() { boundFramebuffer_ = kNoFramebuffer; }
  // The draw program's vertex array (the post passes bind it; they read no
  // attributes).
  GLuint drawVertexArray() const { return program_.vertexArray(); }

 private:
  enum class Setup { kNotTried, kReady, kFailed };
  struct TargetTexture {
    GLuint texture = 0;
    GsGlDirtyRect dirty;
    uint32_t frameWidth = 1, psm = 0;
  };
  // A scaled upload: the 1x rectangle's texture and the framebuffers it is
  // blitted through.
  struct ScaledUpload {
    GLuint texture = 0;
    uint32_t width = 0, height = 0;
    GLuint readFramebuffer = 0, drawFramebuffer = 0;
  };
  struct TexelFormat {
    GLint internalFormat;
    GLenum format, type, attachment;
    GLbitfield blitMask;
  };

  void decideDepthMode();
  void executeCommand(const GlCommandBatch& batch, const GlCommand& command);
  void executeDraw(const GlCommand& command);
  void setTextureUniforms(const GlDrawState& state);
  void applyBlend(const GlDrawState& state);
  void uploadTexture(const GlCommandBatch& batch, const GlCommand& command);
  void uploadTarget(const GlCommandBatch& batch, const GlCommand& command);
  void uploadDepth(const GlCommandBatch& batch, const GlCommand& command);
  void uploadRectangle(GLuint target, const GlCommand& command, const void* data, const TexelFormat& format,
                       ScaledUpload& path);
  void resetTextures();

  TargetTexture& targetEntry(uint32_t fbp);
  GLuint depthTexture(uint32_t zbp);
  void bindRenderTarget(uint32_t fbp, uint32_t zbp);
  bool bindRenderTargetTexture(const GlDrawState& state);
  GLuint newTexture(GLint internalFormat, uint32_t width, uint32_t height, GLenum format, GLenum type);
  void clearColourTexture(GLuint texture);
  void clearDepthTexture(GLuint texture);
  void nextSequence(uint32_t fbp) { drawSequence_[fbp] = ++sequenceCounter_; }
  void releaseGlObjects();

  static constexpr GLuint kNoFramebuffer = 0xFFFFFFFFu;

  int scale_;
  kiln::platform::GlResolver resolver_;
  std::string vertexSource_, fragmentSource_;
  bool exactDepthSwitch_;
  Setup setup_ = Setup::kNotTried;
  bool exactDepth_ = false;
  const void* context_ = nullptr;  // the context of the set-up

  kiln::platform::GlApi gl_;
  GsGlDrawProgram program_;
  GLuint boundFramebuffer_ = kNoFramebuffer;
  GLuint writeBackFramebuffer_ = 0;
  // Scaled uploads of colour and of depth; their draw framebuffers also
  // clear new targets.
  ScaledUpload colourUpload_, depthUpload_;
  Scratch writeBackScratch_;
  // Direct sampling of a render target: its copy.
  GLuint copyTexture_ = 0, copyDestinationFb_ = 0, copySourceFb_ = 0;
  int64_t lastCopyFbp_ = -1;
  uint64_t lastCopySequence_ = 0;
  uint64_t renderTargetCopies_ = 0;

  std::vector<GLuint> textureHandles_;
  std::map<uint32_t, TargetTexture> targetTextures_;
  std::map<uint32_t, GLuint> depthTextures_;
  std::map<uint64_t, GLuint> framebuffers_;
  std::map<uint32_t, uint64_t> drawSequence_;
  uint64_t sequenceCounter_ = 0;
  std::vector<uint32_t> readback_;
};
