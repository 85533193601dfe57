// Writes the host tree that the disc fixtures are made from: a boot file and
// SYSTEM.CNF, a folder of 120 long-named files spanning several directory
// sectors, nested folders, an empty file, a larger stream, and the inputs of
// the AFS archives. Contents are deterministic.
//   make_disc_tree OUTPUT_DIR   (writes OUTPUT_DIR/tree and OUTPUT_DIR/afs)
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Bytes that differ from file to file and from offset to offset, so a read
// from the wrong place or file cannot match by accident.
std::vector<uint8_t> patternBytes(const std::string& seedText, size_t size) {
  uint32_t x = 2166136261u;
  for (unsigned char c : seedText) x = (x ^ c) * 16777619u;
  std::vector<uint8_t> out(size);
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<uint8_t>(x);
  }
  return out;
}

bool writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool writeText(const fs::path& path, const std::string& text) {
  return writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

bool writePattern(const fs::path& root, const std::string& relative, size_t size) {
  return writeFile(root / relative, patternBytes(relative, size));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_disc_tree OUTPUT_DIR\n");
    return 2;
  }
  const fs::path out = argv[1];
  const fs::path tree = out / "tree";
  const fs::path afs = out / "afs";
  std::error_code ec;
  fs::remove_all(out, ec);

  bool ok = writeText(tree / "SYSTEM.CNF", "BOOT2 = cdrom0:\\TDUS_904.12;1\r\nVER = 1.00\r\nVMODE = NTSC\r\n");
  ok = ok && writePattern(tree, "TDUS_904.12", 20000);
  ok = ok && writePattern(tree, "DATA/FILE.BIN", 5000);
  ok = ok && writeFile(tree / "DATA/EMPTY.BIN", {});
  ok = ok && writePattern(tree, "DATA/SUB/DEEP/NESTED.BIN", 3000);
  ok = ok && writePattern(tree, "BIG/STREAM.BIN", 300000);
  for (int i = 0; i < 120 && ok; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "DATA/MANY/LONG_FILE_NAME_NUMBER_%03d.DAT", i);
    ok = writePattern(tree, name, size_t(i) * 97 % 7000 + 1);
  }
  // Not an archive: the loader must refuse it by its magic.
  ok = ok && writePattern(tree, "ARC/NOTAFS.AFS", 4096);

  ok = ok && writePattern(afs, "VOICE_A.ADX", 7000);
  ok = ok && writePattern(afs, "MUSIC01.ADX", 2048);
  ok = ok && writeFile(afs / "EMPTY.DAT", {});
  ok = ok && writePattern(afs, "ABCDEFGHIJKLMNOPQRSTUVWXYZ_32.BN", 100);
  ok = ok && writePattern(afs, "basic.hd", 1500);
  if (!ok) {
    std::fprintf(stderr, "make_disc_tree: cannot write %s\n", out.string().c_str());
    return 1;
  }
  return 0;
}
