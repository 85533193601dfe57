// The recording side of the OpenGL backend, which needs no GL context: draw
// merging, the texture cache's decodes, the page geometry, the uploads that
// transfers and clears record into render targets, the installation switch,
// the command dump and the statistics line. Presents here run with a
// resolver that fails, so they make no GL call.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "gs_core.h"
#include "gs_gl_backend.h"
#include "gs_gl_install.h"
#include "gs_gl_pages.h"
#include "gs_gl_test_support.h"
#include "gs_test_support.h"
#include "scratch_dir.h"

namespace {

using gs_gl_test::FakeGlDriver;
using gs_test::primitive;
using gs_test::vertex;

// A backend on its own local memory whose GL set-up would fail.
struct Recorder {
  // Declared before the backend, which is handed a raw pointer into it: members are destroyed in
  // reverse order, so the memory outlives the backend. The vector must not be resized once
  // attached.
  std::vector<uint8_t> vram = std::vector<uint8_t>(kGsLocalMemorySize, 0);
  std::unique_ptr<GsGlBackend> backend;

  explicit Recorder(GsGlSettings settings = GsGlSettings::process(), std::string dumpPath = "") {
    // The fake driver is reached through static calls, so its state is shared: making a second
    // Recorder resets it for the first one too.
    FakeGlDriver::reset({"glGenFramebuffers"});
    GsGlBackendOptions options;
    options.resolver = FakeGlDriver::resolve;
    options.settings = settings;
    // An empty path leaves the options' own default dump path in place.
    if (!dumpPath.empty()) options.dumpPath = dumpPath;
    backend = std::make_unique<GsGlBackend>(options);
    backend->attachLocalMemory(vram.data(), uint32_t(vram.size()));
  }

