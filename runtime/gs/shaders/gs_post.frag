#version 330 core
// The post passes. u_region is the used area at the texture's origin, in
// texels; u_mode: 0 nearest, 1 bilinear, 2 sharp bilinear, 3 FXAA (lite),
// 4 contrast adaptive sharpening with cross taps at strength u_sharp.
in vec2 v_uv;
out vec4 o_col;

uniform sampler2D u_src;
uniform vec2 u_srcSize;
uniform vec2 u_region;
uniform vec2 u_outSize;
uniform int u_mode;
uniform float u_sharp;

vec3 tap(vec2 q) { return texture(u_src, q / u_srcSize).rgb; }

vec3 fetch(ivec2 p) { return texelFetch(u_src, clamp(p, ivec2(0), ivec2(u_region) - 1), 0).rgb; }

float luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }

vec3 sharpBilinear(vec2 tp) {
  vec2 s = max(floor(u_outSize / u_region), vec2(1.0));
  vec2 base = floor(tp);
  vec2 centre = fract(tp) - 0.5;
  vec2 range = 0.5 - 0.5 / s;
  vec2 f = (centre - clamp(centre, -range, range)) * s + 0.5;
  return tap(base + f);
}

vec3 fxaa(vec2 tp) {
  vec3 nw = tap(tp + vec2(-1.0, -1.0));
  vec3 ne = tap(tp + vec2(1.0, -1.0));
  vec3 sw = tap(tp + vec2(-1.0, 1.0));
  vec3 se = tap(tp + vec2(1.0, 1.0));
  vec3 m = tap(tp);
  float lnw = luma(nw), lne = luma(ne), lsw = luma(sw), lse = luma(se), lm = luma(m);
  float lmin = min(lm, min(min(lnw, lne), min(lsw, lse)));
  float lmax = max(lm, max(max(lnw, lne), max(lsw, lse)));
  vec2 dir = vec2(-((lnw + lne) - (lsw + lse)), (lnw + lsw) - (lne + lse));
  float reduce = max((lnw + lne + lsw + lse) * 0.25 / 8.0, 1.0 / 128.0);
  dir = clamp(dir / (min(abs(dir.x), abs(dir.y)) + reduce), vec2(-8.0), vec2(8.0));
  vec3 a = 0.5 * (tap(tp + dir * (1.0 / 3.0 - 0.5)) + tap(tp + dir * (2.0 / 3.0 - 0.5)));
  vec3 b = 0.5 * a + 0.25 * (tap(tp - 0.5 * dir) + tap(tp + 0.5 * dir));
  float lb = luma(b);
  return (lb < lmin || lb > lmax) ? a : b;
}

vec3 cas(vec2 tp) {
  ivec2 p = ivec2(tp);
  vec3 n = fetch(p + ivec2(0, -1));
  vec3 w = fetch(p + ivec2(-1, 0));
  vec3 c = fetch(p);
  vec3 e = fetch(p + ivec2(1, 0));
  vec3 s = fetch(p + ivec2(0, 1));
  vec3 mn = min(c, min(min(n, w), min(e, s)));
  vec3 mx = max(c, max(max(n, w), max(e, s)));
  vec3 amp = sqrt(clamp(min(mn, 2.0 - mx) / max(mx, vec3(0.00001)), 0.0, 1.0));
  vec3 wt = -amp * mix(1.0 / 8.0, 1.0 / 5.0, u_sharp);
  return clamp(((n + w + e + s) * wt + c) / (1.0 + 4.0 * wt), 0.0, 1.0);
}

void main() {
  vec2 tp = v_uv * u_region;
  vec3 result;
  if (u_mode == 0) {
    result = fetch(ivec2(tp));
  } else if (u_mode == 1) {
    result = tap(tp);
  } else if (u_mode == 2) {
    result = sharpBilinear(tp);
  } else if (u_mode == 3) {
    result = fxaa(tp);
  } else {
    result = cas(tp);
  }
  o_col = vec4(result, 1.0);
}
