// VAG: PS2 ADPCM sound files. A big-endian header ("VAGp", data size, rate)
// and 16-byte blocks of 28 four-bit samples, each block with its own shift
// and prediction filter. Loop and end flags are not used: every block present
// is decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr size_t kVagHeaderBytes = 48;
inline constexpr size_t kVagBlockBytes = 16;
inline constexpr size_t kVagSamplesPerBlock = 28;
inline constexpr uint32_t kVagDefaultRate = 44100;

struct VagVoice {
  std::vector<int16_t> samples;  // mono
  uint32_t sampleRate = kVagDefaultRate;
};

// True when decoded (possibly to no samples); false for fewer than 48 bytes or
// a magic other than "VAGp" or "pGAV". Only the blocks that lie whole inside
// the given bytes are decoded, whatever the header's data size says.
bool decodeVag(const uint8_t* data, size_t size, VagVoice& out);

// A mono 16-bit PCM WAV image of the samples; empty when the count is too
// large for the format's 32-bit sizes.
std::vector<uint8_t> buildWavImage(const int16_t* samples, size_t count, uint32_t sampleRate);
