#version 330 core
// One triangle over the viewport from the vertex index alone: v_uv runs
// from 0 to 1 across the viewport.
out vec2 v_uv;

void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  v_uv = p;
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
