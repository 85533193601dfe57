/*
 * Decodes a 3D icon file into triangles and a texture, then draws them in software with a depth
 * buffer. parseSaveIcon checks header and length before reading through LeReader, whose readers do
 * no bounds checks of their own. projectSaveIcon and pixelBox serve both the pixel count and the
 * drawing, so the budget test measures the same boxes the draw loop walks. renderSaveIcon counts
 * first, draws on a canvas four times the size each way, and hands that to reduceSaveIconCanvas.
 */
#include "save_icon.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t kIconVersion = 0x00010000;
constexpr uint32_t kMaxShapes = 16;
constexpr uint32_t kMaxVertices = 100000;
constexpr uint32_t kCompressedTexture = 0x8;

class LeReader {
 public:
  explicit LeReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  // Whether `count` bytes from `at` lie inside the file, in 64-bit arithmetic
  // so that offsets built from file fields cannot wrap.
  bool has(uint64_t at, uint64_t count) const { return at <= bytes_.size() && count <= bytes_.size() - at; }
  // Little-endian and unchecked: the caller must have asked has() first. Bytes 34 12 give 0x1234.
  uint16_t u16(uint64_t at) const { return uint16_t(bytes_[at] | bytes_[at + 1] << 8); }
  int16_t i16(uint64_t at) const { return static_cast<int16_t>(u16(at)); }
  uint32_t u32(uint64_t at) const {
    return uint32_t(bytes_[at]) | uint32_t(bytes_[at + 1]) << 8 | uint32_t(bytes_[at + 2]) << 16 |
           uint32_t(bytes_[at + 3]) << 24;
  }
  uint64_t size() const { return bytes_.size(); }

 private:
  // Held by reference, so the byte vector must outlive the reader.
  const std::vector<uint8_t>& bytes_;
};

// Widens five bits per channel, red lowest, to eight: 31 becomes 255 and 16 becomes 131. The
// texel's top bit is ignored and alpha is set to opaque.
uint32_t texelToRgba(uint16_t texel) {
  const uint32_t r = (texel & 31u) * 255u / 31u;
  const uint32_t g = ((texel >> 5) & 31u) * 255u / 31u;
  const uint32_t b = ((texel >> 10) & 31u) * 255u / 31u;
  return r | g << 8 | b << 16 | 0xFF000000u;
}

// Expands run-length coded texels. The caller must have checked the four length bytes at `at`; the
// declared length is then cut to the file's end. A word with the top bit set starts literals,
// 0xFFFE meaning two; otherwise the word is a repeat count, so 0x0005 followed by a texel gives
// five copies.
void readCompressedTexels(const LeReader& in, uint64_t at, std::vector<uint16_t>& texels) {
  const uint64_t declared = in.u32(at);
  const uint64_t start = at + 4;
  const uint64_t end = std::min<uint64_t>(start + declared, in.size());
  uint64_t p = start;
  while (p + 2 <= end && texels.size() < kSaveIconTexels) {
    const uint16_t word = in.u16(p);
    p += 2;
    if (word & 0x8000) {
      // A run of literal texels.
      uint32_t count = 0x10000u - word;
      while (count-- > 0 && p + 2 <= end && texels.size() < kSaveIconTexels) {
        texels.push_back(in.u16(p));
        p += 2;
      }
    } else {
      if (p + 2 > end) break;
      const uint16_t texel = in.u16(p);
      p += 2;
      // The loop condition keeps texels below the full count, so the subtraction cannot wrap, and
      // a long run is cut at the texture's end.
      const size_t count = std::min<size_t>(word, kSaveIconTexels - texels.size());
      texels.insert(texels.end(), count, texel);
    }
  }
}

// After projection x and y are canvas pixels with y pointing down. A greater depth is nearer, and
// shade multiplies the texel's colour.
struct ScreenVertex {
  float x, y, depth, u, v, shade;
};

}  // namespace

