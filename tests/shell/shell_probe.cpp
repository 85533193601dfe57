// shell_probe MODE ...: answers from the process-wide settings and patch
// handlers, for tests that start it with an environment and a settings file
// of their own.
//   settings            the getters and the record after loading
//   cull ANGLE FACTOR   corner 1 of the culling volume (bit patterns)
//   zones COUNT         runs the draw-distance test COUNT times on a hidden object
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "port_patches.h"
#include "port_patch_profile.h"
#include "port_settings.h"
#include "ps2_runtime.h"
#include "supported_game_profile.h"

namespace {

void put32(uint8_t* rdram, uint32_t address, uint32_t value) { std::memcpy(rdram + address, &value, 4); }
void putFloat(uint8_t* rdram, uint32_t address, float value) { std::memcpy(rdram + address, &value, 4); }

int printSettings() {
  const PortSettings& s = settings();
  std::printf("scale=%d widescreen=%d drawdist=%d look=%d pace=%d\n", internalScale(), widescreenEnabled() ? 1 : 0,
              drawDistanceEnabled() ? 1 : 0, lookSpeedPercent(), paceSetting());
  std::printf("record %d %d %d %d %d %d %d %d %d %d %d %d\n", s.internal_resolution.get(), s.aspect.get(),
              s.filter.get(), s.fxaa.get(), s.sharpen.get(), s.window_size.get(), s.fullscreen.get(),
              s.show_fps.get(), s.widescreen.get(), s.draw_distance.get(), s.look_speed.get(), s.pace.get());
  return 0;
}

int probeCull(PS2Runtime& runtime, float angle, float factor) {
  const PortPatchAddresses& at = portPatchAddresses();
  uint8_t* rdram = runtime.memory().rdram();
  putFloat(rdram, at.nearDistance, 2.0f);
  putFloat(rdram, at.angleFactor, 1.0f);
  putFloat(rdram, at.referenceDepth, -10.0f);
  R5900Context ctx;
  ctx.fpr[12] = std::bit_cast<uint32_t>(angle);
  ctx.fpr[13] = std::bit_cast<uint32_t>(factor);
  port_patches::buildCullFrustum(rdram, &ctx, &runtime);
  uint32_t x = 0, y = 0;
  std::memcpy(&x, rdram + at.corners + 12, 4);
  std::memcpy(&y, rdram + at.corners + 16, 4);
  std::printf("corner1 %08x %08x\n", x, y);
  return 0;
}

int probeZones(PS2Runtime& runtime, unsigned long count) {
  const PortPatchAddresses& at = portPatchAddresses();
  uint8_t* rdram = runtime.memory().rdram();
  // Table at 0x200000, row 0 at 0x200100, stride 16; zone 3 of row 1 limits
  // to 5.0, and the object stands at 2.0: the game's test hides it.
  put32(rdram, at.zoneTablePointer, 0x200000);
  put32(rdram, at.zoneTableRow, 1);
  put32(rdram, 0x200000, 16);
  put32(rdram, 0x200008, 0x200100);
  rdram[0x200100 + 16 + 3] = 50;
  put32(rdram, 0x300000, 3);
  put32(rdram, 0x300010, 1);
  putFloat(rdram, 0x300014, 2.0f);
  R5900Context ctx;
  ctx.gpr[5] = _mm_set_epi64x(0, 0x300000);
  unsigned long visible = 0;
  for (unsigned long i = 0; i < count; ++i) {
    port_patches::zoneVisible(rdram, &ctx, &runtime);
    visible += static_cast<unsigned long>(_mm_cvtsi128_si64(ctx.gpr[2]));
  }
  const port_patches::ZoneTestCounts counts = port_patches::zoneTestCounts();
  std::printf("visible %lu tests %llu hidden %llu\n", visible, static_cast<unsigned long long>(counts.tests),
              static_cast<unsigned long long>(counts.hidden));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "settings") return printSettings();
  // The handlers read the game's data addresses from the carried profile,
  // which this program carries in place of the game's generated code.
  if (!carryTheSupportedGameProfile()) return 3;
  PS2Runtime runtime;
  if (!runtime.memory().initialize(0x2000000)) return 3;
  if (mode == "cull" && argc == 4) return probeCull(runtime, std::strtof(argv[2], nullptr), std::strtof(argv[3], nullptr));
  if (mode == "zones" && argc == 3) return probeZones(runtime, std::strtoul(argv[2], nullptr, 10));
  std::fprintf(stderr, "usage: shell_probe settings | cull ANGLE FACTOR | zones COUNT\n");
  return 2;
}
