/*
 * Decodes ADX in plain integer steps and models how one stream is played at 48 kHz, giving the
 * tests their expected samples. refParse has to succeed first, since refDecode takes the channel
 * count, block offset and coefficients from its result. refMix runs both and then steps through
 * the samples at the stream's rate, switching to a second decode once a loop wraps. Stream bytes
 * are read through byteAt, so a truncated stream decodes as zeros past its end.
 */
#include "adx_reference.h"

#include <cmath>

namespace media_test {

namespace {

unsigned byteAt(const std::vector<uint8_t>& s, size_t at) { return at < s.size() ? s[at] : 0; }

unsigned bigEndian(const std::vector<uint8_t>& s, size_t at, int bytes) {
  unsigned v = 0;
  for (int i = 0; i < bytes; ++i) v = v * 256 + byteAt(s, at + i);
  return v;
}

// The nibble as a signed number: the high half of a byte shifts down with its
// sign; the low half is moved up first.
int signedNibble(unsigned byte, bool high) {
  // For 0x78 the high half gives 120 >> 4 = 7; the low half becomes 0x80, which is -128 as a
  // signed byte and shifts down to -8.
  const auto b = static_cast<int8_t>(high ? byte : (byte << 4) & 0xF0);
  return b >> 4;
}

int clamp16(int v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }

}  // namespace

bool refParse(const std::vector<uint8_t>& stream, RefAdxStream& out) {
  if (byteAt(stream, 0) != 0x80 || byteAt(stream, 1) != 0) return false;
  if (byteAt(stream, 4) != 3 || byteAt(stream, 5) != 18 || byteAt(stream, 6) != 4) return false;
  // Filled locally, so out stays unchanged when the stream is refused.
  RefAdxStream s;
  s.firstBlock = bigEndian(stream, 2, 2) + 4;
  s.channels = byteAt(stream, 7);
  s.rate = bigEndian(stream, 8, 4);
  s.total = bigEndian(stream, 12, 4);
  if ((s.channels != 1 && s.channels != 2) || s.rate == 0) return false;
  const double pi = 3.14159265358979323846;
  const double a = std::sqrt(2.0) - std::cos(2.0 * pi * bigEndian(stream, 16, 2) / s.rate);
  const double b = std::sqrt(2.0) - 1.0;
  // The cosine is at most 1, so a is never below b and the root is real. Cutoff 0 makes them
  // equal, giving c = 1 and the coefficients 8192 and -4096.
  const double c = (a - std::sqrt((a - b) * (a + b))) / b;
  s.coef1 = static_cast<int>(std::trunc(c * 8192.0));
  s.coef2 = static_cast<int>(std::trunc(c * c * -4096.0));
  const unsigned version = byteAt(stream, 18);
  const unsigned at = version == 3 ? 0x18 : version == 4 ? 0x24 : 0;
  if (at && s.firstBlock >= at + 20 && bigEndian(stream, at, 4) != 0) {
    const unsigned start = bigEndian(stream, at + 4, 4);
    const unsigned end = bigEndian(stream, at + 12, 4);
    if (end > start && end <= s.total) {
      s.loop = true;
      s.loopStart = start;
      s.loopEnd = end;
    }
  }
  out = s;
  return true;
}

std::vector<std::vector<int>> refDecode(const std::vector<uint8_t>& stream, const RefAdxStream& s,
                                        unsigned fromBlock, unsigned endBlock) {
  std::vector<std::vector<int>> out(s.channels);
  for (unsigned c = 0; c < s.channels; ++c) {
    int prev = 0;
    int prev2 = 0;
    for (unsigned k = fromBlock; k < endBlock; ++k) {
      // Channels alternate frame by frame: in stereo, block 1 of channel 1 is frame 3, 54 bytes
      // past the first block.
      const size_t frame = s.firstBlock + (size_t(k) * s.channels + c) * 18;
      const int scale = int(bigEndian(stream, frame, 2)) + 1;
      for (unsigned j = 0; j < 32; ++j) {
        const int n = signedNibble(byteAt(stream, frame + 2 + j / 2), j % 2 == 0);
        const int prediction = (prev * s.coef1 + prev2 * s.coef2) >> 12;
        // Clamped before it enters the history, so later predictions build on the limited value.
        const int v = clamp16(n * scale + prediction);
        out[c].push_back(v);
        prev2 = prev;
        prev = v;
      }
    }
  }
  return out;
}

RefMix refMix(const std::vector<uint8_t>& stream, size_t frames, float gain) {
  RefMix m;
  m.frames.assign(frames * 2, 0);
  RefAdxStream s;
  if (!refParse(stream, s)) return m;
  const unsigned limit = s.loop ? s.loopEnd : s.total;
  const unsigned blocks = (limit + 31) / 32;
  const std::vector<std::vector<int>> first = refDecode(stream, s, 0, blocks);
  std::vector<std::vector<int>> looped;
  // Decoded apart from the first pass because prediction restarts at the block holding the loop
  // start. For a loop start of 100 that is block 3, and playback re-enters at index 100 - 96 = 4.
  if (s.loop) looped = refDecode(stream, s, s.loopStart / 32, blocks);

  unsigned position = 0;
  double phase = 0;
  bool wrapped = false;
  for (size_t j = 0; j < frames; ++j) {
    if (position >= limit) {
      if (!s.loop) {
        m.ended = true;
        m.endFrame = j;
        break;
      }
      position = s.loopStart;
      wrapped = true;
    }
    const auto& source = wrapped ? looped : first;
    const size_t index = wrapped ? position - (s.loopStart / 32) * 32 : position;
    const int left = source[0][index];
    const int right = s.channels == 2 ? source[1][index] : left;
    const float l = std::fmin(std::fmax(left / 32768.0f * gain, -1.0f), 1.0f);
    const float r = std::fmin(std::fmax(right / 32768.0f * gain, -1.0f), 1.0f);
    // The cast truncates: 16384 at gain 1 is 0.5 * 32767 = 16383.5 and becomes 16383.
    m.frames[2 * j] = static_cast<int16_t>(l * 32767.0f);
    m.frames[2 * j + 1] = static_cast<int16_t>(r * 32767.0f);
    // At 44100 Hz each output frame adds 0.91875, so sample 0 is held for two frames before
    // position reaches 1. The fraction carries over a loop jump.
    phase += double(s.rate) / 48000.0;
    while (phase >= 1.0) {
      phase -= 1.0;
      ++position;
    }
  }
  return m;
}

size_t zeroCrossings(const int16_t* interleaved, size_t frames, size_t channels, size_t channel) {
  size_t crossings = 0;
  int sign = 0;
  for (size_t i = 0; i < frames; ++i) {
    const int16_t v = interleaved[i * channels + channel];
    // A zero leaves the remembered sign alone: 5, 0, -3 counts one crossing and 5, 0, 3 none.
    if (v == 0) continue;
    const int now = v > 0 ? 1 : -1;
    if (sign != 0 && now != sign) ++crossings;
    sign = now;
  }
  return crossings;
}

}  // namespace media_test
