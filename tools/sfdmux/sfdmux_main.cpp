// sfdmux [--start-pts SECONDS] OUTPUT VIDEO.m1v [SOUND.adx]
// Writes a Sofdec-style movie from an MPEG-1 video elementary stream without
// B pictures and, when given, an ADX file.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sfd_muxer.h"

namespace {

// Replaces what out held. An empty file counts as read, and an empty ADX vector makes a movie
// without sound.
bool readFile(const char* path, std::vector<uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  SfdMuxOptions options;
  int i = 1;
  // Afterwards i stands at OUTPUT whether or not the option was given, so the file names are
  // counted and indexed from there.
  if (i + 1 < argc && std::string(argv[i]) == "--start-pts") {
    options.startPts = std::atof(argv[i + 1]);
    i += 2;
  }
  if (argc - i < 2 || argc - i > 3) {
    std::fprintf(stderr, "usage: sfdmux [--start-pts SECONDS] OUTPUT VIDEO.m1v [SOUND.adx]\n");
    return 2;
  }
  std::vector<uint8_t> video;
  std::vector<uint8_t> adx;
  // The sound is read only when a third name is given; otherwise adx stays empty.
  if (!readFile(argv[i + 1], video) || (argc - i == 3 && !readFile(argv[i + 2], adx))) {
    std::fprintf(stderr, "sfdmux: cannot read the inputs\n");
    return 1;
  }
  std::vector<uint8_t> out;
  std::string reason;
  if (!muxSofdecStream(video, adx, options, out, reason)) {
    std::fprintf(stderr, "sfdmux: %s\n", reason.c_str());
    return 1;
  }
  // Opened, and so truncated, only after the muxing succeeded: bad input leaves an existing output
  // file as it was.
  std::ofstream file(argv[i], std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
  if (!file) {
    std::fprintf(stderr, "sfdmux: cannot write %s\n", argv[i]);
    return 1;
  }
  return 0;
}
