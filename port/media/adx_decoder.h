// ADX: the CRI middleware's 4-bit ADPCM. A big-endian header gives the
// format, the rate, the high-pass cutoff the prediction coefficients come
// from, and (versions 3 and 4) a loop; blocks of 18 bytes per channel follow,
// each a scale and 32 samples. These are the byte-level pieces; the stream
// players put them together over the disc image.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kAdxHeaderReadBytes = 64;
inline constexpr uint32_t kAdxFrameBytes = 18;
inline constexpr uint32_t kAdxSamplesPerFrame = 32;

struct AdxHeader {
  uint32_t channels = 0;
  uint32_t sampleRate = 0;
  uint32_t totalSamples = 0;      // per channel
  uint32_t firstBlockOffset = 0;  // bytes from the stream start
  uint32_t cutoff = 0;            // high-pass cutoff in Hz
  uint32_t version = 0;
  int32_t coef1 = 0;  // prediction coefficients in 1/4096 units
  int32_t coef2 = 0;
  bool loop = false;
  uint32_t loopStart = 0;  // sample frames
  uint32_t loopEnd = 0;
};

enum class AdxHeaderStatus {
  Ok,
  NotAdx,               // wrong signature: no message
  UnsupportedEncoding,  // encoding, block size or bits differ from 3, 18, 4
  BadLayout,            // channels not 1 or 2, or rate 0: no message of its own
};

// Parses the first 64 bytes of a stream. For UnsupportedEncoding the three
// format bytes are left in `encoding` for the caller's message.
AdxHeaderStatus parseAdxHeader(const uint8_t (&bytes)[kAdxHeaderReadBytes], AdxHeader& out,
                               uint8_t (&encoding)[3]);

// The coefficients the encoder derived from the cutoff, truncated toward zero.
void adxCoefficients(uint32_t cutoff, uint32_t sampleRate, int32_t& coef1, int32_t& coef2);

// Prediction history of one channel: the previous and the second-previous
// output sample.
struct AdxHistory {
  int32_t s1 = 0;
  int32_t s2 = 0;
};

// Decodes one channel's 18-byte frame into 32 samples written `stride` apart,
// carrying the history on.
void decodeAdxFrame(const uint8_t* frame, int32_t coef1, int32_t coef2, AdxHistory& history, int16_t* out,
                    size_t stride);
