// A small PS-ADPCM (VAG) encoder for test voices: each 28-sample block takes
// the filter and shift that reproduce it best, simulated with the decoder's
// own history, so decoding gives back the input closely.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace media_test {

// The 16-byte blocks of the samples (the last block padded with zeros).
std::vector<uint8_t> encodePsAdpcmBlocks(const std::vector<int16_t>& samples);

// A whole VAG file: the 48-byte big-endian header ("VAGp", data size, rate,
// name) and the blocks. dataSizeField, when not ~0, is stored in place of the
// real data size.
std::vector<uint8_t> buildVagFile(const std::vector<uint8_t>& blocks, uint32_t sampleRate,
                                  const std::string& name = "voice", uint32_t dataSizeField = ~0u);

// A sine of `frequency` Hz at `amplitude`, `count` samples at `rate`.
std::vector<int16_t> sineSamples(double frequency, uint32_t rate, size_t count, double amplitude);

}  // namespace media_test
