#version 330 core
// Every GS primitive: positions in frame-buffer pixels at 1x over a target of
// u_rt pixels (the viewport scales them), depth 0..1 passed unchanged when
// the context clips depth zero-to-one.

layout(location = 0) in vec4 a_pos;    // x, y, depth, fog
layout(location = 1) in vec4 a_col;    // RGBA, normalized
layout(location = 2) in vec3 a_tex;    // s, t, q or u, v, 1
layout(location = 3) in vec4 a_clamp;  // texture range lo.xy, hi.zw; lo > hi: none

uniform vec2 u_rt;
uniform int u_zdirect;

noperspective out vec4 v_col;
flat out vec4 v_flat;
noperspective out vec3 v_tex;
flat out vec4 v_clamp;
noperspective out float v_fog;

void main() {
  float z = u_zdirect != 0 ? a_pos.z : a_pos.z * 2.0 - 1.0;
  gl_Position = vec4(a_pos.x / u_rt.x * 2.0 - 1.0, a_pos.y / u_rt.y * 2.0 - 1.0, z, 1.0);
  v_col = a_col;
  v_flat = a_col;
  v_tex = a_tex;
  v_clamp = a_clamp;
  v_fog = a_pos.w;
}
