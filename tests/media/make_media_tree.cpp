// Writes the host tree of the media disc fixture from the encoder's ADX
// output: the streams as encoded, copies under headers of ours (a version 4
// loop, a foreign encoding, three channels), and the inputs of an AFS archive.
//   make_media_tree OUTPUT_DIR TONE_ADX STEREO_ADX
//   (writes OUTPUT_DIR/tree and OUTPUT_DIR/afs)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "adx_fixture.h"
#include "media_fixture_layout.h"

namespace fs = std::filesystem;
using namespace media_test;

namespace {

std::vector<uint8_t> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_media_tree OUTPUT_DIR TONE_ADX STEREO_ADX\n");
    return 2;
  }
  const fs::path out = argv[1];
  const std::vector<uint8_t> tone = readFile(argv[2]);
  const std::vector<uint8_t> stereo = readFile(argv[3]);
  if (tone.size() < 64 || stereo.size() < 64) {
    std::fprintf(stderr, "make_media_tree: cannot read the encoded streams\n");
    return 1;
  }
  std::error_code ec;
  fs::remove_all(out / "tree", ec);
  fs::remove_all(out / "afs", ec);

  const std::vector<uint8_t> loop = relayoutAdx(tone, loopV4Layout());
  AdxLayout foreign = readAdxLayout(tone);
  foreign.encoding = 2;
  AdxLayout threeChannels = readAdxLayout(tone);
  threeChannels.channels = 3;
  const std::string readme = "not a stream\n";

  bool ok = writeFile(out / "tree/SOUND/TONE440.ADX", tone);
  ok = ok && writeFile(out / "tree/SOUND/STEREO.ADX", stereo);
  ok = ok && writeFile(out / "tree/SOUND/LOOP_V4.ADX", loop);
  ok = ok && writeFile(out / "afs/TONE440.ADX", tone);
  ok = ok && writeFile(out / "afs/LOOP_V4.ADX", loop);
  ok = ok && writeFile(out / "afs/README.TXT", std::vector<uint8_t>(readme.begin(), readme.end()));
  ok = ok && writeFile(out / "afs/ENC2.ADX", buildAdx(foreign, adxBlocks(tone)));
  ok = ok && writeFile(out / "afs/THREECH.ADX", buildAdx(threeChannels, adxBlocks(tone)));
  if (!ok) {
    std::fprintf(stderr, "make_media_tree: cannot write %s\n", out.string().c_str());
    return 1;
  }
  return 0;
}
