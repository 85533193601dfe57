#include "platform/gl_api.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace kiln::platform {
namespace {

// A driver that answers every name, as GLX does, and reports a chosen version.
struct FakeDriver {
    static inline int major = 3, minor = 3;
    static inline std::vector<std::string> extensions;
    static inline std::set<std::string> missing;
    static inline std::set<std::string> asked;

    static void APIENTRY getIntegerv(GLenum name, GLint* out) {
        if (name == GL_MAJOR_VERSION) *out = major;
        else if (name == GL_MINOR_VERSION) *out = minor;
        else if (name == GL_NUM_EXTENSIONS) *out = static_cast<GLint>(extensions.size());
        else *out = 0;
    }
    static const GLubyte* APIENTRY getStringi(GLenum, GLuint index) {
        return reinterpret_cast<const GLubyte*>(extensions.at(index).c_str());
    }
    static void APIENTRY anything() {}

    static GlProc resolve(const char* name) {
        asked.insert(name);
        if (missing.count(name)) return nullptr;
        if (std::strcmp(name, "glGetIntegerv") == 0) return reinterpret_cast<GlProc>(&getIntegerv);
        if (std::strcmp(name, "glGetStringi") == 0) return reinterpret_cast<GlProc>(&getStringi);
        return &anything;
    }

    static void reset(int maj, int min, std::vector<std::string> ext) {
        major = maj;
        minor = min;
        extensions = std::move(ext);
        missing.clear();
        asked.clear();
    }
};

TEST(GlApi, OptionalEntryPointFollowsVersionAndExtensionsNotTheResolver) {
    struct Case {
        int major, minor;
        std::vector<std::string> extensions;
        bool clipControl;
    };
    const Case cases[] = {
        {3, 3, {"GL_ARB_texture_swizzle"}, false},  // resolver answers, context lacks it
        {3, 3, {"GL_ARB_clip_control"}, true},
        {4, 5, {}, true},
        {4, 6, {}, true},
        {4, 4, {}, false},
    };
    for (const Case& c : cases) {
        FakeDriver::reset(c.major, c.minor, c.extensions);
        GlApi api;
        const GlLoadResult r = loadGlApi(FakeDriver::resolve, api);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(api.hasClipControl(), c.clipControl) << c.major << "." << c.minor;
        EXPECT_EQ(api.majorVersion, c.major);
        EXPECT_EQ(api.extensions, c.extensions);
        ASSERT_NE(api.BlitFramebuffer, nullptr);
        ASSERT_NE(api.BlendFuncSeparate, nullptr);
        ASSERT_NE(api.VertexAttribDivisor, nullptr);  // a 3.3 addition
    }
}

TEST(GlApi, RefusesOldContextsAndMissingEntryPoints) {
    FakeDriver::reset(3, 2, {});
    GlApi api;
    GlLoadResult r = loadGlApi(FakeDriver::resolve, api);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("3.2"), std::string::npos) << r.error;
    EXPECT_EQ(api.Clear, nullptr);  // nothing half-loaded is left behind

    FakeDriver::reset(4, 5, {});
    FakeDriver::missing = {"glBindVertexArray"};
    r = loadGlApi(FakeDriver::resolve, api);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("glBindVertexArray"), std::string::npos) << r.error;
    EXPECT_EQ(api.Clear, nullptr);

    r = loadGlApi(GlResolver{}, api);
    EXPECT_FALSE(r.ok);
}

TEST(GlApi, AsksForTheWholeCoreSetAndNoMore) {
    FakeDriver::reset(3, 3, {});
    GlApi api;
    ASSERT_TRUE(loadGlApi(FakeDriver::resolve, api).ok);
    // 3.3 core has 345 entry points; glClipControl is not asked for on a 3.3 context.
    EXPECT_EQ(FakeDriver::asked.size(), 345u);
    EXPECT_EQ(FakeDriver::asked.count("glClipControl"), 0u);
    EXPECT_EQ(FakeDriver::asked.count("glBegin"), 0u);  // no compatibility-profile names
}

// A chosen list: every name is asked for even after a miss, the misses come
// back in list order, a name outside the core list counts as missing, and only
// the listed members are touched.
TEST(GlApi, ResolvesAChosenListAskingForEveryName) {
    FakeDriver::reset(3, 3, {});
    FakeDriver::missing = {"glGenBuffers", "glUniform4f"};
    GlApi api;
    const char* const names[] = {"glGenFramebuffers", "glGenBuffers", "glBlendColor", "glUniform4f",
                                 "glNoSuchThing", "glGetBufferSubData"};
    const std::vector<std::string> missing = resolveGlEntryPoints(FakeDriver::resolve, names, api);
    EXPECT_EQ(missing, (std::vector<std::string>{"glGenBuffers", "glUniform4f", "glNoSuchThing"}));
    EXPECT_EQ(FakeDriver::asked.count("glGetBufferSubData"), 1u);  // asked after the misses
    EXPECT_EQ(FakeDriver::asked.count("glNoSuchThing"), 0u);       // not a core name: never asked
    EXPECT_NE(api.GenFramebuffers, nullptr);
    EXPECT_NE(api.BlendColor, nullptr);
    EXPECT_NE(api.GetBufferSubData, nullptr);
    EXPECT_EQ(api.GenBuffers, nullptr);
    EXPECT_EQ(api.Clear, nullptr);  // not listed

    EXPECT_EQ(resolveGlEntryPoints(GlResolver{}, names, api).size(), std::size(names));
}

}  // namespace
}  // namespace kiln::platform
