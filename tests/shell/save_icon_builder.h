// Writes files in the console's 3D save-icon format for the icon tests and
// the disc fixtures: header, vertex records, one animation header with its
// frames, and a plain or run-length texture.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace shell_test {

struct IconVertex {
  int16_t x = 0, y = 0, z = 0;        // 4096 = 1.0; y points down in the file
  int16_t nx = 0, ny = 0, nz = 4096;  // normal
  int16_t u = 0, v = 0;               // 4096 = 1.0
};

struct IconParts {
  uint32_t version = 0x00010000;
  uint32_t shapes = 1;
  uint32_t textureType = 0x7;  // bit 3: compressed
  std::optional<uint32_t> vertexCount;  // stored in place of the real count
  std::vector<IconVertex> vertices;
  // Key count of each frame; the keys are written as zero bytes unless
  // `declaredOnly` is set, when only the count is written.
  std::vector<uint32_t> frameKeys{1};
  bool declaredOnly = false;
  std::optional<uint32_t> frameCount;  // stored in place of frameKeys.size()
  // Plain texels, written as they are, or (compressed) the run bytes given.
  std::vector<uint16_t> texels;
  std::vector<uint8_t> runs;
  std::optional<uint32_t> runBytes;  // stored in place of runs.size()
};

std::vector<uint8_t> buildSaveIcon(const IconParts& icon);

// Runs of the compressed texture: a repeat run (count, texel) and a copy run
// (0x10000 - count, then the texels).
void appendRepeatRun(std::vector<uint8_t>& runs, uint16_t count, uint16_t texel);
void appendCopyRun(std::vector<uint8_t>& runs, const std::vector<uint16_t>& texels);

// A 16-bit texel from 5-bit channels.
constexpr uint16_t texel555(unsigned r, unsigned g, unsigned b) {
  return static_cast<uint16_t>((r & 31) | (g & 31) << 5 | (b & 31) << 10);
}

// Two triangles facing +z covering the square -1..1 with the full texture.
std::vector<IconVertex> squareFacingCamera();
// A textured cube of side 2 (12 triangles), outward normals.
std::vector<IconVertex> cube();
// The icon the fixture discs carry: the cube with a four-colour texture,
// run-length compressed.
std::vector<uint8_t> fixtureSaveIcon();
// An icon the format accepts that is slow to draw: 99,999 vertices, 33,333
// triangles each covering the whole picture.
inline constexpr uint32_t kLargeIconVertices = 99999;
std::vector<uint8_t> largeTrianglesSaveIcon();

}  // namespace shell_test
