// Writes the three files of the test sound bank (basic.hd, basic.bd, SE.sq)
// into a folder, for the AFS archive of the sound-effect disc fixture.
//   make_sound_bank_files OUTPUT_DIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "sound_bank_writer.h"

namespace {

bool writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sound_bank_files OUTPUT_DIR\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);
  const media_test::TestBankFiles bank = media_test::toneTestBank();
  if (!writeFile(out / "basic.hd", bank.header) || !writeFile(out / "basic.bd", bank.body) ||
      !writeFile(out / "SE.sq", bank.sequence)) {
    std::fprintf(stderr, "make_sound_bank_files: cannot write %s\n", out.string().c_str());
    return 1;
  }
  return 0;
}
