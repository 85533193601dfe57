/*
 * Does the arithmetic of a single voice: decoding sample blocks, stepping the envelope, and
 * working out pitch and pan. Decoder history, read position and envelope state live in the
 * SoundEffectVoice, so blocks must be decoded in playing order and the envelope stepped once per
 * output frame. The pitch and pan functions depend on their arguments alone.
 */
#include "sound_effect_voice.h"

#include <algorithm>
#include <cmath>

namespace {

struct AdpcmFilter {
  int32_t f0;
  int32_t f1;
};
constexpr AdpcmFilter kFilters[5] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};

struct EnvelopePhase {
  int32_t rate = 0;
  bool exponential = false;
  bool decreasing = false;
  int32_t lowStep = 0;
};

// Unpacks the rate fields of the current phase. Decay and release have coarser rates, scaled by 4,
// so their low two bits are 0 and lowStep stays 0.
EnvelopePhase envelopePhase(const SoundEffectVoice& v) {
  const uint32_t a1 = v.adsr1;
  const uint32_t a2 = v.adsr2;
  EnvelopePhase p;
  switch (v.envelopeState) {
    case kEnvelopeAttack:
      p.rate = int32_t((a1 >> 8) & 0x7F);
      p.exponential = (a1 & 0x8000) != 0;
      p.lowStep = p.rate & 3;
      break;
    case kEnvelopeDecay:
      p.rate = int32_t((a1 >> 4) & 0x0F) * 4;
      p.exponential = true;
      p.decreasing = true;
      break;
    case kEnvelopeSustain:
      p.rate = int32_t((a2 >> 6) & 0x7F);
      p.decreasing = (a2 & 0x4000) != 0;
      p.exponential = (a2 & 0x8000) != 0;
      p.lowStep = p.rate & 3;
      break;
    default:  // release
      p.rate = int32_t(a2 & 0x1F) * 4;
      p.exponential = (a2 & 0x20) != 0;
      p.decreasing = true;
      break;
  }
  return p;
}

}  // namespace

bool decodeSpuAdpcmBlock(SoundEffectVoice& voice, const std::vector<uint8_t>& body) {
  // The sum is taken in 64 bits so that a position near the top of the 32-bit range cannot wrap
  // past the check.
  if (uint64_t(voice.readPosition) + kSpuAdpcmBlockBytes > body.size()) return false;
  const uint8_t* b = body.data() + voice.readPosition;
  const int32_t shift = std::min(b[0] & 0x0F, 12);
  const AdpcmFilter f = kFilters[std::min(b[0] >> 4, 4)];
  const uint8_t flags = b[1];
  if (flags & 4) voice.loopPosition = voice.readPosition;
  for (uint32_t j = 0; j < kSpuSamplesPerBlock; ++j) {
    const uint8_t byte = b[2 + j / 2];
    const uint16_t nibble = (j % 2 == 0) ? (byte & 0x0F) : (byte >> 4);
    // The nibble goes to the top of a 16-bit value to get its sign, then is shifted down: 0xF with
    // shift 4 is -4096 >> 4 = -256.
    const int32_t d = int32_t(int16_t(uint16_t(nibble << 12))) >> shift;
    const int32_t v = std::clamp(d + ((f.f0 * voice.s1 + f.f1 * voice.s2 + 32) >> 6), -32768, 32767);
    voice.block[j] = static_cast<int16_t>(v);
    voice.s2 = voice.s1;
    voice.s1 = v;
  }
  // The flags are only recorded here; the read position moves on to the next block even at a loop
  // end, so jumping to loopPosition is left to the caller.
  voice.loopEnd = (flags & 1) != 0;
  voice.loopRepeat = (flags & 2) != 0;
  voice.readPosition += kSpuAdpcmBlockBytes;
  voice.nextSample = 0;
  return true;
}

void stepVoiceEnvelope(SoundEffectVoice& v) {
  if (v.envelopeState >= kEnvelopeOff) return;
  const EnvelopePhase p = envelopePhase(v);
  // Rate 0x7F holds the level until release.
  if (v.envelopeState == kEnvelopeSustain && p.rate == 0x7F) return;
  const int32_t r = p.rate >> 2;
  // Rates below 48 change the step size, higher ones the wait between steps. A linear attack at
  // rate 0 adds 7 * 2048 = 14336 every frame; at rate 48 it adds 7 every second frame.
  int32_t cycles = 1 << std::max(r - 11, 0);
  int32_t step = (p.decreasing ? p.lowStep - 8 : 7 - p.lowStep) * (1 << std::max(11 - r, 0));
  // The right shift rounds down, so the step is at least -1 while the level is above 0 and a
  // release still reaches 0: -8 * 100 >> 15 is -1.
  if (p.exponential && p.decreasing) step = (step * v.envelopeLevel) >> 15;
  if (p.exponential && !p.decreasing && v.envelopeLevel > 0x6000) cycles = 4 << std::max(r - 11, 0);

  v.envelopeCounter -= 1;
  if (v.envelopeCounter > 0) return;
  v.envelopeCounter = cycles;
  v.envelopeLevel = std::clamp(v.envelopeLevel + step, 0, 32767);

  // Field 0 gives 2048; field 15 gives 32768, capped to the highest level.
  const int32_t sustainLevel = std::min(int32_t((v.adsr1 & 0x0F) + 1) * 2048, 32767);
  if (v.envelopeState == kEnvelopeAttack && v.envelopeLevel == 32767) {
    v.envelopeState = kEnvelopeDecay;
    // A zero counter makes the new phase take its first step on the next frame.
    v.envelopeCounter = 0;
  } else if (v.envelopeState == kEnvelopeDecay && v.envelopeLevel <= sustainLevel) {
    v.envelopeState = kEnvelopeSustain;
    v.envelopeCounter = 0;
  } else if (v.envelopeState == kEnvelopeRelease && v.envelopeLevel == 0) {
    v.envelopeState = kEnvelopeOff;
  }
}

double voicePitchStep(uint32_t key, uint8_t rootKey, int8_t fineTune, uint32_t sampleRate) {
  // Key 72 on root 60 at 24000 Hz gives 2 * 0.5 = 1 source sample per frame.
  const double semitones = (double(int32_t(key)) - double(rootKey)) + double(fineTune) / 128.0;
  return std::exp2(semitones / 12.0) * double(sampleRate) / 48000.0;
}

void voicePanFactors(int32_t splitPan, int32_t smplPan, int32_t progPan, float& left, float& right) {
  // Subtracting 128 cancels two centred pans of 64. Each side stays full up to the middle and only
  // the far side fades: p = 96 gives right 1 and left 31 / 63.5, about 0.49.
  const int32_t p = std::clamp(splitPan + smplPan + progPan - 128, 0, 127);
  right = std::min(float(p) / 63.5f, 1.0f);
  left = std::min(float(127 - p) / 63.5f, 1.0f);
}
