/*
 * Executes recorded command batches with OpenGL and copies rendered pixels back to GS local
 * memory. prepare loads the entry points and builds the program once; execute sets the shared
 * state and runs the commands in order, making a colour texture per FBP, a depth texture per ZBP
 * and a framebuffer per pair on demand. Draws widen their target's dirty rectangle, which
 * writeBack reads back, stores in the target's format and clears. Helpers that bind a framebuffer
 * of their own must forget the cached binding, or bindRenderTarget would skip a bind it needs.
 */
#include "gs_gl_renderer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "gs_gl_draw_mapping.h"
#include "gs_gl_entry_points.h"
#include "gs_gl_pages.h"
#include "gs_gl_saved_state.h"
#include "gs_gl_target_registry.h"
#include "gs_local_memory.h"
#include "gs_psm.h"

using kiln::platform::GlApi;

namespace {

// Scissor off for a blit or a clear, back as it was afterwards.
class ScissorOff {
 public:
  // was_ takes the state in the initialiser list, before the body switches the test off.
  explicit ScissorOff(const GlApi& gl) : gl_(gl), was_(gl.IsEnabled(GL_SCISSOR_TEST)) { gl.Disable(GL_SCISSOR_TEST); }
  ~ScissorOff() {
    if (was_) gl_.Enable(GL_SCISSOR_TEST);
  }

 private:
  const GlApi& gl_;
  GLboolean was_;
};

// The depth mode is decided once per process, by the first batch.
struct DepthMode {
  std::once_flag decided;
  bool exact = false;
};
// A function-local static, so that all renderers of the process share one decision.
DepthMode& depthMode() {
  static DepthMode mode;
  return mode;
}

// Any class other than point and line draws as triangles, not just class 4.
GLenum primitiveMode(uint8_t cls) {
  if (cls == kGlClassPoint) return GL_POINTS;
  if (cls == kGlClassLine) return GL_LINES;
  return GL_TRIANGLES;
}

}  // namespace

// Only stores settings; the entry points are loaded in prepare. The scale is forced into 1 to 6,
// so 0 becomes 1 and 9 becomes 6, and an empty shader source selects the built-in one.
GsGlRenderer::GsGlRenderer(GsGlRendererOptions options)
    : scale_(std::clamp(options.scale, 1, 6)),
      resolver_(options.resolver ? std::move(options.resolver) : kiln::platform::currentContextResolver()),
      vertexSource_(options.vertexSource.empty() ? kGsDrawVertexSource : options.vertexSource),
      fragmentSource_(options.fragmentSource.empty() ? kGsDrawFragmentSource : options.fragmentSource),
      exactDepthSwitch_(options.exactDepth) {}

// Deletes only when the context seen by prepare is current: in another one the same names could
// belong to other objects.
GsGlRenderer::~GsGlRenderer() {
  if (ready() && context_ != nullptr && context_ == kiln::platform::currentGlContext()) releaseGlObjects();
}

// Names of 0 are skipped, because several of these objects, such as the copy texture and the
// scratch textures, are made only when first needed.
void GsGlRenderer::releaseGlObjects() {
  const auto textures = [&](std::initializer_list<GLuint> names) {
    for (GLuint t : names)
      if (t != 0) gl_.DeleteTextures(1, &t);
  };
  const auto framebuffers = [&](std::initializer_list<GLuint> names) {
    for (GLuint f : names)
      if (f != 0) gl_.DeleteFramebuffers(1, &f);
  };
  for (auto& [fbp, entry] : targetTextures_) textures({entry.texture});
  for (auto& [zbp, texture] : depthTextures_) textures({texture});
  for (auto& [key, framebuffer] : framebuffers_) framebuffers({framebuffer});
  resetTextures();
  textures({colourUpload_.texture, depthUpload_.texture, writeBackScratch_.texture, copyTexture_});
  framebuffers({writeBackFramebuffer_, colourUpload_.readFramebuffer, colourUpload_.drawFramebuffer,
                depthUpload_.readFramebuffer, depthUpload_.drawFramebuffer, writeBackScratch_.framebuffer,
                copyDestinationFb_, copySourceFb_});
  program_.release(gl_);
}

