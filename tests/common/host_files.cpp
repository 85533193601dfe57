/*
 * Reads and writes files whole, in binary mode so that no byte is translated, and reports failures
 * as exceptions.
 */
#include "host_files.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace kiln_test {

std::vector<uint8_t> readHostFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeHostFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  // A bare file name such as "a.bin" has no parent path, so there is no folder to create.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace kiln_test
