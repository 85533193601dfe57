#pragma once
// The OpenGL entry points of the GS backend, looked up on the window thread
// with the context current (the draw program's set-up): the 34 the backend
// needs beyond OpenGL 1.1 first, each one asked for even after a miss so that
// one run lists every missing name, then the rest of the platform's 3.3 core
// list (the 1.1 calls the backend makes, the version and glClipControl).

#include <array>

#include "platform/gl_api.h"

// The 34 entry points, in lookup order.
extern const std::array<const char*, 34> kGsGlEntryPoints;

// True when every entry point was found; `api` is then complete. Each of the
// 34 that is missing prints "[gs-gl] missing NAME"; a context the platform's
// loader refuses prints "[gs-gl] OpenGL unusable: ..." once the 34 are there.
bool loadGlFunctions(const kiln::platform::GlResolver& resolve, kiln::platform::GlApi& api);
