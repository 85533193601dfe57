#include "media_fixture.h"

#include <random>
#include <stdexcept>

#include "runtime_paths.h"

namespace fs = std::filesystem;

namespace media_test {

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
  // Bits 64..127 of v0 must survive every result.
  ctx.gpr[2] = _mm_set_epi64x(0x5A5A5A5A5A5A5A5Aull, 0);
}

}  // namespace media_test
