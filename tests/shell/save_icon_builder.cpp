/*
 * Serialises an icon description into the bytes of a save icon, and builds ready-made shapes and
 * textures to feed it. The output is one forward pass: header, vertices, animation, then texture,
 * with every number low byte first. Optional counts in the description replace the real ones in
 * the count words only, so a test can declare sizes that disagree with the data that follows.
 */
#include "save_icon_builder.h"

namespace shell_test {
namespace {

void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Takes 8 bytes for each shape plus 16 for normal, texture coordinates and colour, so one shape
// makes 24 bytes. The casts keep negative values in two's complement: -4096 is stored as 00 F0.
void putVertex(std::vector<uint8_t>& out, const IconVertex& v, uint32_t shapes) {
  put16(out, uint16_t(v.x));
  put16(out, uint16_t(v.y));
  put16(out, uint16_t(v.z));
  put16(out, 0);
  // The other animation shapes differ, so that a reader taking one of them
  // for the model shows.
  for (uint32_t s = 1; s < shapes; ++s) {
    for (int i = 0; i < 4; ++i) put16(out, 0x1234);
  }
  put16(out, uint16_t(v.nx));
  put16(out, uint16_t(v.ny));
  put16(out, uint16_t(v.nz));
  put16(out, 0);
  put16(out, uint16_t(v.u));
  put16(out, uint16_t(v.v));
  put32(out, 0xFF808080u);
}

}  // namespace

std::vector<uint8_t> buildSaveIcon(const IconParts& icon) {
  std::vector<uint8_t> out;
  put32(out, icon.version);
  put32(out, icon.shapes);
  put32(out, icon.textureType);
  put32(out, 0x3F800000u);
  put32(out, icon.vertexCount.value_or(static_cast<uint32_t>(icon.vertices.size())));
  for (const IconVertex& v : icon.vertices) putVertex(out, v, icon.shapes);
  // Animation header: id, frame length, speed, play offset, frame count.
  put32(out, 0x01);
  put32(out, 1);
  put32(out, 0x3F800000u);
  put32(out, 0);
  put32(out, icon.frameCount.value_or(static_cast<uint32_t>(icon.frameKeys.size())));
  for (uint32_t keys : icon.frameKeys) {
    put32(out, 0);
    put32(out, keys);
    // A key takes 8 zero bytes. With declaredOnly the count stands without them, so a huge count
    // costs no memory. The product is widened first, as 0x20000000 keys times 8 would wrap to 0 in
    // 32 bits.
    if (!icon.declaredOnly) out.insert(out.end(), size_t(keys) * 8, 0);
  }
  // Bit 0x8 selects run-coded texels, which carry their byte length in front; plain texels have
  // none.
  if (icon.textureType & 0x8) {
    put32(out, icon.runBytes.value_or(static_cast<uint32_t>(icon.runs.size())));
    out.insert(out.end(), icon.runs.begin(), icon.runs.end());
  } else {
    for (uint16_t t : icon.texels) put16(out, t);
  }
  return out;
}

void appendRepeatRun(std::vector<uint8_t>& runs, uint16_t count, uint16_t texel) {
  put16(runs, count);
  put16(runs, texel);
}

// The count is stored as 0x10000 minus the length, so three texels give 0xFFFD followed by the
// three values.
void appendCopyRun(std::vector<uint8_t>& runs, const std::vector<uint16_t>& texels) {
  put16(runs, static_cast<uint16_t>(0x10000u - texels.size()));
  for (uint16_t t : texels) put16(runs, t);
}

// Two triangles share the diagonal from tr to bl. The top edge has negative y and v of 0.
std::vector<IconVertex> squareFacingCamera() {
  const int16_t one = 4096;
  const IconVertex tl{-one, -one, 0, 0, 0, one, 0, 0}, tr{one, -one, 0, 0, 0, one, one, 0};
  const IconVertex bl{-one, one, 0, 0, 0, one, 0, one}, br{one, one, 0, 0, 0, one, one, one};
  return {tl, tr, bl, tr, br, bl};
}

std::vector<IconVertex> cube() {
  const int16_t one = 4096;
  std::vector<IconVertex> out;
  // Each face: the axis it faces and two axes spanning it.
  for (int axis = 0; axis < 3; ++axis) {
    for (int sign = -1; sign <= 1; sign += 2) {
      auto corner = [&](int a, int b, int16_t u, int16_t v) {
        int16_t p[3];
        p[axis] = static_cast<int16_t>(sign * one);
        p[(axis + 1) % 3] = static_cast<int16_t>(a * one);
        p[(axis + 2) % 3] = static_cast<int16_t>(b * one);
        int16_t n[3] = {0, 0, 0};
        n[axis] = static_cast<int16_t>(sign * one);
        return IconVertex{p[0], p[1], p[2], n[0], n[1], n[2], u, v};
      };
      const IconVertex c00 = corner(-1, -1, 0, 0), c10 = corner(1, -1, one, 0);
      const IconVertex c01 = corner(-1, 1, 0, one), c11 = corner(1, 1, one, one);
      // Two triangles a face make 36 vertices in all. The corner order is the same for both signs,
      // so opposite faces wind oppositely seen from outside.
      out.insert(out.end(), {c00, c10, c11, c00, c11, c01});
    }
  }
  return out;
}

std::vector<uint8_t> fixtureSaveIcon() {
  IconParts icon;
  icon.vertices = cube();
  icon.textureType = 0xF;
  // Four bands of 32 rows: red, green, blue, white.
  const uint16_t bands[4] = {texel555(31, 0, 0), texel555(0, 31, 0), texel555(0, 0, 31), texel555(31, 31, 31)};
  // Each run covers 4096 texels, so four runs fill 128 x 128 in 16 bytes.
  for (uint16_t band : bands) appendRepeatRun(icon.runs, 32 * 128, band);
  return buildSaveIcon(icon);
}

std::vector<uint8_t> largeTrianglesSaveIcon() {
  IconParts icon;
  const std::vector<IconVertex> square = squareFacingCamera();
  // Repeats the square's six vertices, laying the same two triangles over each other.
  for (uint32_t i = 0; i < kLargeIconVertices; ++i) icon.vertices.push_back(square[i % square.size()]);
  icon.texels.assign(128 * 128, texel555(31, 16, 0));
  return buildSaveIcon(icon);
}

}  // namespace shell_test
