#pragma once
// The one GLSL 330 program that draws every GS primitive, its vertex array
// over the 48-byte GlVertex layout, and its uniform locations. Built on the
// window thread with the context current.

#include <string>

#include "platform/gl_api.h"

// The draw program's sources (runtime/gs/shaders).
extern const char* const kGsDrawVertexSource;
extern const char* const kGsDrawFragmentSource;

struct GsGlDrawUniforms {
  GLint zdirect = -1, rt = -1, tex = -1, tme = -1, tfx = -1, tcc = -1, fst = -1, fge = -1, iip = -1, uvScale = -1,
        fba = -1, texSize = -1, atst = -1, aref = -1, atPass = -1, fogCol = -1;
};

// Creates a shader from one source string; a failed compile prints "[gs-gl]
// WHAT: LOG" (at most 2048 characters of it) and the shader is answered all
// the same (the link then fails).
GLuint compileGlShader(const kiln::platform::GlApi& gl, GLenum type, const char* source,
                       const char* what = "shader compile failed");

// Compiles both stages (messages as compileGlShader's, with compileWhat) and
// links them; 0 after printing "[gs-gl] LINKWHAT: LOG" when the link fails.
GLuint linkGlProgram(const kiln::platform::GlApi& gl, const char* vertexSource, const char* fragmentSource,
                     const char* compileWhat, const char* linkWhat);

class GsGlDrawProgram {
 public:
  // Compiles and links; a failed link prints "[gs-gl] program link failed:
  // LOG" and answers false. On success looks up the uniforms and makes the
  // vertex array and buffer with the four attributes.
  bool build(const kiln::platform::GlApi& gl, const std::string& vertexSource, const std::string& fragmentSource);

  // Deletes the program, the vertex array and the buffer.
  void release(const kiln::platform::GlApi& gl);

  GLuint program() const { return program_; }
  GLuint vertexArray() const { return vertexArray_; }
  GLuint vertexBuffer() const { return vertexBuffer_; }
  const GsGlDrawUniforms& uniforms() const { return uniforms_; }

 private:
  GLuint program_ = 0, vertexArray_ = 0, vertexBuffer_ = 0;
  GsGlDrawUniforms uniforms_;
};
