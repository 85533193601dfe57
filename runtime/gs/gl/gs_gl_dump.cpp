/*
 * Formats a batch of recorded commands as text and writes it to a file for a limited run of
 * presents. dumpGsGlBatch checks the present number, has gsGlBatchDumpText build the whole text
 * and writes it in one call. Neither changes the batch or remembers earlier calls; the present
 * number alone decides between a new file and appending.
 */
#include "gs_gl_dump.h"

#include <cstdio>
#include <memory>

const char* glCommandKindName(uint8_t kind) {
  switch (kind) {
    case kGlDraw: return "draw";
    case kGlTextureUpload: return "texupload";
    case kGlTargetUpload: return "rtupload";
    case kGlDepthUpload: return "depthupload";
    case kGlTextureReset: return "texreset";
    default: return "unknown";
  }
}

std::string gsGlBatchDumpText(uint64_t present, const GlCommandBatch& batch) {
  std::string text;
  // Reused for each line; snprintf cuts anything beyond 511 characters.
  char line[512];
  std::snprintf(line, sizeof line, "present %llu: %zu commands, %zu vertices\n", (unsigned long long)present,
                batch.commands.size(), batch.vertices.size());
  text += line;
  for (size_t i = 0; i < batch.commands.size(); ++i) {
    const GlCommand& c = batch.commands[i];
    if (c.kind != kGlDraw) {
      std::snprintf(line, sizeof line, "%5zu %s handle=%u %ux%u at %u,%u\n", i, glCommandKindName(c.kind), c.handle,
                    c.width, c.height, c.x, c.y);
      text += line;
      continue;
    }
    const GlDrawState& s = c.state;
    // A draw whose first vertex lies outside the batch prints a default vertex instead of reading
    // past the end.
    const GlVertex v = c.firstVertex < batch.vertices.size() ? batch.vertices[c.firstVertex] : GlVertex{};
    std::snprintf(line, sizeof line,
                  "%5zu draw fbp=%u fbw=%u psm=%u msk=%08x zbp=%u zmsk=%u tex=%u tbp=%u tpsm=%u %ux%u tfx=%u tcc=%u "
                  "fst=%u abe=%u alpha=%04x test=%05x sc=%u,%u-%u,%u mode=%u n=%u v0=(%.1f,%.1f z=%.6f s=%.3f t=%.3f "
                  "q=%.3f rgba=%u,%u,%u,%u)\n",
                  i, s.FBP, s.FBW, s.PSM, s.FBMSK, s.ZBP, s.ZMSK, s.texture, s.TBP0, s.TPSM, s.textureWidth,
                  s.textureHeight, s.TFX, s.TCC, s.FST, s.ABE, s.alpha, s.test, s.SCAX0, s.SCAY0, s.SCAX1, s.SCAY1,
                  s.primitiveClass, c.vertexCount, v.x, v.y, v.depth, v.s, v.t, v.q, v.r, v.g, v.b, v.a);
    text += line;
  }
  return text;
}

void dumpGsGlBatch(const std::string& path, uint64_t dumpStart, uint64_t present, const GlCommandBatch& batch) {
  // A start of 0 turns the dump off; a start of 100 covers presents 100 to 139.
  if (dumpStart == 0 || present < dumpStart || present >= dumpStart + 40) return;
  {
    // The inner block closes the file before the message is printed, and the deleter is not run
    // for a null file.
    const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), present == dumpStart ? "w" : "a"),
                                                     &std::fclose);
    if (!file) return;
    const std::string text = gsGlBatchDumpText(present, batch);
    std::fwrite(text.data(), 1, text.size(), file.get());
  }
  std::fprintf(stderr, "[gs-gl] wrote %s\n", path.c_str());
}
