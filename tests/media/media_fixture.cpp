#include "media_fixture.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "runtime_paths.h"

namespace fs = std::filesystem;

namespace media_test {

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
  std::string pattern = (fs::temp_directory_path() / "kiln-media-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void useDiscImage(const fs::path& image) {
  RuntimePaths p;
  p.elfDirectory = fs::temp_directory_path();
  p.cdImage = image;
  setRuntimePaths(p);
}

uint64_t MemoryDisc::add(const std::vector<uint8_t>& stream) {
  if (stream.size() > kSpacing) throw std::invalid_argument("stream too long for the pretend disc");
  streams_.push_back(stream);
  return (streams_.size() - 1) * kSpacing;
}

bool MemoryDisc::read(uint64_t offset, void* dst, uint64_t count) const {
  const uint64_t index = offset / kSpacing;
  const uint64_t at = offset % kSpacing;
  if (index >= streams_.size()) return false;
  // A read past a stream's end runs into the gap before the next one, which
  // holds a pattern rather than zeros.
  auto* out = static_cast<uint8_t*>(dst);
  const std::vector<uint8_t>& s = streams_[index];
  for (uint64_t i = 0; i < count; ++i) out[i] = at + i < s.size() ? s[at + i] : uint8_t(0xA5 ^ i);
  return at + count <= kSpacing;
}

std::vector<uint8_t> randomAdxBlocks(uint32_t seed, size_t blocks, unsigned channels) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(blocks * channels * 18);
  for (size_t f = 0; f < blocks * channels; ++f) {
    uint8_t* frame = &out[f * 18];
    // Mostly moderate scales, now and then a large one.
    const uint32_t scale = rng() % 8 == 0 ? rng() % 65536 : rng() % 1200;
    frame[0] = uint8_t(scale >> 8);
    frame[1] = uint8_t(scale);
    for (int i = 2; i < 18; ++i) frame[i] = uint8_t(rng());
  }
  return out;
}

HandlerHarness::HandlerHarness() {
  if (!runtime.memory().initialize(0x2000000)) throw std::runtime_error("no guest memory");
  ctx.pc = 0x00123450;
  ctx.gpr[31] = _mm_set_epi64x(0, 0x00123448);
  // Bits 64..127 of v0 must survive every result.
  ctx.gpr[2] = _mm_set_epi64x(0x5A5A5A5A5A5A5A5Aull, 0);
}

int64_t HandlerHarness::run(RecompiledFunction handler, std::initializer_list<uint32_t> args) {
  int n = 0;
  for (uint32_t a : args) ctx.gpr[4 + n++] = _mm_set_epi64x(0, int64_t(int32_t(a)));
  handler(rdram(), &ctx, &runtime);
  return _mm_cvtsi128_si64(ctx.gpr[2]);
}

uint64_t HandlerHarness::v0High() const { return static_cast<uint64_t>(_mm_extract_epi64(ctx.gpr[2], 1)); }

void HandlerHarness::putString(uint32_t address, const std::string& text) {
  std::memcpy(rdram() + address, text.c_str(), text.size() + 1);
}

}  // namespace media_test
