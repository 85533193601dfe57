#include "disc_fixture.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "runtime_paths.h"

namespace fs = std::filesystem;

namespace disc_test {

std::vector<uint8_t> readHostFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeHostFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

ScratchDir::ScratchDir() {
  std::string pattern = (fs::temp_directory_path() / "kiln-disc-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

void setDiscPaths(const fs::path& image, const fs::path& cdRoot) {
  RuntimePaths p;
  p.elfDirectory = cdRoot;
  p.cdRoot = cdRoot;
  p.cdImage = image;
  setRuntimePaths(p);
}

HandlerHarness::HandlerHarness() {
  if (!runtime.memory().initialize(0x2000000)) throw std::runtime_error("no guest memory");
  ctx.pc = 0x00123450;
  ctx.gpr[31] = _mm_set_epi64x(0, 0x00123448);
}

void HandlerHarness::setArgs(std::initializer_list<uint32_t> args) {
  int n = 0;
  for (uint32_t a : args) ctx.gpr[4 + n++] = _mm_set_epi64x(0, int64_t(int32_t(a)));
}

int64_t HandlerHarness::v0() const { return _mm_cvtsi128_si64(ctx.gpr[2]); }

uint64_t HandlerHarness::v0High() const { return static_cast<uint64_t>(_mm_extract_epi64(ctx.gpr[2], 1)); }

void HandlerHarness::putString(uint32_t address, const std::string& text) {
  std::memcpy(rdram() + address, text.c_str(), text.size() + 1);
}

}  // namespace disc_test
