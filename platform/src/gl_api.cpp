/*
 * Fills a table of OpenGL function pointers through a resolver supplied by the caller, then checks
 * that the context is at least 3.3 and records its extensions. One list of core functions is
 * expanded twice: into a name table for resolving chosen entries, and into the full load, which
 * stops at the first missing name.
 */
#include "platform/gl_api.h"

#include <algorithm>
#include <cstring>

namespace kiln::platform {

bool GlApi::hasExtension(const std::string& name) const {
    return std::find(extensions.begin(), extensions.end(), name) != extensions.end();
}

namespace {

// Deduces the pointer type from the slot, so the cast matches the member it fills.
template <typename Fn>
bool resolveInto(const GlResolver& resolve, const char* name, Fn& slot) {
    slot = reinterpret_cast<Fn>(resolve(name));
    return slot != nullptr;
}

bool atLeast(const GlApi& api, int major, int minor) {
    return api.majorVersion > major || (api.majorVersion == major && api.minorVersion >= minor);
}

// One entry of the core list: its GL name and where it goes.
struct CoreEntryPoint {
    const char* name;
    void (*store)(GlApi& api, GlProc proc);
};

// A lambda without captures converts to a plain function pointer, so each row can write its own
// typed member and the table stays constexpr.
constexpr CoreEntryPoint kCoreEntryPoints[] = {
#define KILN_GL_FN(member, type, glName) \
    {glName, [](GlApi& api, GlProc proc) { api.member = reinterpret_cast<type>(proc); }},
#include "platform/gl_core_functions.inc"
#undef KILN_GL_FN
};

const CoreEntryPoint* findCoreEntryPoint(const char* name) {
    for (const CoreEntryPoint& e : kCoreEntryPoints)
        if (std::strcmp(e.name, name) == 0) return &e;
    return nullptr;
}

}  // namespace

std::vector<std::string> resolveGlEntryPoints(const GlResolver& resolve, std::span<const char* const> names,
                                              GlApi& api) {
    std::vector<std::string> missing;
    for (const char* name : names) {
        // A name outside the core list is reported as missing without asking the resolver, since
        // there is no member to store it in.
        const CoreEntryPoint* entry = findCoreEntryPoint(name);
        const GlProc proc = resolve && entry ? resolve(name) : nullptr;
        if (proc == nullptr) {
            missing.emplace_back(name);
            continue;
        }
        entry->store(api, proc);
    }
    return missing;
}

GlLoadResult loadGlApi(const GlResolver& resolve, GlApi& api) {
    api = GlApi{};
    GlLoadResult result;
    if (!resolve) {
        result.error = "no entry-point resolver";
        return result;
    }
// Each failure from here on resets api, so a caller does not get a half-filled table.
#define KILN_GL_FN(member, type, name)                                  \
    if (!resolveInto(resolve, name, api.member)) {                      \
        result.error = std::string("entry point ") + name + " is missing"; \
        api = GlApi{};                                                  \
        return result;                                                  \
    }
#include "platform/gl_core_functions.inc"
#undef KILN_GL_FN

    GLint major = 0, minor = 0;
    // Needs the pointers loaded above and a context current on this thread.
    api.GetIntegerv(GL_MAJOR_VERSION, &major);
    api.GetIntegerv(GL_MINOR_VERSION, &minor);
    api.majorVersion = major;
    api.minorVersion = minor;
    if (!atLeast(api, 3, 3)) {
        result.error = "OpenGL " + std::to_string(major) + "." + std::to_string(minor) +
                       " context, 3.3 core is needed";
        api = GlApi{};
        return result;
    }

    GLint count = 0;
    api.GetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const GLubyte* ext = api.GetStringi(GL_EXTENSIONS, static_cast<GLuint>(i));
        if (ext) api.extensions.emplace_back(reinterpret_cast<const char*>(ext));
    }

    // Clip control is core from 4.5 and an extension before. It is optional: if it does not
    // resolve, the pointer stays null and the load still succeeds, so test it before use.
    if (atLeast(api, 4, 5) || api.hasExtension("GL_ARB_clip_control")) {
        resolveInto(resolve, "glClipControl", api.ClipControl);
    }
    result.ok = true;
    return result;
}

}  // namespace kiln::platform
