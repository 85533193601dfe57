#pragma once
// OpenGL entry points, loaded by us through a resolver (glfwGetProcAddress in the
// program, a fake in tests). Calls read as gl.Clear(...), gl.BindTexture(...).
//
// GLX hands out a non-null pointer even for names the driver does not implement,
// so a loaded pointer proves nothing: what may be called is decided by the context's
// version and extension list, and optional entry points that the context lacks are
// set back to null.

#include <GL/glcorearb.h>

#include <functional>
#include <span>
#include <string>
#include <vector>

namespace kiln::platform {

using GlProc = void (*)();
using GlResolver = std::function<GlProc(const char* name)>;

struct GlApi {
#define KILN_GL_FN(member, type, name) type member = nullptr;
#include "platform/gl_core_functions.inc"
#undef KILN_GL_FN

    // Optional: core in 4.5, else GL_ARB_clip_control. Null when the context has neither.
    PFNGLCLIPCONTROLPROC ClipControl = nullptr;

    int majorVersion = 0;
    int minorVersion = 0;
    std::vector<std::string> extensions;

    bool hasExtension(const std::string& name) const;
    bool hasClipControl() const { return ClipControl != nullptr; }
};

struct GlLoadResult {
    bool ok = false;
    // Why loading failed: the first entry point the resolver did not give, or a
    // context below 3.3.
    std::string error;
};

// Resolves every entry point, then asks the current context for its version and
// extensions. Needs a current context whose resolver answers glGetIntegerv and
// glGetStringi.
GlLoadResult loadGlApi(const GlResolver& resolve, GlApi& api);

// Resolves the named core entry points (GL names, e.g. "glBindFramebuffer")
// into their members of `api`, in the given order, asking for every one even
// after a miss; the others keep their values. Answers the names that stayed
// unresolved, in order: those the resolver did not give and those that are not
// 3.3 core entry points.
std::vector<std::string> resolveGlEntryPoints(const GlResolver& resolve, std::span<const char* const> names,
                                              GlApi& api);

// The resolver of the calling thread's current GLFW context (glfwGetProcAddress).
GlResolver currentContextResolver();
// The calling thread's current GLFW context, null when it has none: what a
// unit compares before it deletes GL objects it made with a context.
const void* currentGlContext();

}  // namespace kiln::platform
