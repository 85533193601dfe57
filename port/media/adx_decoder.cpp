/*
 * Parses ADX headers and decodes single frames of 4-bit samples. The header yields the prediction
 * coefficients, which the caller passes to the frame decoder together with one history per
 * channel. Frames of a channel must be decoded in stream order, since each sample is predicted
 * from the two before it.
 */
#include "adx_decoder.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Where the loop block sits for the versions that carry one; 0 for the rest.
uint32_t loopBlockOffset(uint32_t version) {
  if (version == 3) return 0x18;
  if (version == 4) return 0x24;
  return 0;
}

constexpr uint32_t kLoopBlockBytes = 20;

}  // namespace

void adxCoefficients(uint32_t cutoff, uint32_t sampleRate, int32_t& coef1, int32_t& coef2) {
  // A cutoff of 500 at 44100 Hz gives c = 0.8953, so the coefficients are 7334 and -3283. The
  // cosine is at most 1, so a is at least b and the root stays real. The rate must not be 0.
  const double a = std::numbers::sqrt2 - std::cos(2.0 * std::numbers::pi * cutoff / sampleRate);
  const double b = std::numbers::sqrt2 - 1.0;
  const double c = (a - std::sqrt((a - b) * (a + b))) / b;
  coef1 = static_cast<int32_t>(c * 8192.0);
  coef2 = static_cast<int32_t>(c * c * -4096.0);
}

AdxHeaderStatus parseAdxHeader(const uint8_t (&bytes)[kAdxHeaderReadBytes], AdxHeader& out,
                               uint8_t (&encoding)[3]) {
  if (bytes[0] != 0x80 || bytes[1] != 0x00) return AdxHeaderStatus::NotAdx;
  encoding[0] = bytes[4];
  encoding[1] = bytes[5];
  encoding[2] = bytes[6];
  if (bytes[4] != 3 || bytes[5] != kAdxFrameBytes || bytes[6] != 4) return AdxHeaderStatus::UnsupportedEncoding;

  AdxHeader h;
  h.firstBlockOffset = be16(bytes + 2) + 4;
  h.channels = bytes[7];
  h.sampleRate = be32(bytes + 8);
  h.totalSamples = be32(bytes + 12);
  h.cutoff = be16(bytes + 16);
  h.version = bytes[18];
  if ((h.channels != 1 && h.channels != 2) || h.sampleRate == 0) return AdxHeaderStatus::BadLayout;
  adxCoefficients(h.cutoff, h.sampleRate, h.coef1, h.coef2);

  // The loop block lies inside the header; a header too short for it has no loop.
  const uint32_t l = loopBlockOffset(h.version);
  // Version 4 needs 0x24 + 20 = 56 bytes, still within the 64 read.
  if (l != 0 && h.firstBlockOffset >= l + kLoopBlockBytes && be32(bytes + l) != 0) {
    h.loopStart = be32(bytes + l + 4);
    h.loopEnd = be32(bytes + l + 12);
    h.loop = h.loopEnd > h.loopStart && h.loopEnd <= h.totalSamples;
    if (!h.loop) h.loopStart = h.loopEnd = 0;
  }
  // Written only on success; an error leaves out untouched.
  out = h;
  return AdxHeaderStatus::Ok;
}

void decodeAdxFrame(const uint8_t* frame, int32_t coef1, int32_t coef2, AdxHistory& history, int16_t* out,
                    size_t stride) {
  const int32_t scale = static_cast<int32_t>(be16(frame)) + 1;
  int32_t s1 = history.s1;
  int32_t s2 = history.s2;
  for (uint32_t j = 0; j < kAdxSamplesPerFrame; ++j) {
    const uint8_t byte = frame[2 + j / 2];
    const int32_t nibble = (j % 2 == 0) ? byte >> 4 : byte & 0x0F;
    // Nibbles are signed, high one first: 0xE becomes -2.
    const int32_t n = nibble >= 8 ? nibble - 16 : nibble;
    const int32_t p = (s1 * coef1 + s2 * coef2) >> 12;
    // With scale 100, nibble -2 and a prediction of 1389 the sample is 1189. The clamped value
    // enters the history.
    const int32_t v = std::clamp(n * scale + p, -32768, 32767);
    out[j * stride] = static_cast<int16_t>(v);
    s2 = s1;
    s1 = v;
  }
  history.s1 = s1;
  history.s2 = s2;
}
