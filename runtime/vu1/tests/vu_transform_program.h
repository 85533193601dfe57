#pragma once
// A transform-and-kick microprogram of the usual shape: load a matrix and the
// screen mapping, transform each vertex, divide by w, convert to 12.4 fixed
// point, write RGBAQ and XYZ2 after a GIF tag and XGKICK the packet.
//
// Data memory: quadwords 0-3 matrix columns, 4 screen scale, 5 screen offset,
// 6 colour, 7.x vertex count, 8 GIF tag, 16.. vertices, 100.. the packet.

#include <cstdint>
#include <cstring>
#include <vector>

inline constexpr const char* kVuTransformProgram = R"(
        nop | lq.xyzw vf1, 0(vi0)
        nop | lq.xyzw vf2, 1(vi0)
        nop | lq.xyzw vf3, 2(vi0)
        nop | lq.xyzw vf4, 3(vi0)
        nop | lq.xyzw vf5, 4(vi0)
        nop | lq.xyzw vf6, 5(vi0)
        nop | lq.xyzw vf7, 6(vi0)
        nop | ilw.x vi1, 7(vi0)
        nop | lq.xyzw vf8, 8(vi0)
        nop | iaddiu vi2, vi0, 16
        nop | iaddiu vi3, vi0, 100
        nop | sqi.xyzw vf8, (vi3++)
loop:   nop | lqi.xyzw vf9, (vi2++)
        mulax.xyzw acc, vf1, vf9x | nop
        madday.xyzw acc, vf2, vf9y | nop
        maddaz.xyzw acc, vf3, vf9z | nop
        maddw.xyzw vf10, vf4, vf9w | nop
        nop | div q, vf0w, vf10w
        nop | waitq
        mulq.xyz vf10, vf10, q | nop
        mul.xyz vf10, vf10, vf5 | nop
        add.xyz vf10, vf10, vf6 | nop
        ftoi4.xyz vf11, vf10 | nop
        nop | sqi.xyzw vf7, (vi3++)
        nop | isubiu vi1, vi1, 1
        nop | sqi.xyz vf11, (vi3++)
        nop | ibne vi1, vi0, loop
        nop | nop
        nop | iaddiu vi4, vi0, 100
        nop | xgkick vi4
        nop[e] | nop
        nop | nop
)";

// Pairs the program executes for n vertices.
inline uint64_t vuTransformPairs(uint32_t n) { return 12 + 16 * uint64_t{n} + 4; }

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