bool parseSaveIcon(const std::vector<uint8_t>& bytes, SaveIconMesh& mesh, SaveIconTexture& texture) {
  const LeReader in(bytes);
  if (!in.has(0, 20)) return false;
  const uint32_t shapes = in.u32(4);
  const uint32_t vertexCount = in.u32(16);
  if (in.u32(0) != kIconVersion || shapes < 1 || shapes > kMaxShapes || vertexCount < 1 ||
      vertexCount > kMaxVertices) {
    return false;
  }
  const bool compressed = (in.u32(8) & kCompressedTexture) != 0;
  // A vertex record holds 8 bytes per shape, then 8 for the normal and 8 for the rest: 24 bytes
  // with one shape, 40 with three.
  const uint64_t recordBytes = 8ull * shapes + 16;
  const uint64_t vertexBytes = recordBytes * vertexCount;
  // The 40 is the 20-byte file header plus the 20-byte animation header, which makes the frame
  // count read below fall inside the file.
  if (in.size() < vertexBytes + 40) return false;

  mesh.vertices.clear();
  mesh.vertices.reserve(vertexCount);
  for (uint64_t i = 0; i < vertexCount; ++i) {
    const uint64_t at = 20 + i * recordBytes;
    const uint64_t normal = at + 8ull * shapes;
    const uint64_t uv = normal + 8;
    // Fixed point with 4096 as 1.0, and y negated: a stored y of -2048 becomes 0.5. The position
    // comes from the first shape; the others are skipped.
    mesh.vertices.push_back({in.i16(at) / 4096.0f, -in.i16(at + 2) / 4096.0f, in.i16(at + 4) / 4096.0f,
                             in.i16(normal) / 4096.0f, -in.i16(normal + 2) / 4096.0f, in.i16(normal + 4) / 4096.0f,
                             in.i16(uv) / 4096.0f, in.i16(uv + 2) / 4096.0f});
  }

  const uint64_t animation = 20 + vertexBytes;
  const uint32_t frames = in.u32(animation + 16);
  uint64_t p = animation + 20;
  // Each frame moves at least 8 bytes on, so the walk ends at the file's end
  // whatever the frame count says; key counts are scaled in 64 bits.
  for (uint32_t f = 0; f < frames && in.has(p, 8); ++f) p += 8 + 8ull * in.u32(p + 4);

  std::vector<uint16_t> texels;
  texels.reserve(kSaveIconTexels);
  if (compressed) {
    if (!in.has(p, 4)) return false;
    readCompressedTexels(in, p, texels);
  } else {
    for (; in.has(p, 2) && texels.size() < kSaveIconTexels; p += 2) texels.push_back(in.u16(p));
  }
  // A texture that ends early is padded with zero texels, which texelToRgba turns into opaque
  // black.
  texels.resize(kSaveIconTexels, 0);
  texture.resize(kSaveIconTexels);
  std::transform(texels.begin(), texels.end(), texture.begin(), texelToRgba);
  return true;
}

