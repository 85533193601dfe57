// A plain ADX decoder and playback model written for the tests from the
// format's rules alone, to hold the port's decoder and mixer against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace media_test {

struct RefAdxStream {
  unsigned channels = 0;
  unsigned rate = 0;
  unsigned total = 0;
  unsigned firstBlock = 0;
  int coef1 = 0;
  int coef2 = 0;
  bool loop = false;
  unsigned loopStart = 0;
  unsigned loopEnd = 0;
};

// False when the stream is not a playable ADX stream.
bool refParse(const std::vector<uint8_t>& stream, RefAdxStream& out);

// Per channel, the samples of every block from `fromBlock` up to (not
// including) `endBlock`, prediction starting from zero at fromBlock. Bytes
// past the stream's end count as zeros.
std::vector<std::vector<int>> refDecode(const std::vector<uint8_t>& stream, const RefAdxStream& s,
                                        unsigned fromBlock, unsigned endBlock);

// What the mixer should make of one stream alone: `frames` stereo frames at
// 48 kHz, each the held sample of the current frame times gain, and whether
// (and after how many output frames) the stream ended. Loops jump to the loop
// start, where prediction restarts from zero.
struct RefMix {
  std::vector<int16_t> frames;  // interleaved
  bool ended = false;
  size_t endFrame = 0;
};
RefMix refMix(const std::vector<uint8_t>& stream, size_t frames, float gain = 1.0f);

// Sign changes (negative to non-negative or back, zeros skipped) of one
// channel of interleaved samples.
size_t zeroCrossings(const int16_t* interleaved, size_t frames, size_t channels, size_t channel);

}  // namespace media_test