// Runs its set-up once; later calls only report the outcome.
bool GsGlRenderer::prepare() {
  if (setup_ != Setup::kNotTried) return ready();
  // Set before any work, so that each early return below leaves the failure final without marking
  // it itself.
  setup_ = Setup::kFailed;
  context_ = kiln::platform::currentGlContext();
  GlApi loaded;
  if (!loadGlFunctions(resolver_, loaded)) return false;
  // The table is taken over only when loading succeeded, so gl_ is not left half replaced.
  gl_ = loaded;
  {
    // The program's set-up binds a vertex array and a buffer of its own.
    GLint vertexArray = 0, arrayBuffer = 0;
    gl_.GetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray);
    gl_.GetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
    const bool built = program_.build(gl_, vertexSource_, fragmentSource_);
    gl_.BindVertexArray(GLuint(vertexArray));
    gl_.BindBuffer(GL_ARRAY_BUFFER, GLuint(arrayBuffer));
    if (!built) return false;
  }
  gl_.GenFramebuffers(1, &writeBackFramebuffer_);
  for (ScaledUpload* path : {&colourUpload_, &depthUpload_}) {
    gl_.GenFramebuffers(1, &path->readFramebuffer);
    gl_.GenFramebuffers(1, &path->drawFramebuffer);
  }
  setup_ = Setup::kReady;
  const GLubyte* renderer = gl_.GetString(GL_RENDERER);
  std::fprintf(stderr, "[gs-gl] OpenGL GS backend ready (%s)\n", renderer ? reinterpret_cast<const char*>(renderer) : "?");
  decideDepthMode();
  return true;
}

// The first renderer to get here decides for the process, so a later one with another
// exactDepthSwitch_ still follows it.
void GsGlRenderer::decideDepthMode() {
  DepthMode& mode = depthMode();
  std::call_once(mode.decided, [&] {
    const bool available = gl_.hasClipControl();
    mode.exact = available && exactDepthSwitch_;
    std::fprintf(stderr, "[gs-gl] exact depth (zero-to-one clip control): %s\n",
                 mode.exact ? "on" : available ? "off" : "unavailable");
  });
  // A renderer also needs clip control among its own entry points, since execute calls it whenever
  // exactDepth_ is set.
  exactDepth_ = mode.exact && gl_.hasClipControl();
}

// Leaves the new texture bound to the active unit. The storage is allocated without data, so its
// contents are undefined until they are cleared or uploaded.
GLuint GsGlRenderer::newTexture(GLint internalFormat, uint32_t width, uint32_t height, GLenum format, GLenum type) {
  GLuint texture = 0;
  gl_.GenTextures(1, &texture);
  gl_.BindTexture(GL_TEXTURE_2D, texture);
  gl_.TexImage2D(GL_TEXTURE_2D, 0, internalFormat, GLsizei(width), GLsizei(height), 0, format, type, nullptr);
  gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return texture;
}

// Gives a new target transparent black instead of undefined contents. A clear obeys the scissor
// and the colour mask, so both are opened first.
void GsGlRenderer::clearColourTexture(GLuint texture) {
  ScissorOff scissor(gl_);
  gl_.BindFramebuffer(GL_DRAW_FRAMEBUFFER, colourUpload_.drawFramebuffer);
  gl_.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  gl_.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  gl_.ClearColor(0, 0, 0, 0);
  gl_.Clear(GL_COLOR_BUFFER_BIT);
  // Detached again, so that the shared upload framebuffer does not keep a reference to the target.
  gl_.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  forgetBoundFramebuffer();
}

void GsGlRenderer::clearDepthTexture(GLuint texture) {
  ScissorOff scissor(gl_);
  gl_.BindFramebuffer(GL_DRAW_FRAMEBUFFER, depthUpload_.drawFramebuffer);
  gl_.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, texture, 0);
  // This framebuffer has no colour attachment, so no colour buffer may be selected for drawing.
  gl_.DrawBuffer(GL_NONE);
  gl_.DepthMask(GL_TRUE);
  // Larger depths are nearer on the GS, so 0 is the farthest value and lets the first draws pass.
  // Afterwards the clear value returns to GL's default of 1.
  gl_.ClearDepth(0.0);
  gl_.Clear(GL_DEPTH_BUFFER_BIT);
  gl_.ClearDepth(1.0);
  gl_.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
  forgetBoundFramebuffer();
}

