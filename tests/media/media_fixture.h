// Shared pieces of the media tests: the fixture files, scratch folders, a disc
// held in memory, and a runtime to call handlers on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "adxt_stream_players.h"
#include "handler_harness.h"
#include "host_files.h"
#include "scratch_dir.h"

namespace media_test {

inline const std::filesystem::path kImage = MEDIA_IMAGE;
inline const std::filesystem::path kTree = MEDIA_TREE;
inline const std::filesystem::path kToneAdx = MEDIA_TONE_ADX;
inline const std::filesystem::path kStereoAdx = MEDIA_STEREO_ADX;

using kiln_test::readHostFile;
using kiln_test::ScratchDir;
using kiln_test::writeHostFile;

// Points the runtime paths at a disc image.
void useDiscImage(const std::filesystem::path& image);

// Streams laid out one after another at 1 MiB boundaries of a pretend disc.
class MemoryDisc {
 public:
  static constexpr uint64_t kSpacing = 1 << 20;
  // The disc offset of the stream.
  uint64_t add(const std::vector<uint8_t>& stream);
  bool read(uint64_t offset, void* dst, uint64_t count) const;
  AdxtPlayers::DiscSource source() const {
    return [this](uint64_t o, void* d, uint64_t n) { return read(o, d, n); };
  }

 private:
  std::vector<std::vector<uint8_t>> streams_;
};

// Random ADX blocks (scales and nibbles from a seeded generator), `blocks`
// blocks of `channels` frames; scales span the whole range so clamping occurs.
std::vector<uint8_t> randomAdxBlocks(uint32_t seed, size_t blocks, unsigned channels);

// The shared handler harness with v0's upper half seeded, so that a result
// that clobbers bits 64..127 shows.
class HandlerHarness : public kiln_test::HandlerHarness {
 public:
  HandlerHarness();
};

}  // namespace media_test
