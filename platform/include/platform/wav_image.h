#pragma once
// In-memory WAV images (RIFF/WAVE): the form in which sounds are handed to the
// audio layer. PCM of 8, 16, 24 or 32 bits and 32-bit float, mono or stereo, any
// rate from 1 Hz to 384 kHz; samples become signed 16-bit.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kiln::platform {

struct PcmSound {
    int sampleRate = 0;
    int channels = 0;                   // 1 or 2
    std::vector<std::int16_t> samples;  // interleaved
    std::size_t frames() const { return channels > 0 ? samples.size() / static_cast<std::size_t>(channels) : 0; }
};

// Every size field is checked against the bytes given; a data chunk that claims
// more than is present is cut to what is there. On failure: nothing, and `error`
// (when given) says why.
std::optional<PcmSound> decodeWavImage(const std::uint8_t* data, std::size_t size, std::string* error = nullptr);

// A 16-bit PCM image of the sound (what decodeWavImage reads back unchanged).
std::vector<std::uint8_t> encodeWavImage(const PcmSound& sound);

}  // namespace kiln::platform
