// One voice of the sound-effect driver, modelled on the console's sound
// processor: PS-ADPCM blocks of 28 samples decoded from the bank body as the
// voice plays, a pitch step, linear interpolation, and an ADSR envelope in
// integer steps with the processor's rate rules. Nothing here locks; the
// driver's mutex guards every voice.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

inline constexpr uint32_t kSpuAdpcmBlockBytes = 16;
inline constexpr uint32_t kSpuSamplesPerBlock = 28;

enum SoundEffectEnvelope : int32_t {
  kEnvelopeAttack = 0,
  kEnvelopeDecay = 1,
  kEnvelopeSustain = 2,
  kEnvelopeRelease = 3,
  kEnvelopeOff = 4,
};

struct SoundEffectVoice {
  bool used = false;
  uint32_t port = 0;
  uint32_t channel = 0;
  uint32_t key = 0;

  uint32_t readPosition = 0;  // byte offsets in the bank body
  uint32_t loopPosition = 0;
  std::array<int16_t, kSpuSamplesPerBlock> block{};
  uint32_t nextSample = kSpuSamplesPerBlock;  // 28: a block must be decoded first
  int32_t s1 = 0;
  int32_t s2 = 0;

  int16_t previous = 0;
  int16_t current = 0;
  double phase = 0.0;
  double step = 0.0;  // source samples per output frame, no pitch bend

  bool loopEnd = false;
  bool loopRepeat = false;
  float gain = 0.0f;
  float left = 1.0f;
  float right = 1.0f;

  uint16_t adsr1 = 0;
  uint16_t adsr2 = 0;
  int32_t envelopeState = kEnvelopeAttack;
  int32_t envelopeLevel = 0;  // 0..32767
  int32_t envelopeCounter = 0;

  // Back to a fresh voice: everything 0 except the next-sample index (28)
  // and both pan factors (1).
  void reset() { *this = SoundEffectVoice{}; }
  // Into release (from attack, decay or sustain).
  void release() {
    if (envelopeState < kEnvelopeRelease) {
      envelopeState = kEnvelopeRelease;
      envelopeCounter = 0;
    }
  }
};

// Decodes the block at the voice's read position into its 28 samples, taking
// the loop position and the loop flags from the block; false, with the voice
// unchanged, when the block does not lie whole inside the body.
bool decodeSpuAdpcmBlock(SoundEffectVoice& voice, const std::vector<uint8_t>& body);

// One output frame of the envelope.
void stepVoiceEnvelope(SoundEffectVoice& voice);

// Source samples per output frame for a key against the sample's root key
// and fine tune (1/128 semitone) at the sample's rate.
double voicePitchStep(uint32_t key, uint8_t rootKey, int8_t fineTune, uint32_t sampleRate);

// Pan factors of a combined pan p = split + sample + program pans - 128,
// limited to 0..127.
void voicePanFactors(int32_t splitPan, int32_t smplPan, int32_t progPan, float& left, float& right);
