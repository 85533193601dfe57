#pragma once
// What the OpenGL backend records on the emulation side and executes on the
// window thread: one batch of commands with the vertices and pixels they use.
// Every command's pixels are copied into the batch when it is recorded, so a
// later change of local memory does not alter what the command uploads.

#include <cstdint>
#include <vector>

// The GL state of one draw. Consecutive draws whose states are equal in every
// field become one command.
struct GlDrawState {
  uint32_t FBP = 0, FBW = 1, PSM = 0, FBMSK = 0, ZBP = 0, ZPSM = 0, ZMSK = 0;
  // Texture: handle plus 1 (0 untextured), TBP0 and TEX0 PSM.
  uint32_t texture = 0, TBP0 = 0, TPSM = 0;
  uint16_t SCAX0 = 0, SCAX1 = 0, SCAY0 = 0, SCAY1 = 0;
  uint16_t textureWidth = 0, textureHeight = 0;
  uint8_t TFX = 0, TCC = 0, FST = 0, bilinear = 0, WMS = 0, WMT = 0, FGE = 0, IIP = 0, ABE = 0, FBA = 0;
  uint8_t primitiveClass = 0;  // 0 point, 1 line, 4 triangle
  uint8_t zero = 0;
  uint8_t FCR = 0, FCG = 0, FCB = 0, zeroFog = 0;
  uint32_t alpha = 0;  // FIX << 8 | ALPHA's A, B, C, D two bits each
  uint32_t test = 0;   // TEST bits 0-18
  uint32_t renderTargetKey = 0;  // FBP + 1 of a render target sampled directly, 0 for none
  bool operator==(const GlDrawState&) const = default;
};

constexpr uint8_t kGlClassPoint = 0;
constexpr uint8_t kGlClassLine = 1;
constexpr uint8_t kGlClassTriangle = 4;

// One vertex as the GL vertex buffer holds it (48 bytes).
struct GlVertex {
  float x = 0, y = 0;     // frame-buffer pixels at 1x
  float depth = 0;        // 0..1
  float fog = 0;          // 0..255
  uint8_t r = 0, g = 0, b = 0, a = 0;
  float s = 0, t = 0, q = 1;
  // Texture range; lo above hi means none.
  float loX = 1, loY = 1, hiX = 0, hiY = 0;
};
static_assert(sizeof(GlVertex) == 48);

enum GlCommandKind : uint8_t {
  kGlDraw = 0,
  kGlTextureUpload = 1,
  kGlTargetUpload = 2,
  kGlDepthUpload = 3,
  kGlTextureReset = 4,
};

// Name of a command kind in the dump.
const char* glCommandKindName(uint8_t kind);

struct GlCommand {
  uint8_t kind = kGlDraw;
  GlDrawState state;  // draws only
  uint32_t firstVertex = 0, vertexCount = 0;
  uint32_t handle = 0;  // texture handle, FBP or ZBP
  uint32_t x = 0, y = 0, width = 0, height = 0;  // the uploaded rectangle, GS pixels
  uint64_t poolOffset = 0;  // first word of the upload's pixels
  uint32_t frameWidth = 1, format = 0;  // an "rtupload"'s target
};

struct GlCommandBatch {
  std::vector<GlCommand> commands;
  std::vector<GlVertex> vertices;
  std::vector<uint32_t> pixels;  // RGBA8 texels or 32-bit float depths

  // Empties the vectors, keeping their capacity.
  void clear() {
    commands.clear();
    vertices.clear();
    pixels.clear();
  }
};
