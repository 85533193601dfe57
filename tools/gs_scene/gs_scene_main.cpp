// gs_scene [output.png]: draws the built-in scene with the software rasterizer
// and writes the frame buffer as a PNG (default "gs_scene.png").

#include <cstdio>
#include <string>
#include <vector>

#include "gs_cpu_backend.h"
#include "gs_scene.h"
#include "png_writer.h"

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: %s [output.png]\n", argv[0]);
    return 2;
  }
  const std::string path = argc == 2 ? argv[1] : "gs_scene.png";
  std::vector<uint8_t> localMemory(kGsLocalMemorySize, 0);
  GSCpuBackend backend;
  backend.attachLocalMemory(localMemory.data(), uint32_t(localMemory.size()));
  drawScene(backend);
  if (!writePng(path, kSceneWidth, kSceneHeight, readSceneFrame(backend))) {
    std::fprintf(stderr, "[gs-scene] could not write %s\n", path.c_str());
    return 1;
  }
  std::printf("[gs-scene] wrote %s (%ux%u)\n", path.c_str(), kSceneWidth, kSceneHeight);
  return 0;
}
