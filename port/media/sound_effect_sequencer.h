// The sound-effect driver's sequencer: each of 8 ports plays one MIDI
// sequence block of the sequence file. Delta times are MIDI variable-length
// numbers; events are channel messages with running status and meta events.
// The high bit of a channel message's last data byte says the next event
// follows at once, without a delta time. Controllers 99 and 6 mark and
// repeat a loop section. Nothing here locks; the driver's mutex guards it.
#pragma once

#include <array>
#include <cstdint>
#include <span>

struct SoundEffectChannel {
  uint8_t program = 0;
  uint8_t volume = 127;
  uint8_t expression = 127;
  uint8_t pan = 64;
  uint8_t nrpnSelector = 127;
  int32_t pitchBend = 0;  // -8192..8191
};

struct SoundEffectPort {
  bool active = false;
  uint32_t blockOffset = 0;  // in the sequence file
  uint32_t blockSize = 0;
  uint32_t position = 0;  // relative to the block
  uint8_t runningStatus = 0;
  bool noDelta = false;
  double tickCountdown = 0.0;
  double tempo = 500000.0;  // microseconds per quarter note
  uint32_t division = 480;
  uint64_t loopPosition = 0;  // 0: none
  int32_t loopCounter = -1;   // -1: not counting
  float volume = 1.0f;        // kept across resets
  std::array<SoundEffectChannel, 16> channels{};

  // The values of a fresh play; the port volume stays.
  void reset() {
    const float kept = volume;
    *this = SoundEffectPort{};
    volume = kept;
  }
};

// What the events do to the voices.
class SequencerVoices {
 public:
  virtual ~SequencerVoices() = default;
  virtual void noteOn(uint32_t port, uint32_t channel, uint32_t key, uint32_t velocity) = 0;
  // Every voice of the note still before its release goes to release.
  virtual void releaseKey(uint32_t port, uint32_t channel, uint32_t key) = 0;
};

// A delta time at the port's position; 0 at the end of the block.
uint32_t readSequenceVarLen(SoundEffectPort& port, std::span<const uint8_t> block);

// Runs one event at the port's position; false at the end of the block, at
// an event cut short by it, and at end of track.
bool sequencerEvent(SoundEffectPort& port, uint32_t portIndex, std::span<const uint8_t> block, SequencerVoices& voices);

// Moves an active port on by `frames` output frames at 48 kHz and runs the
// events that fall due (at most 4095 per call); the port goes inactive at the
// end of its sequence.
void advanceSequencer(SoundEffectPort& port, uint32_t portIndex, std::span<const uint8_t> block, uint32_t frames,
                      SequencerVoices& voices);