// Finds or makes the colour texture of an FBP. An existing one is never replaced here, which keeps
// the attachments of the cached framebuffers valid.
GsGlRenderer::TargetTexture& GsGlRenderer::targetEntry(uint32_t fbp) {
  TargetTexture& entry = targetTextures_[fbp];
  if (entry.texture == 0) {
    entry.texture = newTexture(GL_RGBA8, targetSize(), targetSize(), GL_RGBA, GL_UNSIGNED_BYTE);
    clearColourTexture(entry.texture);
  }
  return entry;
}

// The depth counterpart of targetEntry: one texture per ZBP, so frames with different FBPs can
// share a depth buffer.
GLuint GsGlRenderer::depthTexture(uint32_t zbp) {
  GLuint& texture = depthTextures_[zbp];
  if (texture == 0) {
    texture = newTexture(GL_DEPTH_COMPONENT32F, targetSize(), targetSize(), GL_DEPTH_COMPONENT, GL_FLOAT);
    clearDepthTexture(texture);
  }
  return texture;
}

void GsGlRenderer::bindRenderTarget(uint32_t fbp, uint32_t zbp) {
  // FBP in the upper 32 bits and ZBP in the lower: each pair has a key of its own.
  const uint64_t key = uint64_t(fbp) << 32 | zbp;
  auto found = framebuffers_.find(key);
  GLuint framebuffer;
  if (found == framebuffers_.end()) {
    // Both textures come before the bind below, because making one binds another framebuffer for
    // its clear.
    const GLuint colour = targetEntry(fbp).texture;
    const GLuint depth = depthTexture(zbp);
    gl_.GenFramebuffers(1, &framebuffer);
    gl_.BindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    gl_.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
    gl_.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, depth, 0);
    // An incomplete framebuffer is reported but still cached, so the message appears once per pair
    // and not at each draw.
    if (gl_.CheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
      std::fprintf(stderr, "[gs-gl] incomplete framebuffer fbp=%u zbp=%u\n", fbp, zbp);
    framebuffers_[key] = framebuffer;
    boundFramebuffer_ = framebuffer;
    return;
  }
  framebuffer = found->second;
  if (framebuffer == boundFramebuffer_) return;
  gl_.BindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
  boundFramebuffer_ = framebuffer;
}

// Unlike targetEntry it makes nothing: 0 means that this FBP has no target yet.
GLuint GsGlRenderer::targetTexture(uint32_t fbp) const {
  auto found = targetTextures_.find(fbp);
  return found != targetTextures_.end() ? found->second.texture : 0;
}

// Returns false and leaves sequence untouched for an FBP without a recorded draw or upload.
bool GsGlRenderer::drawSequence(uint32_t fbp, uint64_t& sequence) const {
  auto found = drawSequence_.find(fbp);
  if (found == drawSequence_.end()) return false;
  sequence = found->second;
  return true;
}

// A handle beyond the table gives 0, the same as one that was never uploaded.
GLuint GsGlRenderer::textureOfHandle(uint32_t handle) const {
  return handle < textureHandles_.size() ? textureHandles_[handle] : 0;
}

