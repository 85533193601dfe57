// Shared pieces of the media tests: the fixture files, scratch folders, a disc
// held in memory, and a runtime to call handlers on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "adxt_stream_players.h"
#include "ps2_runtime.h"

namespace media_test {

inline const std::filesystem::path kImage = MEDIA_IMAGE;
inline const std::filesystem::path kTree = MEDIA_TREE;
inline const std::filesystem::path kToneAdx = MEDIA_TONE_ADX;
inline const std::filesystem::path kStereoAdx = MEDIA_STEREO_ADX;

std::vector<uint8_t> readHostFile(const std::filesystem::path& path);
void writeHostFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// A fresh folder, removed with everything in it at the end of the scope.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& relative) const { return path_ / relative; }

 private:
  std::filesystem::path path_;
};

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

// A runtime with guest memory and a context whose argument registers the test
// sets before calling a handler.
class HandlerHarness {
 public:
  HandlerHarness();
  uint8_t* rdram() { return runtime.memory().rdram(); }
  // Sets a0.. in order and calls; returns v0's low 64 bits.
  int64_t run(RecompiledFunction handler, std::initializer_list<uint32_t> args);
  uint64_t v0High() const;
  void putString(uint32_t address, const std::string& text);

  PS2Runtime runtime;
  R5900Context ctx;
};

}  // namespace media_test
