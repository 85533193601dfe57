/*
 * Fills the GL function table in two stages: the backend's own list is resolved first, then the
 * platform loader builds the full table. Both stages work on local tables, so a failure in either
 * leaves the caller's table as it was.
 */
#include "gs_gl_entry_points.h"

#include <cstdio>

using kiln::platform::GlApi;
using kiln::platform::GlResolver;

// The size is part of the type: removing a name without lowering 34 would leave a null pointer at
// the end of the list.
const std::array<const char*, 34> kGsGlEntryPoints = {
    "glGenFramebuffers",  "glBindFramebuffer",   "glFramebufferTexture2D",    "glCheckFramebufferStatus",
    "glGenBuffers",       "glBindBuffer",        "glBufferData",              "glGenVertexArrays",
    "glBindVertexArray",  "glEnableVertexAttribArray", "glVertexAttribPointer", "glCreateShader",
    "glShaderSource",     "glCompileShader",     "glGetShaderiv",             "glGetShaderInfoLog",
    "glCreateProgram",    "glAttachShader",      "glLinkProgram",             "glGetProgramiv",
    "glGetProgramInfoLog", "glUseProgram",       "glGetUniformLocation",      "glUniform1i",
    "glUniform1f",        "glUniform2f",         "glUniform3f",               "glBlendFuncSeparate",
    "glBlendEquation",    "glBlendColor",        "glActiveTexture",           "glBlitFramebuffer",
    "glUniform4f",        "glGetBufferSubData",
};

bool loadGlFunctions(const GlResolver& resolve, GlApi& api) {
  // Only the list of missing names matters here; this table is dropped.
  GlApi required;
  const std::vector<std::string> missing = kiln::platform::resolveGlEntryPoints(resolve, kGsGlEntryPoints, required);
  for (const std::string& name : missing) std::fprintf(stderr, "[gs-gl] missing %s\n", name.c_str());
  if (!missing.empty()) return false;
  GlApi complete;
  const kiln::platform::GlLoadResult loaded = kiln::platform::loadGlApi(resolve, complete);
  if (!loaded.ok) {
    std::fprintf(stderr, "[gs-gl] OpenGL unusable: %s\n", loaded.error.c_str());
    return false;
  }
  api = complete;
  return true;
}