// Does nothing until prepare has succeeded. State shared by all draws is set here once; what
// differs between them is left to executeDraw.
void GsGlRenderer::execute(const GlCommandBatch& batch) {
  if (!ready()) return;
  SavedGlState saved(gl_);
  const GsGlDrawUniforms& u = program_.uniforms();
  const GLsizei size = GLsizei(targetSize());
  gl_.Disable(GL_CULL_FACE);
  // GS pixels are exact: no driver may dither them.
  gl_.Disable(GL_DITHER);
  gl_.Enable(GL_SCISSOR_TEST);
  gl_.Viewport(0, 0, size, size);
  gl_.UseProgram(program_.program());
  // Vertices are in 1x pixels of a 1024 x 1024 space whatever the scale; only the viewport grows,
  // so recorded batches need not know the scale.
  gl_.Uniform2f(u.rt, 1024.0f, 1024.0f);
  if (exactDepth_) gl_.ClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
  gl_.Uniform1i(u.zdirect, exactDepth_ ? 1 : 0);
  gl_.Uniform1i(u.tex, 0);
  gl_.BindVertexArray(program_.vertexArray());
  gl_.BindBuffer(GL_ARRAY_BUFFER, program_.vertexBuffer());
  if (!batch.vertices.empty())
    gl_.BufferData(GL_ARRAY_BUFFER, GLsizeiptr(batch.vertices.size() * sizeof(GlVertex)), batch.vertices.data(),
                   GL_STREAM_DRAW);
  // Upload pixels are tightly packed 32-bit words, so rows carry neither padding nor a separate
  // stride.
  gl_.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
  gl_.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  // SavedGlState and code outside the renderer may have changed the binding since the last batch.
  forgetBoundFramebuffer();
  for (const GlCommand& command : batch.commands) executeCommand(batch, command);
  // Clip control is context state that other drawing shares, so GL's default range comes back.
  if (exactDepth_) gl_.ClipControl(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
  forgetBoundFramebuffer();
}

void GsGlRenderer::executeCommand(const GlCommandBatch& batch, const GlCommand& command) {
  switch (command.kind) {
    case kGlDraw:
      // Counted before the draw runs: a draw that samples its own target then sees a new number
      // and takes a fresh copy.
      nextSequence(command.state.FBP);
      executeDraw(command);
      break;
    case kGlTextureUpload: uploadTexture(batch, command); break;
    case kGlTargetUpload: uploadTarget(batch, command); break;
    case kGlDepthUpload: uploadDepth(batch, command); break;
    case kGlTextureReset: resetTextures(); break;
    default: break;
  }
}

void GsGlRenderer::executeDraw(const GlCommand& command) {
  const GlDrawState& s = command.state;
  const GsGlDrawUniforms& u = program_.uniforms();
  // Comes before the texture set-up, which may bind other framebuffers for a copy and then returns
  // to this pair.
  bindRenderTarget(s.FBP, s.ZBP);
  TargetTexture& target = targetEntry(s.FBP);
  // The dirty area grows by the whole scissor rectangle, not by the vertices' bounds, so it may
  // cover more than was drawn.
  target.dirty.minX = std::min<int32_t>(target.dirty.minX, s.SCAX0);
  target.dirty.minY = std::min<int32_t>(target.dirty.minY, s.SCAY0);
  // Columns past the frame's width would land on other rows of the buffer in
  // local memory: they are not written back.
  const int32_t lastColumn = std::min<int32_t>(1023, int32_t(std::max<uint32_t>(s.FBW, 1)) * 64 - 1);
  target.dirty.maxX = std::max<int32_t>(target.dirty.maxX, std::min<int32_t>(s.SCAX1, lastColumn));
  target.dirty.maxY = std::max<int32_t>(target.dirty.maxY, std::min<int32_t>(s.SCAY1, 1023));
  // The latest draw's width and format apply to the whole target when writeBack stores it.
  target.frameWidth = s.FBW;
  target.psm = s.PSM;

  // The scissor ends are inclusive, hence the + 1: columns 0 to 639 at 2x make a width of 1280.
  gl_.Scissor(GLint(s.SCAX0) * scale_, GLint(s.SCAY0) * scale_, (GLint(s.SCAX1) - GLint(s.SCAX0) + 1) * scale_,
              (GLint(s.SCAY1) - GLint(s.SCAY0) + 1) * scale_);
  gl_.Enable(GL_DEPTH_TEST);
  gl_.DepthFunc(glDepthFunctionFor(s));
  applyBlend(s);
  gl_.Uniform1i(u.tme, s.texture != 0 ? 1 : 0);
  if (s.texture != 0) setTextureUniforms(s);
  gl_.Uniform1i(u.fge, s.FGE);
  gl_.Uniform1i(u.iip, s.IIP);
  gl_.Uniform1i(u.fba, s.FBA);
  // ATST sits in bits 1 to 3 of TEST and AREF in bits 4 to 11.
  gl_.Uniform1i(u.atst, GLint((s.test >> 1) & 7));
  gl_.Uniform1f(u.aref, float((s.test >> 4) & 0xFF));
  gl_.Uniform3f(u.fogCol, float(s.FCR), float(s.FCG), float(s.FCB));

  const GLenum mode = primitiveMode(s.primitiveClass);
  // Write masks cannot vary by fragment, so the same vertices are drawn once per pass, each with
  // its own masks and alpha test setting.
  for (const GlDrawPass& pass : glDrawPassesFor(s)) {
    gl_.ColorMask(pass.masks.r, pass.masks.g, pass.masks.b, pass.masks.a);
    gl_.DepthMask(pass.masks.depth);
    gl_.Uniform1i(u.atPass, pass.alphaTestPass);
    gl_.DrawArrays(mode, GLint(command.firstVertex), GLsizei(command.vertexCount));
  }
}

void GsGlRenderer::setTextureUniforms(const GlDrawState& s) {
  const GsGlDrawUniforms& u = program_.uniforms();
  // When the render target has no texture yet, the draw falls back to the uploaded one.
  const bool direct = s.renderTargetKey != 0 && bindRenderTargetTexture(s);
  if (!direct) {
    // The state stores the handle plus 1; the caller has already ruled out 0.
    const uint32_t handle = s.texture - 1;
    gl_.BindTexture(GL_TEXTURE_2D, textureOfHandle(handle));
    const GLint filter = s.bilinear ? GL_LINEAR : GL_NEAREST;
    // Filter and wrap are set at each draw, because draws with different modes can share one
    // texture.
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    const auto wrap = [](uint8_t mode) { return mode == 1 || mode == 2 ? GL_CLAMP_TO_EDGE : GL_REPEAT; };
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap(s.WMS));
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap(s.WMT));
  }
  gl_.Uniform1i(u.tfx, s.TFX);
  gl_.Uniform1i(u.tcc, s.TCC);
  gl_.Uniform1i(u.fst, s.FST);
  const float w = float(s.textureWidth), h = float(s.textureHeight);
  // The bound copy spans 1024 x 1024 GS pixels, not the texture's own size. Texel coordinates
  // (FST) therefore divide by 1024, while normalised ones shrink by size / 1024: a 640-wide
  // texture has a factor of 0.625.
  if (direct && s.FST) {
    gl_.Uniform2f(u.texSize, 1024.0f, 1024.0f);
    gl_.Uniform2f(u.uvScale, 1.0f, 1.0f);
  } else if (direct) {
    gl_.Uniform2f(u.texSize, w, h);
    gl_.Uniform2f(u.uvScale, w / 1024.0f, h / 1024.0f);
  } else {
    gl_.Uniform2f(u.texSize, w, h);
    gl_.Uniform2f(u.uvScale, 1.0f, 1.0f);
  }
}

