#pragma once
// A transform-and-kick microprogram of the usual shape: load a matrix and the
// screen mapping, transform each vertex, divide by w, convert to 12.4 fixed
// point, write RGBAQ and XYZ2 after a GIF tag and XGKICK the packet.
//
// Data memory: quadwords 0-3 matrix columns, 4 screen scale, 5 screen offset,
// 6 colour, 7.x vertex count, 8 GIF tag, 16.. vertices, 100.. the packet.
// The program is runtime/vu1/native/tests/programs/transform.vsm, one of the
// microprograms the native programs are generated from; its path is
// KILN_VU1_TRANSFORM_VSM.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The program's source text (empty when the file cannot be read).
inline std::string vuTransformProgram() {
  std::ifstream in(KILN_VU1_TRANSFORM_VSM);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Pairs the program executes for n vertices.
inline uint64_t vuTransformPairs(uint32_t n) { return 12 + 16 * uint64_t{n} + 5; }

struct VuTransformVertex {
  float x, y, z;
};

// Fills data memory: a projection with w = z, screen scale (8, 8, 1) and
// offset (2048, 2048, 0), colour (128, 64, 32, 128).
inline void vuTransformSetup(uint8_t* data, const std::vector<VuTransformVertex>& vertices) {
  auto put = [&](uint32_t qword, const void* lanes) { std::memcpy(data + qword * 16, lanes, 16); };
  const float c0[4] = {2, 0, 0, 0}, c1[4] = {0, 2, 0, 0}, c2[4] = {0, 0, 1, 1}, c3[4] = {0, 0, 0, 0};
  const float scale[4] = {8, 8, 1, 0}, offset[4] = {2048, 2048, 0, 0};
  const uint32_t colour[4] = {128, 64, 32, 128};
  const uint32_t count[4] = {static_cast<uint32_t>(vertices.size()), 0, 0, 0};
  // NLOOP = n, EOP, NREG = 2 (RGBAQ, XYZ2), PACKED.
  const uint32_t tag[4] = {static_cast<uint32_t>(vertices.size()) | 0x8000u, 0x20000000u, 0x51u, 0};
  put(0, c0);
  put(1, c1);
  put(2, c2);
  put(3, c3);
  put(4, scale);
  put(5, offset);
  put(6, colour);
  put(7, count);
  put(8, tag);
  for (size_t i = 0; i < vertices.size(); ++i) {
    const float v[4] = {vertices[i].x, vertices[i].y, vertices[i].z, 1.0f};
    put(16 + static_cast<uint32_t>(i), v);
  }
}