namespace {

// The model turned and tilted, lit, and framed on the (4 size)-pixel canvas.
std::vector<ScreenVertex> projectSaveIcon(const SaveIconMesh& mesh, int size) {
  // Angles in radians: a turn of about 154 degrees about y, then a tilt of about 11.5 degrees
  // about x. Normals go through the same rotation as positions so the light matches the turned
  // model.
  const float cy = cosf(2.6915927f), sy = sinf(2.6915927f);
  const float cp = cosf(-0.2f), sp = sinf(-0.2f);
  std::vector<ScreenVertex> vs;
  vs.reserve(mesh.vertices.size());
  float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
  for (const auto& m : mesh.vertices) {
    const float x = m[0], y = m[1], z = m[2], a = m[3], b = m[4], c = m[5];
    const float xr = z * sy + x * cy;
    const float z1 = z * cy - x * sy;
    const float yr = y * cp - z1 * sp;
    const float depth = y * sp + z1 * cp;
    const float ar = c * sy + a * cy;
    const float c1 = c * cy - a * sy;
    const float br = b * cp - c1 * sp;
    const float cr = b * sp + c1 * cp;
    const float length = sqrtf((br * br + ar * ar) + cr * cr);
    float light = 1.0f;
    // The light direction (-0.4, 0.6, -0.7) has squared length 1.01, so the division by its root
    // leaves a cosine. A zero normal skips this and keeps full light. The shade ends between 0.72
    // and 1.10.
    if (length > 0.0f) light = std::max(0.0f, ((0.6f * br - 0.4f * ar) - 0.7f * cr) / length / sqrtf(1.01f));
    vs.push_back({xr, yr, depth, m[6], m[7], light * 0.38f + 0.72f});
    minX = std::min(minX, xr);
    maxX = std::max(maxX, xr);
    minY = std::min(minY, yr);
    maxY = std::max(maxY, yr);
  }
  // y still points up here, so raising minY drops the lower 40 % from the framing: 0..10 becomes
  // 4..10.
  if (size <= 32) minY = maxY - (maxY - minY) * 0.6f;

  // The longer extent is scaled to 94 % of the canvas: at size 64 that is about 240 of 256 pixels.
  const int canvas = 4 * size;
  const float range = std::max(maxY - minY, maxX - minX);
  // A model that is a single point has no extent to frame; it is left at
  // scale 1, where its triangles are degenerate and draw nothing, instead of
  // turning every coordinate into NaN.
  const float scale = range > 0.0f && std::isfinite(range) ? canvas * 0.94f / range : 1.0f;
  const float midX = (maxX + minX) * 0.5f, midY = (maxY + minY) * 0.5f;
  for (ScreenVertex& v : vs) {
    v.x = (v.x - midX) * scale + canvas * 0.5f;
    v.y = canvas * 0.5f - (v.y - midY) * scale;
  }
  return vs;
}

// The canvas pixels a triangle's test loop visits: its bounding box clipped
// to the canvas; empty for a triangle whose points fall on one line.
struct PixelBox {
  // The defaults describe an empty range, so an early return from pixelBox counts no pixels and
  // draws none.
  int row0 = 0, row1 = -1, col0 = 0, col1 = -1;
  float d = 0;  // twice the signed area
  uint64_t pixels() const {
    return row1 < row0 || col1 < col0 ? 0 : uint64_t(row1 - row0 + 1) * uint64_t(col1 - col0 + 1);
  }
};

PixelBox pixelBox(const ScreenVertex& A, const ScreenVertex& B, const ScreenVertex& C, int canvas) {
  PixelBox box;
  box.d = (B.y - C.y) * (A.x - C.x) + (A.y - C.y) * (C.x - B.x);
  // Written as a negated comparison so that a NaN area is rejected too.
  if (!(std::fabs(box.d) >= 1e-9f)) return box;
  auto clampIndex = [canvas](float value) {
    // Clamped before the cast, since converting an out-of-range float to int is undefined. The
    // limits lie one step outside the canvas, so a triangle wholly to its left gets col1 = -1 and
    // an empty box.
    return static_cast<int>(std::clamp(value, -1.0f, static_cast<float>(canvas)));
  };
  box.row0 = std::max(0, clampIndex(std::floor(std::min({A.y, B.y, C.y}))));
  box.row1 = std::min(canvas - 1, clampIndex(std::ceil(std::max({A.y, B.y, C.y}))));
  box.col0 = std::max(0, clampIndex(std::floor(std::min({A.x, B.x, C.x}))));
  box.col1 = std::min(canvas - 1, clampIndex(std::ceil(std::max({A.x, B.x, C.x}))));
  return box;
}

uint64_t pixelsToVisit(const std::vector<ScreenVertex>& vs, int canvas) {
  uint64_t pixels = 0;
  // Three vertices make a triangle; one or two left over at the end are ignored.
  for (size_t t = 0; t + 2 < vs.size(); t += 3) pixels += pixelBox(vs[t], vs[t + 1], vs[t + 2], canvas).pixels();
  return pixels;
}

}  // namespace

uint64_t saveIconPixelBudget(int size) {
  // Size 16 gives a canvas of 64 x 64, 4096 pixels, and so a budget of 262,144.
  const uint64_t canvas = 4 * uint64_t(size > 0 ? size : 0);
  return kSaveIconBudgetPerCanvasPixel * canvas * canvas;
}

uint64_t saveIconPixelsToVisit(const SaveIconMesh& mesh, int size) {
  if (size < 1 || size > 1024) return 0;
  return pixelsToVisit(projectSaveIcon(mesh, size), 4 * size);
}

