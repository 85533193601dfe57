// Writes the tree the CD-read guest's disc image is made from: a file of
// 70001 pseudo-random bytes (34 whole sectors and a partial one) two folders
// down, with a few neighbours so that it is not the only entry.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::vector<uint8_t> pseudoRandomBytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> bytes(n);
  uint32_t x = seed;
  for (uint8_t& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 24);
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_cd_read_tree OUTPUT_DIR\n");
    return 2;
  }
  const fs::path tree = argv[1];
  std::error_code ec;
  fs::remove_all(tree, ec);
  fs::create_directories(tree / "DATA" / "SUB", ec);
  if (ec) {
    std::fprintf(stderr, "make_cd_read_tree: cannot create %s: %s\n", tree.c_str(), ec.message().c_str());
    return 1;
  }
  const std::string note = "a neighbour of the blob\n";
  const bool ok = writeFile(tree / "DATA" / "SUB" / "BLOB.BIN", pseudoRandomBytes(70001, 0x2545F491u)) &&
                  writeFile(tree / "DATA" / "SUB" / "AFTER.BIN", pseudoRandomBytes(3000, 7u)) &&
                  writeFile(tree / "DATA" / "NOTE.TXT", std::vector<uint8_t>(note.begin(), note.end()));
  if (!ok) {
    std::fprintf(stderr, "make_cd_read_tree: cannot write into %s\n", tree.c_str());
    return 1;
  }
  return 0;
}
