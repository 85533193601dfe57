#pragma once
// What the OpenGL backend's tests share: a hidden window whose context is
// current on the test's thread, a fake GL driver for the entry-point loader,
// and a scene (local memory set up by hand, a list of primitives) drawn once
// by the software rasterizer and once by the OpenGL backend, each on its own
// copy of local memory, for comparing the two.

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gs_cpu_backend.h"
#include "gs_gl_backend.h"
#include "gs_local_memory.h"
#include "gs_psm.h"
#include "gs_records.h"
#include "platform/window.h"

namespace gs_gl_test {

// A window that is never shown: its context is what the backend draws with.
// One for the whole process: closing the last window ends GLFW's connection,
// and a display server that resets when its last client leaves may refuse
// the next one for a moment.
class HiddenWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Each scene makes render targets of up to 6144 x 6144 texels and frees
    // them again; kept in the heap, the next scene's need no fresh pages.
    mallopt(M_MMAP_THRESHOLD, 512 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
  }
  void SetUp() override {
    static kiln::platform::Window window;
    if (!window.isOpen()) {
      kiln::platform::WindowOptions options;
      options.width = 640;
      options.height = 448;
      options.title = "gs gl test";
      options.hidden = true;
      ASSERT_TRUE(window.open(options)) << "needs a display: run under xvfb-run -a";
    }
    window_ = &window;
  }

  kiln::platform::Window* window_ = nullptr;
};

// A driver that answers every name (as GLX does) except the chosen ones, and
// says it is a 4.5 context.
struct FakeGlDriver {
  static inline std::set<std::string> missing;
  static inline std::vector<std::string> asked;

  static void APIENTRY getIntegerv(GLenum name, GLint* out) {
    *out = name == GL_MAJOR_VERSION ? 4 : name == GL_MINOR_VERSION ? 5 : 0;
  }
  static void APIENTRY anything() {}
  static kiln::platform::GlProc resolve(const char* name) {
    asked.emplace_back(name);
    if (missing.count(name) != 0) return nullptr;
    if (std::strcmp(name, "glGetIntegerv") == 0) return reinterpret_cast<kiln::platform::GlProc>(&getIntegerv);
    return &anything;
  }
  static void reset(std::set<std::string> names) {
    missing = std::move(names);
    asked.clear();
  }
};

// Lines of a text that begin with a prefix.
inline std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// Display circuit 1 over a 640 x 448 PSMCT32 frame at FBP 0.
inline GsDisplayRequest showFrame(uint32_t fbp = 0, uint32_t fbw = 10, uint32_t psm = PSMCT32) {
  GsDisplayRequest q;
  q.PMODE = 1;
  q.DISPFB1 = uint64_t(fbp) | uint64_t(fbw) << 9 | uint64_t(psm) << 15;
  q.DISPLAY1 = (uint64_t(3) << 23) | (uint64_t(2559) << 32) | (uint64_t(447) << 44);
  return q;
}

// A host-to-local transfer into (x, y, w, h) of a buffer.
inline GsTransferSetup hostToLocal(uint32_t dbp, uint32_t dbw, uint8_t dpsm, uint16_t x, uint16_t y, uint16_t w,
                                   uint16_t h) {
  GsTransferSetup t;
  t.DBP = dbp;
  t.DBW = uint8_t(dbw);
  t.DPSM = dpsm;
  t.DSAX = x;
  t.DSAY = y;
  t.RRW = w;
  t.RRH = h;
  t.XDIR = kGsHostToLocal;
  return t;
}

// Local memory prepared by a scene, and the primitives and CLUT loads it draws.
struct Scene {
  std::vector<uint8_t> memory = std::vector<uint8_t>(kGsLocalMemorySize, 0);
  struct Step {
    bool clutLoad = false;
    GsTex0 tex0;
    GsTexClut texclut;
    GsPrimitive primitive;
    bool transfer = false;  // a host-to-local transfer of `data`
    GsTransferSetup setup;
    std::vector<uint32_t> data;
  };
  std::vector<Step> steps;

  void draw(const GsPrimitive& p) { steps.push_back(Step{false, {}, {}, p, false, {}, {}}); }
  void loadClut(const GsTex0& tex0, const GsTexClut& texclut = {}) {
    steps.push_back(Step{true, tex0, texclut, {}, false, {}, {}});
  }
  // 32-bit pixels of a host-to-local transfer into (x, y, w, h) of a buffer.
  void transfer(uint32_t dbp, uint32_t dbw, uint8_t dpsm, uint16_t x, uint16_t y, uint16_t w, uint16_t h,
                std::vector<uint32_t> pixels) {
    steps.push_back(Step{false, {}, {}, {}, true, hostToLocal(dbp, dbw, dpsm, x, y, w, h), std::move(pixels)});
  }
  void write(uint32_t psm, uint32_t bp, uint32_t bw, int32_t x, int32_t y, uint32_t value) {
    ensureSwizzleTables();
    pixelWriteFunction(psm)(memory.data(), bp, bw, x, y, value);
  }

  template <class Backend>
  void run(Backend& backend) const {
    for (const Step& s : steps) {
      if (s.clutLoad) {
        backend.loadClut(s.tex0, s.texclut);
      } else if (s.transfer) {
        backend.beginTransfer(s.setup);
        backend.writeTransferData(reinterpret_cast<const uint8_t*>(s.data.data()), uint32_t(s.data.size() * 4));
      } else {
        backend.drawPrimitive(s.primitive);
      }
    }
  }

  // The software rasterizer's local memory after the scene.
  std::vector<uint8_t> drawnBySoftware() const {
    std::vector<uint8_t> m = memory;
    GSCpuBackend backend;
    backend.attachLocalMemory(m.data(), uint32_t(m.size()));
    run(backend);
    backend.flush();
    return m;
  }

  // The OpenGL backend's local memory after the scene and one present, at
  // the given scale (the calling thread's context current).
  std::vector<uint8_t> drawnByGl(int scale, const GsGlSettings& settings = GsGlSettings::process(),
                                 GsGlStatistics* statistics = nullptr) const {
    std::vector<uint8_t> m = memory;
    GsGlBackendOptions options;
    options.scale = scale;
    options.settings = settings;
    GsGlBackend backend(options);
    backend.attachLocalMemory(m.data(), uint32_t(m.size()));
    run(backend);
    backend.present(showFrame());
    EXPECT_TRUE(backend.glReady());
    if (statistics != nullptr) *statistics = backend.statistics();
    return m;
  }
};

// Texels (x, y, w, h) of a texture, read with the test's own GL calls.
inline std::vector<uint32_t> readTexels(const kiln::platform::GlApi& gl, GLuint texture, int x, int y, int w, int h) {
  GLuint framebuffer = 0;
  gl.GenFramebuffers(1, &framebuffer);
  gl.BindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
  gl.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
  gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
  std::vector<uint32_t> texels(size_t(w) * h);
  gl.ReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  gl.DeleteFramebuffers(1, &framebuffer);
  return texels;
}

inline uint32_t readFrame(const std::vector<uint8_t>& m, uint32_t psm, uint32_t fbp, uint32_t fbw, int x, int y) {
  ensureSwizzleTables();
  return pixelReadFunction(psm)(m.data(), fbp * 32, fbw, x, y);
}

}  // namespace gs_gl_test