  // Copies the matching commands in recording order. Their poolOffset values index the pixels of
  // the batch they came from, so they can be looked up only until a present takes that batch.
  std::vector<GlCommand> commands(uint8_t kind) {
    std::vector<GlCommand> out;
    for (const GlCommand& c : backend->recordingBatch().commands)
      if (c.kind == kind) out.push_back(c);
    return out;
  }
  // Sends a PSMCT32-sized image as one transfer cut into pieces. The byte count should divide
  // evenly, as 6 pixels in 3 pieces do (24 bytes, 8 at a time); a remainder goes out as extra
  // writes. More pieces than bytes would make the step 0 and the loop endless.
  void upload(uint32_t dbp, uint32_t dbw, uint8_t dpsm, uint16_t x, uint16_t y, uint16_t w, uint16_t h,
              const std::vector<uint32_t>& pixels, size_t pieces = 1) {
    backend->beginTransfer(gs_gl_test::hostToLocal(dbp, dbw, dpsm, x, y, w, h));
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(pixels.data());
    const size_t total = pixels.size() * 4, step = total / pieces;
    for (size_t at = 0; at < total; at += step) backend->writeTransferData(bytes + at, uint32_t(std::min(step, total - at)));
  }
};

// dx shifts the three corners and leaves the state alone, so triangles that differ by dx alone can
// still merge.
GsPrimitive triangle(float dx = 0, const GsDrawContext& c = gs_test::defaultContext()) {
  return primitive(kGsTriangle, {vertex(10 + dx, 10), vertex(50 + dx, 12), vertex(20 + dx, 40)}, c);
}

// Draws an 8 x 8 sprite into the default frame with a texture of 2^log2 texels a side: 8 x 8 by
// default, 1 x 1 for log2 = 0. The palette at block 0x3C00 matters to the indexed formats alone. A
// different tbp is enough to make it a different texture.
GsPrimitive texturedSprite(uint32_t tbp, uint8_t psm = PSMCT32, uint8_t log2 = 3) {
  GsDrawContext c = gs_test::defaultContext();
  c.tex0.TBP0 = tbp;
  c.tex0.TBW = 1;
  c.tex0.PSM = psm;
  c.tex0.TW = c.tex0.TH = log2;
  c.tex0.CBP = 0x3C00;
  c.tex0.CPSM = PSMCT32;
  GsPrimitive p = primitive(kGsSprite, {vertex(0, 0), vertex(8, 8)}, c);
  p.TME = 1;
  p.FST = 1;
  return p;
}

// A case runs on its own Recorder, so its counts start from zero. vertexCounts needs one entry per
// expected draw, because the size check against draws is what guards the indexing below it.
TEST(GsGlRecording, EqualDrawsMergeAndAnyDifferenceOrUploadBetweenStartsANewOne) {
  struct Case {
    const char* what;
    std::function<void(Recorder&)> record;
    size_t draws;
    std::vector<uint32_t> vertexCounts;
  };
  const Case cases[] = {
      {"three equal triangles", [](Recorder& r) {
         // Only vertex positions differ, so 3 x 3 vertices end up in a single draw.
         for (int i = 0; i < 3; ++i) r.backend->drawPrimitive(triangle(float(i)));
       }, 1, {9}},
      {"a scissor change", [](Recorder& r) {
         GsDrawContext c = gs_test::defaultContext();
         r.backend->drawPrimitive(triangle(0, c));
         // The scissor applies to a whole draw call, so the second triangle cannot share the first
         // one's.
         c.scissor.SCAX1 = 300;
         r.backend->drawPrimitive(triangle(0, c));
       }, 2, {3, 3}},
      {"untextured draws whatever TEX0 holds", [](Recorder& r) {
         GsDrawContext c = gs_test::defaultContext();
         r.backend->drawPrimitive(triangle(0, c));
         // With texturing off, TEX0 has no effect on the result and must not split the draw.
         c.tex0.TBP0 = 0x1234;
         c.tex0.PSM = PSMT4;
         r.backend->drawPrimitive(triangle(0, c));
       }, 1, {6}},
      {"an upload into the target between them", [](Recorder& r) {
         r.backend->drawPrimitive(triangle());
         // Block 0 at width 10 is the frame being drawn. Merging across this upload would move the
         // second triangle ahead of it, and the uploaded pixels would then cover the triangle.
         r.upload(0, 10, PSMCT32, 0, 0, 2, 1, {1, 2});
         r.backend->drawPrimitive(triangle());
       }, 2, {3, 3}},
      {"a sprite becomes two triangles", [](Recorder& r) {
         // The sprite's two corners expand to 6 vertices, and the triangle adds 3 to the same
         // draw: 9.
         r.backend->drawPrimitive(primitive(kGsSprite, {vertex(0, 0), vertex(8, 8)}));
         r.backend->drawPrimitive(triangle());
       }, 1, {9}},
      {"a sprite with one vertex draws nothing", [](Recorder& r) {
         // A sprite needs two opposite corners; with one it must leave neither a command nor a
         // count in the statistics.
         GsPrimitive p = primitive(kGsSprite, {vertex(0, 0)});
         r.backend->drawPrimitive(p);
       }, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder r;
    c.record(r);
    const std::vector<GlCommand> draws = r.commands(kGlDraw);
    ASSERT_EQ(draws.size(), c.draws);
    for (size_t i = 0; i < draws.size(); ++i) EXPECT_EQ(draws[i].vertexCount, c.vertexCounts[i]);
    EXPECT_EQ(r.backend->statistics().draws, c.draws);
  }
}

TEST(GsGlRecording, TheFirstDrawToATargetUploadsItsWhole512RowArea) {
  Recorder r;
  ensureSwizzleTables();
  // The bottom right pixel of the 640 x 512 area, far outside the triangle and below a 448-row
  // picture. It is written straight to memory without telling the backend, so it has to be there
  // before the first draw copies the area.
  writePixel32(r.vram.data(), 0, 10, 639, 511, 0x12345678u);
  r.backend->drawPrimitive(triangle());
  // The target is known by now and the state is equal, so this adds neither an upload nor a draw:
  // two commands in all.
  r.backend->drawPrimitive(triangle(5));
  const GlCommandBatch batch = r.backend->recordingBatch();
  ASSERT_EQ(batch.commands.size(), 2u);
  const GlCommand& upload = batch.commands[0];
  EXPECT_EQ(upload.kind, kGlTargetUpload);
  EXPECT_EQ(upload.handle, 0u);
  EXPECT_EQ(upload.width, 640u);
  EXPECT_EQ(upload.height, 512u);
  // Rows are packed without gaps, 640 pixels each, so this is index 327679, the last of 327680.
  EXPECT_EQ(batch.pixels[upload.poolOffset + 511 * 640 + 639], 0x12345678u);
  EXPECT_EQ(batch.commands[1].kind, kGlDraw);
}

// Walks one texture address through the contents a, a, b, a. The decode count shows that the cache
// goes by what the memory holds, not by whether it was written, and that it keeps a texture whose
// bytes have been replaced.
TEST(GsGlRecording, ATextureIsDecodedOnlyWhenTheMemoryUnderItReallyChanged) {
  Recorder r;
  const std::vector<uint32_t> a(64, 0xFF112233u), b(64, 0xFF445566u);
  const auto decodes = [&] { return r.backend->statistics().texDecodes; };
  r.upload(0x3000, 1, PSMCT32, 0, 0, 8, 8, a);
  r.backend->drawPrimitive(texturedSprite(0x3000));
  r.backend->drawPrimitive(texturedSprite(0x3000));
  EXPECT_EQ(decodes(), 1u) << "drawn twice, decoded once";
  ASSERT_EQ(r.commands(kGlTextureUpload).size(), 1u);
  EXPECT_EQ(r.backend->recordingBatch().pixels[r.commands(kGlTextureUpload)[0].poolOffset], 0xFF112233u);

  r.upload(0x3000, 1, PSMCT32, 0, 0, 8, 8, a);
  r.backend->drawPrimitive(texturedSprite(0x3000));
  EXPECT_EQ(decodes(), 1u) << "the same bytes written again";

  r.upload(0x3000, 1, PSMCT32, 0, 0, 8, 8, b);
  r.backend->drawPrimitive(texturedSprite(0x3000));
  EXPECT_EQ(decodes(), 2u) << "new bytes";

  r.upload(0x3000, 1, PSMCT32, 0, 0, 8, 8, a);
  r.backend->drawPrimitive(texturedSprite(0x3000));
  EXPECT_EQ(decodes(), 2u) << "back to the first bytes: their texture again";
  // The first two sprites merge and each later upload starts a new draw, giving four draws with
  // contents a, a, b, a. Index 2 is therefore the one that used b.
  const std::vector<GlCommand> draws = r.commands(kGlDraw);
  EXPECT_EQ(draws.front().state.texture, draws.back().state.texture);
  EXPECT_NE(draws[2].state.texture, draws.back().state.texture);

  // A write elsewhere moves the generation but not this texture's pages.
  r.upload(0x100, 1, PSMCT32, 0, 0, 8, 8, b);
  // Block 0x100 is in page 8 and the texture at block 0x3000 is in page 384, at 32 blocks a page.
  r.backend->drawPrimitive(texturedSprite(0x3000));
  EXPECT_EQ(decodes(), 2u);
}

TEST(GsGlRecording, AClutChangeGivesIndexedTexturesANewKeyAndLeavesTheOthers) {
  Recorder r;
  ensureSwizzleTables();
  // The 16 palette entries lie as 8 x 2 pixels. The texture memory stays zero, so each PSMT4 texel
  // is index 0 and changing entry 0 alone changes the decoded picture.
  for (int i = 0; i < 16; ++i) writePixel32(r.vram.data(), 0x3C00, 1, i % 8, i / 8, 0xFF000000u | uint32_t(i * 10));
  GsPrimitive indexed = texturedSprite(0x3000, PSMT4);
  GsPrimitive direct = texturedSprite(0x3400);
  // Writing the colour to memory is not enough: indexed textures read the loaded CLUT, which
  // changes at loadClut. CLD = 1 requests the load and is set on a copy, so it never becomes part
  // of the primitive's own TEX0.
  const auto load = [&](uint32_t colour) {
    writePixel32(r.vram.data(), 0x3C00, 1, 0, 0, colour);
    GsTex0 t = indexed.context.tex0;
    t.CLD = 1;
    r.backend->loadClut(t, {});
  };
  load(0xFF0000FFu);
  r.backend->drawPrimitive(indexed);
  r.backend->drawPrimitive(direct);
  EXPECT_EQ(r.backend->statistics().texDecodes, 2u);
  load(0xFF00FF00u);
  r.backend->drawPrimitive(indexed);
  r.backend->drawPrimitive(direct);
  // Two decodes from the first round plus one. A palette change that dropped the whole cache would
  // give 4.
  EXPECT_EQ(r.backend->statistics().texDecodes, 3u) << "only the indexed texture again";
  const std::vector<GlCommand> uploads = r.commands(kGlTextureUpload);
  ASSERT_EQ(uploads.size(), 3u);
  const GlCommandBatch batch = r.backend->recordingBatch();
  EXPECT_EQ(batch.pixels[uploads[0].poolOffset], 0xFF0000FFu);  // index 0 through the first CLUT
  // Index 1 is the direct texture, so the indexed one's second decode is at index 2.
  EXPECT_EQ(batch.pixels[uploads[2].poolOffset], 0xFF00FF00u);
}

TEST(GsGlRecording, The4096thTextureHandleIsNeverHandedOut) {
  Recorder r;
  // Each 1 x 1 texture has its own base address, so it takes a handle of its own although the
  // memory under all of them is zero. The loop uses handles 0 to limit - 2 and stops just before a
  // reset is due.
  for (uint32_t i = 0; i < kGsGlTextureHandleLimit - 1; ++i) r.backend->drawPrimitive(texturedSprite(0x2000 + i, PSMCT32, 0));
  GlCommandBatch batch = r.backend->recordingBatch();
  size_t resets = 0;
  for (const GlCommand& c : batch.commands) resets += c.kind == kGlTextureReset;
  EXPECT_EQ(resets, 0u);
  r.backend->drawPrimitive(texturedSprite(0x2000 + kGsGlTextureHandleLimit, PSMCT32, 0));
  // The batch is read again because the last draw added to it. resets was 0 after the first loop,
  // so adding to it here still counts this batch alone.
  batch = r.backend->recordingBatch();
  uint32_t maxHandle = 0;
  for (const GlCommand& c : batch.commands) {
    resets += c.kind == kGlTextureReset;
    if (c.kind == kGlTextureUpload) maxHandle = std::max(maxHandle, c.handle);
  }
  EXPECT_EQ(resets, 1u);
  EXPECT_EQ(maxHandle, kGsGlTextureHandleLimit - 2);
  // After the reset, handles start again at 0.
  EXPECT_EQ(batch.commands.back().state.texture, 1u);
  // The batch ends with reset, upload, draw. The reset must come before the upload that reuses
  // handle 0, or it would discard the new texture. The draw holds 1 for handle 0: state.texture is
  // the handle plus one.
  EXPECT_EQ(batch.commands[batch.commands.size() - 3].kind, kGlTextureReset);
}

// gsPageRange gives a deliberately wide span, while gsTouchedPages is exact. In the first case 640
// x 448 fills pages 0 to 139, yet the span runs to 14 * 10 + 10 = 150.
TEST(GsGlRecording, PageRangesFollowEachFormatsPageSize) {
  struct Case {
    // bp counts blocks, 32 to a page, so 0x3000 is page 384; bw counts units of 64 pixels; the
    // rectangle is in pixels. Both bounds are inclusive: a buffer starting at page 511 has 511 for
    // first and last.
    uint32_t bp, bw, psm, x, y, w, h;
    uint32_t first, last;
  };
  const Case cases[] = {
      {0, 10, PSMCT32, 0, 0, 640, 448, 0, 150},      // 14 page rows, plus one, plus 10 columns
      {0, 10, PSMCT16, 0, 0, 640, 448, 0, 10 * 7 + 10},  // 64 x 64 pages: 7 page rows
      {0x3000, 1, PSMT4, 0, 0, 8, 8, 384, 384 + 1 + 1},  // 128 x 128 pages: one per row at width 1
      {0x3000, 0, PSMCT32, 0, 0, 8, 8, 384, 386},        // TBW 0 counts as 1
      {0, 2, PSMT8, 0, 64, 16, 1, 1, 1 + 1 + 1},         // 128 x 64: one page per row at width 2
      {0x3FE0, 10, PSMCT32, 0, 0, 640, 448, 511, 511},   // capped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bp " << c.bp << " psm " << c.psm);
    const GsPageSpan span = gsPageRange(c.bp, c.bw, c.psm, c.x, c.y, c.w, c.h);
    EXPECT_EQ(span.first, c.first);
    EXPECT_EQ(span.last, c.last);
  }
  // The pages a write really touches: a 64 x 33 rectangle at (32, 0) of a
  // 640-wide PSMCT32 buffer covers pages 0, 1, 10 and 11.
  const GsPageSet touched = gsTouchedPages(0, 10, PSMCT32, 32, 0, 64, 33);
  // x runs from 32 to 95 and crosses the page edge at 64; y runs from 0 to 32 and its last row
  // falls into the second page row. Two columns by two rows make 4 pages.
  EXPECT_EQ(touched.count(), 4u);
  EXPECT_TRUE(touched.test(0) && touched.test(1) && touched.test(10) && touched.test(11));
}

TEST(GsGlRecording, TransfersRefreshTargetsOfTheirLayoutAndTheRowsOfZBuffersTheyTouch) {
  Recorder r;
  GsDrawContext c = gs_test::defaultContext();
  c.zbuf.ZBP = 0x100;
  c.zbuf.PSM = PSMZ32;
  // Makes the frame at page 0 and the Z buffer at page 0x100 known to the backend, so the
  // transfers below have something to refresh.
  r.backend->drawPrimitive(triangle(0, c));
  // The draw records an upload of its own for the new target, so the checks below count from here.
  const size_t uploadsBefore = r.commands(kGlTargetUpload).size();

  // The same base, width and PSM, arriving in three pieces: one upload of
  // its rectangle once the last piece completes it.
  const std::vector<uint32_t> pixels = {1, 2, 3, 4, 5, 6};
  r.upload(0, 10, PSMCT32, 100, 200, 3, 2, pixels, 3);
  std::vector<GlCommand> uploads = r.commands(kGlTargetUpload);
  ASSERT_EQ(uploads.size(), uploadsBefore + 1);
  EXPECT_EQ(uploads.back().x, 100u);
  EXPECT_EQ(uploads.back().y, 200u);
  EXPECT_EQ(uploads.back().width, 3u);
  EXPECT_EQ(uploads.back().height, 2u);
  const GlCommandBatch batch = r.backend->recordingBatch();
  EXPECT_EQ(std::vector<uint32_t>(batch.pixels.begin() + long(uploads.back().poolOffset),
                                  batch.pixels.begin() + long(uploads.back().poolOffset) + 6),
            pixels);

  // Another width over the same pages: counted, not refreshed.
  r.upload(0, 4, PSMCT32, 0, 0, 2, 1, {7, 8});
  EXPECT_EQ(r.commands(kGlTargetUpload).size(), uploadsBefore + 1);
  // The upload in the target's own layout has not been counted, so the total is 1.
  EXPECT_EQ(r.backend->statistics().layoutMismatch, 1u);

  // Into the Z buffer's pages in another layout: the band of whole rows the
  // touched pages cover (pages 256..261 of a 10-page-wide buffer: rows 0..31).
  r.upload(0x100 * 32, 4, PSMCT32, 0, 0, 16, 16, std::vector<uint32_t>(256, 9));
  // The first draw recorded no depth upload, so the single one here comes from the transfer. A
  // PSMZ32 page is 64 x 32, and one page row across the buffer's full width gives 640 x 32, not
  // the 16 x 16 that was sent.
  const std::vector<GlCommand> depth = r.commands(kGlDepthUpload);
  ASSERT_EQ(depth.size(), 1u);
  EXPECT_EQ(depth[0].handle, 0x100u);
  EXPECT_EQ(depth[0].y, 0u);
  EXPECT_EQ(depth[0].width, 640u);
  EXPECT_EQ(depth[0].height, 32u);
}

TEST(GsGlRecording, AClearUploadsItsRectangleAndMakesTexturesFromTheBufferStale) {
  Recorder r;
  GsDrawContext c = gs_test::defaultContext();
  r.backend->drawPrimitive(triangle(0, c));
  // A texture read from the frame itself, decoded once.
  GsPrimitive sample = texturedSprite(0);
  // The sprite draws into page 0x80, so it does not write to the memory it samples and only the
  // clear can make its texture stale.
  sample.context.frame.FBP = 0x80;
  r.backend->drawPrimitive(sample);
  EXPECT_EQ(r.backend->statistics().texDecodes, 1u);

  // The order is x0, x1, y0, y1 with both ends included: x 2 to 5 is 4 wide and y 3 to 4 is 2
  // high. The rectangle lies inside the 8 x 8 texture at block 0.
  c.scissor = {2, 5, 3, 4};
  ASSERT_TRUE(r.backend->clearFrame(c, 0xFF00FF00u));
  const std::vector<GlCommand> uploads = r.commands(kGlTargetUpload);
  // The two draws recorded target uploads before the clear, so its own is the last. The reference
  // needs the named vector above it; into a temporary it would dangle.
  const GlCommand& cleared = uploads.back();
  EXPECT_EQ(cleared.handle, 0u);
  EXPECT_EQ(cleared.x, 2u);
  EXPECT_EQ(cleared.y, 3u);
  EXPECT_EQ(cleared.width, 4u);
  EXPECT_EQ(cleared.height, 2u);
  EXPECT_EQ(r.backend->recordingBatch().pixels[cleared.poolOffset], 0xFF00FF00u);

  r.backend->drawPrimitive(sample);
  EXPECT_EQ(r.backend->statistics().texDecodes, 2u) << "the clear changed the texture's memory";
}

// BMQAC_GS exactly "cpu" keeps the software renderer; anything else installs
// the OpenGL one (no GL call is made until a present).
TEST(GsGlRecording, OnlyTheWholeValueCpuKeepsTheSoftwareRenderer) {
  const char* saved = std::getenv("BMQAC_GS");
  // Copied into a string because the pointer from getenv may no longer hold once setenv or
  // unsetenv runs.
  const std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
  struct Case {
    const char* value;
    bool installed;
  };
  // The unset case comes last on purpose: it installs a backend, which is destroyed with its
  // GsCore as the iteration ends, and the check after the loop depends on that.
  for (const Case& c : {Case{"cpu", false}, Case{"CPU", true}, Case{"cpux", true}, Case{nullptr, true}}) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    c.value ? setenv("BMQAC_GS", c.value, 1) : unsetenv("BMQAC_GS");
    GsCore gs;
    // The pointer is global, so a value left by an earlier test would otherwise pass for an
    // installation in the "cpu" case.
    activeGsGlBackend.store(nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(installGsGlBackend(gs, 9), c.installed);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err == "[gs-gl] OpenGL GS backend installed\n", c.installed) << err;
    GsGlBackend* installed = activeGsGlBackend.load();
    EXPECT_EQ(installed != nullptr, c.installed);
    // The cast gives null for any other renderer, so one comparison covers both outcomes: the core
    // holds the very backend that was published, or no OpenGL one at all.
    gs.withBackend([&](GSRasterBackend& b) { EXPECT_EQ(dynamic_cast<GsGlBackend*>(&b), installed); });
    if (installed != nullptr) {
      EXPECT_EQ(installed->scale(), 6) << "the internal scale is clamped to 1..6";
    }
  }
  EXPECT_EQ(activeGsGlBackend.load(), nullptr) << "a backend that went away is no longer the active one";
  // The checks above are all EXPECT, so a failed one does not return early and leave the changed
  // variable to later tests.
  restore ? setenv("BMQAC_GS", restore->c_str(), 1) : unsetenv("BMQAC_GS");
}

TEST(GsGlRecording, TheDumpHoldsPresents5To44AndTheStatisticsLineComesEvery120Presents) {
  kiln_test::ScratchDir dir;
  const std::string path = (dir / "gsgl_dump.txt").string();
  // The temporary stream closes at the end of this statement, so the old text is on disk before
  // the backend can open the file.
  std::ofstream(path) << "left from an earlier run\n";
  GsGlSettings settings = GsGlSettings::process();
  // Both settings are fixed here because process() supplies the starting values, and the expected
  // numbers must not depend on them.
  settings.dumpStart = 5;
  settings.statsEnabled = true;
  Recorder r(settings, path);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 120; ++i) {
    // Presents count from 1, so what is drawn at i = 6 goes out with present 7. That present takes
    // the batch, which leaves the later ones empty.
    if (i == 6) r.backend->drawPrimitive(triangle());
    r.backend->present(gs_gl_test::showFrame());
  }
  const std::string err = testing::internal::GetCapturedStderr();
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  const std::vector<std::string> presents = gs_gl_test::linesStartingWith(text.str(), "present ");
  // 5 to 44 inclusive is 40 presents; the dump stops by itself although the loop goes on to 120.
  ASSERT_EQ(presents.size(), 40u) << text.str();
  EXPECT_EQ(presents.front(), "present 5: 0 commands, 0 vertices");
  // Index 2 is present 5 + 2. Its two commands are the new target's upload and the draw.
  EXPECT_EQ(presents[2], "present 7: 2 commands, 3 vertices");
  EXPECT_EQ(presents.back(), "present 44: 0 commands, 0 vertices");
  EXPECT_EQ(text.str().find("left from"), std::string::npos) << "present 5 starts the file afresh";
  EXPECT_NE(text.str().find("    0 rtupload handle=0 640x512 at 0,0\n"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("    1 draw fbp=0 fbw=10 psm=0 msk=00000000 zbp=256"), std::string::npos) << text.str();
  EXPECT_EQ(gs_gl_test::linesStartingWith(err, "[gs-gl] wrote ").size(), 40u);
  const std::vector<std::string> stats = gs_gl_test::linesStartingWith(err, "[gs-gl] presents ");
  ASSERT_EQ(stats.size(), 1u) << err;
  // rfind from position 0 is a prefix test, so whatever follows the decode count is left
  // unchecked.
  EXPECT_EQ(stats[0].rfind("[gs-gl] presents 120 prims 1 draws 1 verts 3 texDecodes 0", 0), 0u) << stats[0];
}

}  // namespace