void GsGlRenderer::applyBlend(const GlDrawState& s) {
  const GlBlendSetting b = glBlendFor(s);
  if (!b.enabled) {
    gl_.Disable(GL_BLEND);
    return;
  }
  gl_.Enable(GL_BLEND);
  // Alpha is written unchanged (one, zero) whatever the colour's equation: a
  // reverse subtraction would turn it into 0 - As.
  gl_.BlendEquationSeparate(b.equation, GL_FUNC_ADD);
  gl_.BlendFuncSeparate(b.sourceFactor, b.destinationFactor, GL_ONE, GL_ZERO);
  if (b.setsConstant) gl_.BlendColor(0, 0, 0, b.constantAlpha);
}

// Sampling a texture attached to the framebuffer being drawn is undefined in GL, so the target is
// sampled through a copy. Returns false when the FBP has no target.
bool GsGlRenderer::bindRenderTargetTexture(const GlDrawState& s) {
  const uint32_t fbp = s.renderTargetKey - 1;
  const GLuint source = targetTexture(fbp);
  if (source == 0) return false;
  const uint32_t size = targetSize();
  if (copyTexture_ == 0) {
    copyTexture_ = newTexture(GL_RGBA8, size, size, GL_RGBA, GL_UNSIGNED_BYTE);
    gl_.GenFramebuffers(1, &copyDestinationFb_);
    gl_.GenFramebuffers(1, &copySourceFb_);
    gl_.BindFramebuffer(GL_DRAW_FRAMEBUFFER, copyDestinationFb_);
    gl_.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, copyTexture_, 0);
    forgetBoundFramebuffer();
  }
  uint64_t sequence = 0;
  drawSequence(fbp, sequence);
  // The sequence number moves with each draw or upload to the target, so an unchanged one lets
  // consecutive draws reuse the copy.
  if (int64_t(fbp) != lastCopyFbp_ || sequence != lastCopySequence_) {
    {
      ScissorOff scissor(gl_);
      gl_.BindFramebuffer(GL_READ_FRAMEBUFFER, copySourceFb_);
      gl_.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, source, 0);
      gl_.BindFramebuffer(GL_DRAW_FRAMEBUFFER, copyDestinationFb_);
      // Copies only the texture's area, at internal resolution and capped at the target's side: a
      // width of 640 at 2x copies 1280 columns.
      const GLint w = GLint(std::min<uint32_t>(uint32_t(scale_) * s.textureWidth, size));
      const GLint h = GLint(std::min<uint32_t>(uint32_t(scale_) * s.textureHeight, size));
      gl_.BlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    forgetBoundFramebuffer();
    // The blit replaced the draw framebuffer that executeDraw had bound, so the draw's own pair
    // has to come back before its passes run.
    bindRenderTarget(s.FBP, s.ZBP);
    ++renderTargetCopies_;
    lastCopyFbp_ = fbp;
    lastCopySequence_ = sequence;
  }
  gl_.BindTexture(GL_TEXTURE_2D, copyTexture_);
  const GLint filter = s.bilinear ? GL_LINEAR : GL_NEAREST;
  gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return true;
}

