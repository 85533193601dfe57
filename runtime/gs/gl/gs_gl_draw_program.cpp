/*
 * Compiles the vertex and fragment stages, links them, looks up the uniforms and describes the
 * vertex layout to GL. build() relies on linkGlProgram, which calls compileGlShader once per
 * stage, so a stage that fails to compile prints its own log and then shows up as a failed link.
 * The vertex array and buffer are made only after a program exists. release() takes the same GlApi
 * table and needs the context that owns the objects to be current.
 */
#include "gs_gl_draw_program.h"

#include <cstddef>
#include <cstdio>
#include <vector>

#include "gs_gl_records.h"

using kiln::platform::GlApi;

namespace {

constexpr GLsizei kLogLimit = 2048;

// Prints "[gs-gl] WHAT: LOG" with at most kLogLimit characters of the log.
template <class GetLog>
void printInfoLog(const char* what, GetLog getLog) {
  // Zero-filled, so a getter that writes nothing still leaves an empty string to print.
  std::vector<char> log(kLogLimit + 1, '\0');
  getLog(log.data());
  std::fprintf(stderr, "[gs-gl] %s: %s\n", what, log.data());
}

}  // namespace

GLuint compileGlShader(const GlApi& gl, GLenum type, const char* source, const char* what) {
  const GLuint shader = gl.CreateShader(type);
  gl.ShaderSource(shader, 1, &source, nullptr);
  gl.CompileShader(shader);
  GLint ok = GL_FALSE;
  gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok != GL_TRUE)
    printInfoLog(what, [&](char* log) { gl.GetShaderInfoLog(shader, kLogLimit, nullptr, log); });
  return shader;
}

GLuint linkGlProgram(const GlApi& gl, const char* vertexSource, const char* fragmentSource, const char* compileWhat,
                     const char* linkWhat) {
  const GLuint vs = compileGlShader(gl, GL_VERTEX_SHADER, vertexSource, compileWhat);
  const GLuint fs = compileGlShader(gl, GL_FRAGMENT_SHADER, fragmentSource, compileWhat);
  const GLuint program = gl.CreateProgram();
  gl.AttachShader(program, vs);
  gl.AttachShader(program, fs);
  gl.LinkProgram(program);
  // Freed with the program.
  gl.DeleteShader(vs);
  gl.DeleteShader(fs);
  GLint linked = GL_FALSE;
  gl.GetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked == GL_TRUE) return program;
  printInfoLog(linkWhat, [&](char* log) { gl.GetProgramInfoLog(program, kLogLimit, nullptr, log); });
  // Comes after the log is read, and also frees the two shaders already marked for deletion.
  gl.DeleteProgram(program);
  return 0;
}

bool GsGlDrawProgram::build(const GlApi& gl, const std::string& vertexSource, const std::string& fragmentSource) {
  program_ = linkGlProgram(gl, vertexSource.c_str(), fragmentSource.c_str(), "shader compile failed",
                           "program link failed");
  if (program_ == 0) return false;
  const auto at = [&](const char* name) { return gl.GetUniformLocation(program_, name); };
  // Filled by position: the names must follow the declaration order of GsGlDrawUniforms, and since
  // all are GLint a swap would still compile. A name the linked program does not use yields -1,
  // which glUniform calls ignore.
  uniforms_ = {at("u_zdirect"), at("u_rt"),  at("u_tex"),     at("u_tme"),  at("u_tfx"),  at("u_tcc"),
               at("u_fst"),     at("u_fge"), at("u_iip"),     at("u_uvScale"), at("u_fba"), at("u_texSize"),
               at("u_atst"),    at("u_aref"), at("u_atPass"), at("u_fogCol")};

  gl.GenVertexArrays(1, &vertexArray_);
  gl.GenBuffers(1, &vertexBuffer_);
  gl.BindVertexArray(vertexArray_);
  // Must be bound before the pointer calls, since each attribute remembers the buffer bound at
  // that moment.
  gl.BindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
  constexpr GLsizei stride = sizeof(GlVertex);
  const auto offset = [](size_t bytes) { return reinterpret_cast<const void*>(bytes); };
  gl.EnableVertexAttribArray(0);
  gl.VertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, stride, offset(offsetof(GlVertex, x)));
  gl.EnableVertexAttribArray(1);
  // Normalized, so a colour byte of 255 reaches the shader as 1.0.
  gl.VertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, offset(offsetof(GlVertex, r)));
  gl.EnableVertexAttribArray(2);
  gl.VertexAttribPointer(2, 3, GL_FLOAT, GL_FALSE, stride, offset(offsetof(GlVertex, s)));
  gl.EnableVertexAttribArray(3);
  gl.VertexAttribPointer(3, 4, GL_FLOAT, GL_FALSE, stride, offset(offsetof(GlVertex, loX)));
  gl.BindVertexArray(0);
  return true;
}

void GsGlDrawProgram::release(const GlApi& gl) {
  if (vertexBuffer_ != 0) gl.DeleteBuffers(1, &vertexBuffer_);
  if (vertexArray_ != 0) gl.DeleteVertexArrays(1, &vertexArray_);
  if (program_ != 0) gl.DeleteProgram(program_);
  // Zeroed names make a second release do nothing.
  vertexBuffer_ = vertexArray_ = program_ = 0;
}
