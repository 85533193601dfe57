#version 330 core
// The GS pixel: texture function, fog, alpha test and frame-buffer alpha, in
// 0..255 steps as the GS computes them. The second output carries As / 128
// for blends whose factor is the source alpha.

noperspective in vec4 v_col;
flat in vec4 v_flat;  // the provoking (last) vertex: flat shading
noperspective in vec3 v_tex;
flat in vec4 v_clamp;
noperspective in float v_fog;

uniform sampler2D u_tex;
uniform int u_tme;
uniform int u_tfx;
uniform int u_tcc;
uniform int u_fst;
uniform int u_fge;
uniform int u_iip;
uniform int u_fba;
uniform vec2 u_texSize;
uniform vec2 u_uvScale;
uniform int u_atst;
uniform float u_aref;
uniform int u_atPass;  // 0 no alpha test, 1 keep passing pixels, 2 keep failing ones
uniform vec3 u_fogCol;

layout(location = 0, index = 0) out vec4 o_col;
layout(location = 0, index = 1) out vec4 o_factor;

bool alphaPasses(float a) {
  switch (u_atst) {
    case 0: return false;
    case 1: return true;
    case 2: return a < u_aref;
    case 3: return a <= u_aref;
    case 4: return a == u_aref;
    case 5: return a >= u_aref;
    case 6: return a > u_aref;
    default: return a != u_aref;
  }
}

void main() {
  vec4 c = floor((u_iip != 0 ? v_col : v_flat) * 255.0 + 0.5);
  if (u_tme != 0) {
    vec2 st = u_fst != 0 ? v_tex.xy : v_tex.xy / v_tex.z;
    if (v_clamp.x <= v_clamp.z) {
      // Half a texel inside the primitive's own texels, as bilinear samples
      // stay at 1x, so neighbouring tiles do not bleed in at higher scales.
      vec2 inset = u_fst != 0 ? vec2(0.5) : 0.5 / u_texSize;
      vec2 lo = v_clamp.xy + inset;
      st = clamp(st, lo, max(v_clamp.zw - inset, lo));
    }
    vec2 uv = (u_fst != 0 ? st / u_texSize : st) * u_uvScale;
    vec4 t = floor(texture(u_tex, uv) * 255.0 + 0.5);
    if (u_tfx == 0) {
      c.rgb = floor(c.rgb * t.rgb / 128.0);
      if (u_tcc != 0) c.a = floor(c.a * t.a / 128.0);
    } else if (u_tfx == 1) {
      c.rgb = t.rgb;
      if (u_tcc != 0) c.a = t.a;
    } else {
      c.rgb = floor(c.rgb * t.rgb / 128.0) + c.a;
      if (u_tcc != 0) c.a = u_tfx == 2 ? t.a + c.a : t.a;
    }
    c = min(c, vec4(255.0));
  }
  if (u_fge != 0) {
    float f = floor(v_fog + 0.5);
    c.rgb = floor((c.rgb * f + u_fogCol * (255.0 - f)) / 256.0);
  }
  if (u_atPass != 0 && (u_atPass == 1) != alphaPasses(c.a)) discard;
  float a = c.a;
  if (u_fba != 0 && a < 128.0) a += 128.0;
  o_col = vec4(c.rgb / 255.0, a / 255.0);
  o_factor = vec4(c.a / 128.0);
}