void GsGlRenderer::uploadTexture(const GlCommandBatch& batch, const GlCommand& command) {
  // The table grows to reach the handle; slots skipped on the way hold 0, which reads as not
  // uploaded.
  if (textureHandles_.size() < size_t(command.handle) + 1) textureHandles_.resize(size_t(command.handle) + 1, 0);
  GLuint& texture = textureHandles_[command.handle];
  if (texture == 0) gl_.GenTextures(1, &texture);
  gl_.BindTexture(GL_TEXTURE_2D, texture);
  // The storage is specified anew at each upload, so a handle may come back with another size.
  // poolOffset counts 32-bit words, as the pool's elements do.
  gl_.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(command.width), GLsizei(command.height), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, batch.pixels.data() + command.poolOffset);
  gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
}

// Clearing the table makes the old handles read as 0 until they are uploaded again.
void GsGlRenderer::resetTextures() {
  for (GLuint texture : textureHandles_)
    if (texture != 0) gl_.DeleteTextures(1, &texture);
  textureHandles_.clear();
}

void GsGlRenderer::uploadTarget(const GlCommandBatch& batch, const GlCommand& command) {
  // Makes a copy of this target held for sampling stale. The dirty rectangle is not widened, since
  // the pixels do not come from a draw.
  nextSequence(command.handle);
  TargetTexture& entry = targetEntry(command.handle);
  entry.frameWidth = command.frameWidth;
  entry.psm = command.format;
  static constexpr TexelFormat kColour{GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_COLOR_ATTACHMENT0, GL_COLOR_BUFFER_BIT};
  uploadRectangle(entry.texture, command, batch.pixels.data() + command.poolOffset, kColour, colourUpload_);
}

void GsGlRenderer::uploadDepth(const GlCommandBatch& batch, const GlCommand& command) {
  // The internal format matches depthTexture's, because GL blits depth only between equal formats.
  static constexpr TexelFormat kDepth{GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, GL_DEPTH_ATTACHMENT,
                                      GL_DEPTH_BUFFER_BIT};
  uploadRectangle(depthTexture(command.handle), command, batch.pixels.data() + command.poolOffset, kDepth,
                  depthUpload_);
}