kiln::platform::Image renderSaveIcon(const SaveIconMesh& mesh, const SaveIconTexture& texture, int size,
                                     uint64_t* pixelsVisited) {
  using kiln::platform::Image;
  if (pixelsVisited) *pixelsVisited = 0;
  if (size < 1 || size > 1024 || texture.size() < kSaveIconTexels) return Image();

  const std::vector<ScreenVertex> vs = projectSaveIcon(mesh, size);
  const int canvas = 4 * size;
  // Checked before a pixel is touched: the work is bounded by the canvas,
  // not by however many large triangles the file holds.
  if (pixelsToVisit(vs, canvas) > saveIconPixelBudget(size)) return Image();

  const size_t pixels = size_t(canvas) * canvas;
  std::vector<float> depthBuffer(pixels, -1e30f);
  std::vector<uint32_t> colour(pixels, 0);
  // Maps a texture coordinate to 0..127 and wraps by masking: 0.5 gives 63, 1.0 gives 127, 1.5
  // gives 63 again. A value that is not finite gives 0.
  auto texelIndex = [](float t) {
    const float scaled = t * 127.999f;
    return std::isfinite(scaled) ? static_cast<int>(std::trunc(scaled)) & 127 : 0;
  };
  uint64_t visited = 0;
  for (size_t t = 0; t + 2 < vs.size(); t += 3) {
    const ScreenVertex &A = vs[t], &B = vs[t + 1], &C = vs[t + 2];
    const PixelBox box = pixelBox(A, B, C, canvas);
    const float d = box.d;
    for (int row = box.row0; row <= box.row1; ++row) {
      const float py = row + 0.5f;
      for (int col = box.col0; col <= box.col1; ++col) {
        ++visited;
        const float px = col + 0.5f;
        // Weights of the pixel's centre relative to the three corners. Dividing by the signed area
        // makes them positive inside for either winding, so no face is culled.
        const float wA = ((B.y - C.y) * (px - C.x) + (py - C.y) * (C.x - B.x)) / d;
        const float wB = ((C.y - A.y) * (px - C.x) + (py - C.y) * (A.x - C.x)) / d;
        const float wC = 1.0f - wA - wB;
        if (wA < 0.0f || wB < 0.0f || wC < 0.0f) continue;
        const size_t at = size_t(row) * canvas + col;
        const float depth = (wB * B.depth + wA * A.depth) + wC * C.depth;
        // At equal depth the triangle drawn earlier stays, and a NaN depth is rejected.
        if (!(depth > depthBuffer[at])) continue;
        depthBuffer[at] = depth;
        const float u = (wB * B.u + wA * A.u) + wC * C.u;
        const float v = (wB * B.v + wA * A.v) + wC * C.v;
        const float shade = (wB * B.shade + wA * A.shade) + wC * C.shade;
        const uint32_t texel = texture[size_t(texelIndex(v)) * kSaveIconTextureSide + texelIndex(u)];
        uint32_t out = 0xFF000000u;
        for (int channel = 0; channel < 3; ++channel) {
          const float lit = static_cast<float>((texel >> (8 * channel)) & 0xFF) * shade;
          // A shade above 1 can push a channel past 255, as 255 x 1.1 does, hence the clamp.
          out |= static_cast<uint32_t>(std::clamp(lit, 0.0f, 255.0f)) << (8 * channel);
        }
        colour[at] = out;
      }
    }
  }
  if (pixelsVisited) *pixelsVisited = visited;
  return reduceSaveIconCanvas(colour, size);
}

kiln::platform::Image reduceSaveIconCanvas(const std::vector<uint32_t>& canvas, int size) {
  using kiln::platform::Image;
  using kiln::platform::PixelFormat;
  const size_t side = size_t(4) * static_cast<size_t>(size > 0 ? size : 0);
  if (size < 1 || canvas.size() < side * side) return Image();
  Image image(size, size, PixelFormat::Rgba8);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      uint32_t alphaSum = 0, weighted[3] = {0, 0, 0};
      for (int by = 0; by < 4; ++by) {
        for (int bx = 0; bx < 4; ++bx) {
          const uint32_t p = canvas[size_t(4 * y + by) * side + (4 * x + bx)];
          const uint32_t alpha = p >> 24;
          alphaSum += alpha;
          // Weighting by alpha keeps empty canvas pixels from darkening edges. Four opaque pixels
          // with red 200 among twelve empty ones sum to 800 with alphaSum 1020; red comes out as
          // 200 and alpha as 63.
          for (int channel = 0; channel < 3; ++channel) weighted[channel] += ((p >> (8 * channel)) & 0xFF) * alpha / 255;
        }
      }
      uint8_t* out = image.row(y) + 4 * x;
      // A wholly transparent block is skipped, which also avoids dividing by zero.
      if (alphaSum == 0) continue;
      for (int channel = 0; channel < 3; ++channel) {
        out[channel] = static_cast<uint8_t>(std::min<uint32_t>(255, weighted[channel] * 255 / alphaSum));
      }
      out[3] = static_cast<uint8_t>(alphaSum / 16);
    }
  }
  return image;
}