// Writes a 1x rectangle into a target at any scale, the format table serving both colour and
// depth. At 1x the pixels go straight into the target.
void GsGlRenderer::uploadRectangle(GLuint target, const GlCommand& command, const void* data, const TexelFormat& f,
                                   ScaledUpload& path) {
  const GLsizei w = GLsizei(command.width), h = GLsizei(command.height);
  if (scale_ == 1) {
    gl_.BindTexture(GL_TEXTURE_2D, target);
    gl_.TexSubImage2D(GL_TEXTURE_2D, 0, GLint(command.x), GLint(command.y), w, h, f.format, f.type, data);
    return;
  }
  // Above 1x: the rectangle at 1x into a scratch texture, blown up by a blit.
  ScissorOff scissor(gl_);
  // The scratch texture is kept for the next upload of exactly the same size.
  if (path.texture == 0 || path.width != command.width || path.height != command.height) {
    if (path.texture != 0) gl_.DeleteTextures(1, &path.texture);
    path.texture = newTexture(f.internalFormat, command.width, command.height, f.format, f.type);
    path.width = command.width;
    path.height = command.height;
  }
  gl_.BindTexture(GL_TEXTURE_2D, path.texture);
  gl_.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, f.format, f.type, data);
  const bool colour = f.attachment == GL_COLOR_ATTACHMENT0;
  gl_.BindFramebuffer(GL_READ_FRAMEBUFFER, path.readFramebuffer);
  gl_.FramebufferTexture2D(GL_READ_FRAMEBUFFER, f.attachment, GL_TEXTURE_2D, path.texture, 0);
  // The depth path has no colour attachment, and naming one here could make the framebuffer
  // incomplete.
  gl_.ReadBuffer(colour ? GL_COLOR_ATTACHMENT0 : GL_NONE);
  gl_.BindFramebuffer(GL_DRAW_FRAMEBUFFER, path.drawFramebuffer);
  gl_.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, f.attachment, GL_TEXTURE_2D, target, 0);
  gl_.DrawBuffer(colour ? GL_COLOR_ATTACHMENT0 : GL_NONE);
  const GLint x0 = GLint(command.x) * scale_, y0 = GLint(command.y) * scale_;
  // Nearest repeats each GS pixel as a scale x scale block, and depth blits allow no other filter.
  // At scale 3 a 16 x 8 rectangle at (10, 4) lands on (30, 12) to (78, 36).
  gl_.BlitFramebuffer(0, 0, w, h, x0, y0, x0 + w * scale_, y0 + h * scale_, f.blitMask, GL_NEAREST);
  gl_.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  forgetBoundFramebuffer();
}

// Grows but never shrinks: 640 x 100 followed by 320 x 200 gives 640 x 200. Callers must therefore
// use their own size for the filled part. A replaced texture's contents are lost.
void GsGlRenderer::ensureScratch(Scratch& scratch, uint32_t w, uint32_t h) {
  if (scratch.texture != 0 && scratch.width >= w && scratch.height >= h) return;
  if (scratch.texture != 0) gl_.DeleteTextures(1, &scratch.texture);
  scratch.width = std::max(scratch.width, w);
  scratch.height = std::max(scratch.height, h);
  scratch.texture = newTexture(GL_RGBA8, scratch.width, scratch.height, GL_RGBA, GL_UNSIGNED_BYTE);
  if (scratch.framebuffer == 0) gl_.GenFramebuffers(1, &scratch.framebuffer);
  gl_.BindFramebuffer(GL_DRAW_FRAMEBUFFER, scratch.framebuffer);
  gl_.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, scratch.texture, 0);
  forgetBoundFramebuffer();
}

namespace {

// A target pixel (RGBA8, R in the low byte) into local memory in the target's format.
void storeTargetPixel(uint8_t* vram, uint32_t psm, uint32_t bp, uint32_t bw, int32_t x, int32_t y, uint32_t rgba) {
  switch (psm) {
    case PSMCT24: writePixel24(vram, bp, bw, x, y, rgba); break;
    case PSMCT16:
    case PSMCT16S: {
      // Keeps the top five bits of each colour and the top bit of alpha: 0x80FF8040 has R 8, G 16,
      // B 31 and A 1, which packs to 0xFE08.
      const uint32_t packed = ((rgba & 0xFF) >> 3) | (((rgba >> 8) & 0xFF) >> 3) << 5 |
                              (((rgba >> 16) & 0xFF) >> 3) << 10 | ((rgba >> 31) & 1) << 15;
      (psm == PSMCT16 ? writePixel16 : writePixel16S)(vram, bp, bw, x, y, packed);
      break;
    }
    default: writePixel32(vram, bp, bw, x, y, rgba); break;
  }
}

}  // namespace

// Returns the area of the rectangles read, including pixels the mask then skips.
uint64_t GsGlRenderer::writeBack(uint8_t* localMemory, const GsGlTargetRegistry& registry, GsPageCounters& pages) {
  if (!ready() || localMemory == nullptr) return 0;
  GLint drawFramebuffer = 0, readFramebuffer = 0, packBuffer = 0, activeTexture = 0, texture = 0;
  gl_.GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
  gl_.GetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
  gl_.GetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
  // A scratch texture may be made: on unit 0, whose binding comes back.
  gl_.GetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture);
  gl_.ActiveTexture(GL_TEXTURE0);
  gl_.GetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
  // With a pack buffer bound, ReadPixels would take the pointer as an offset into it instead of
  // writing to readback_.
  gl_.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  gl_.PixelStorei(GL_PACK_ALIGNMENT, 4);
  gl_.PixelStorei(GL_PACK_ROW_LENGTH, 0);
  uint64_t written = 0;
  for (auto& [fbp, entry] : targetTextures_) {
    if (entry.dirty.empty()) continue;
    const uint32_t x0 = uint32_t(entry.dirty.minX), y0 = uint32_t(entry.dirty.minY);
    const uint32_t cols = uint32_t(entry.dirty.maxX - entry.dirty.minX + 1);
    const uint32_t rows = uint32_t(entry.dirty.maxY - entry.dirty.minY + 1);
    gl_.BindFramebuffer(GL_READ_FRAMEBUFFER, writeBackFramebuffer_);
    gl_.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, entry.texture, 0);
    gl_.ReadBuffer(GL_COLOR_ATTACHMENT0);
    readback_.resize(size_t(cols) * rows);
    if (scale_ == 1) {
      gl_.ReadPixels(GLint(x0), GLint(y0), GLsizei(cols), GLsizei(rows), GL_RGBA, GL_UNSIGNED_BYTE, readback_.data());
    } else {
      ScissorOff scissor(gl_);
      ensureScratch(writeBackScratch_, cols, rows);
      gl_.BindFramebuffer(GL_READ_FRAMEBUFFER, writeBackFramebuffer_);
      gl_.BindFramebuffer(GL_DRAW_FRAMEBUFFER, writeBackScratch_.framebuffer);
      const GLint s = scale_;
      // Shrinks to 1x by taking one sample per GS pixel, so no blended colours reach local memory.
      // At 2x, 32 columns from 16 on are read from 32 to 96.
      gl_.BlitFramebuffer(GLint(x0) * s, GLint(y0) * s, GLint(x0 + cols) * s, GLint(y0 + rows) * s, 0, 0,
                          GLint(cols), GLint(rows), GL_COLOR_BUFFER_BIT, GL_NEAREST);
      gl_.BindFramebuffer(GL_READ_FRAMEBUFFER, writeBackScratch_.framebuffer);
      gl_.ReadBuffer(GL_COLOR_ATTACHMENT0);
      gl_.ReadPixels(0, 0, GLsizei(cols), GLsizei(rows), GL_RGBA, GL_UNSIGNED_BYTE, readback_.data());
    }
    // FBP counts 8 KiB pages and bp blocks of 256 bytes, 32 to a page: FBP 70 is block 2240.
    const uint32_t bp = fbp * 32;
    const uint32_t bw = entry.frameWidth;
    const GsGlWriteBackMask mask = registry.writeBackMask(fbp, bw, entry.psm);
    for (uint32_t row = 0; row < rows; ++row)
      for (uint32_t column = 0; column < cols; ++column) {
        const uint32_t x = x0 + column, y = y0 + row;
        // Skipped pixels keep what local memory already holds.
        if (!mask.empty() && mask.skips(x, y)) continue;
        storeTargetPixel(localMemory, entry.psm, bp, bw, int32_t(x), int32_t(y), readback_[size_t(row) * cols + column]);
      }
    written += uint64_t(cols) * rows;
    // Follows the stores, one event per target, so that the texture cache rechecks what it decoded
    // from these pages.
    pages.mark(gsPageRange(bp, bw, entry.psm, x0, y0, cols, rows));
    // The target is passed over from now on until another draw widens its rectangle.
    entry.dirty = GsGlDirtyRect{};
  }
  // Done while unit 0 is still active; after the next line the binding could land on another unit.
  gl_.BindTexture(GL_TEXTURE_2D, GLuint(texture));
  gl_.ActiveTexture(GLenum(activeTexture));
  gl_.BindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(packBuffer));
  gl_.BindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(drawFramebuffer));
  gl_.BindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(readFramebuffer));
  forgetBoundFramebuffer();
  return written;
}
