/*
 * Steps a port through its MIDI sequence block in time with the audio output. advanceSequencer
 * turns output frames into ticks and, while an event is due, has sequencerEvent parse it and
 * readSequenceVarLen fetch the wait before the next. Notes go out through SequencerVoices, while
 * channel settings, tempo and loop state stay in the SoundEffectPort, which carries them from one
 * call to the next.
 */
#include "sound_effect_sequencer.h"

namespace {

// Bounds a call even when a loop section holds no delta times. Events left over stay due, since
// the countdown is still at or below 0, and run on the next call.
constexpr int kMaxEventsPerStep = 4095;

void controlChange(SoundEffectPort& port, SoundEffectChannel& ch, uint8_t controller, uint8_t value) {
  switch (controller) {
    case 7:
      ch.volume = value;
      break;
    case 10:
      ch.pan = value;
      break;
    case 11:
      ch.expression = value;
      break;
    case 99:
      ch.nrpnSelector = value;
      break;
    case 6:  // data entry: the loop markers
      if (ch.nrpnSelector == 0) {
        port.loopPosition = port.position;
        port.loopCounter = -1;
      } else if (ch.nrpnSelector == 1 && port.loopPosition != 0) {
        // A counter of -1 takes its count from the marker's value, where 0 means practically
        // endless. With value 2, c is 2, 1, then 0: two jumps back, so the section plays three
        // times and the counter ends at -1, ready for a new count.
        const int32_t c = port.loopCounter >= 0 ? port.loopCounter : (value == 0 ? 0x7FFFFFFF : int32_t(value));
        port.loopCounter = c - 1;
        if (c > 0) {
          port.noDelta = false;
          port.position = static_cast<uint32_t>(port.loopPosition);
        }
      }
      break;
    default:
      break;
  }
}

}  // namespace

// Seven bits per byte, high group first: 0x81 0x00 gives 1 * 128 + 0 = 128.
uint32_t readSequenceVarLen(SoundEffectPort& port, std::span<const uint8_t> block) {
  uint32_t value = 0;
  while (port.position < block.size()) {
    const uint8_t b = block[port.position++];
    value = value * 128 + (b & 0x7F);
    if ((b & 0x80) == 0) return value;
  }
  // The block ended inside the number; the next sequencerEvent finds no bytes left and ends the
  // sequence.
  return 0;
}

bool sequencerEvent(SoundEffectPort& port, uint32_t portIndex, std::span<const uint8_t> block,
                    SequencerVoices& voices) {
  const size_t size = block.size();
  if (port.position >= size) return false;
  if (block[port.position] & 0x80) port.runningStatus = block[port.position++];
  const uint8_t status = port.runningStatus;

  if (status == 0xFF) {
    if (size - port.position < 2) return false;
    const uint8_t type = block[port.position];
    const uint8_t length = block[port.position + 1];
    const size_t data = port.position + 2;
    if (size - data < length) return false;
    port.position = static_cast<uint32_t>(data + length);
    if (type == 0x2F) return false;
    if (type == 0x51 && length == 3) {
      port.tempo = double(uint32_t(block[data]) << 16 | uint32_t(block[data + 1]) << 8 | block[data + 2]);
    }
    port.noDelta = false;
    return true;
  }

  const size_t count = (status >= 0xC0 && status <= 0xDF) ? 1 : 2;
  if (size - port.position < count) return false;
  uint8_t d0 = block[port.position];
  uint8_t d1 = count == 2 ? block[port.position + 1] : 0;
  // Must precede the dispatch: controlChange stores this position as the loop start or replaces it
  // with an earlier one.
  port.position += static_cast<uint32_t>(count);
  uint8_t& last = count == 2 ? d1 : d0;
  port.noDelta = (last & 0x80) != 0;
  // The flag bit comes off before the value is used: 0x90 0x3C 0xE4 is key 60 at velocity 100,
  // with the next event following at once.
  last &= 0x7F;

  const uint32_t channel = status & 0x0F;
  SoundEffectChannel& ch = port.channels[channel];
  switch (status & 0xF0) {
    case 0x80:
      voices.releaseKey(portIndex, channel, d0);
      break;
    case 0x90:
      if (d1 == 0) {
        voices.releaseKey(portIndex, channel, d0);
      } else {
        voices.noteOn(portIndex, channel, d0, d1);
      }
      break;
    case 0xB0:
      controlChange(port, ch, d0, d1);
      break;
    case 0xC0:
      ch.program = d0;
      break;
    case 0xE0:
      ch.pitchBend = (int32_t(d1) * 128 + d0) - 8192;
      break;
    default:
      break;
  }
  return true;
}

void advanceSequencer(SoundEffectPort& port, uint32_t portIndex, std::span<const uint8_t> block, uint32_t frames,
                      SequencerVoices& voices) {
  if (!port.active) return;
  // 48 frames at tempo 500000 and division 480 make 0.96 ticks.
  port.tickCountdown -= (double(frames) / 48000.0) * 1000000.0 / port.tempo * double(port.division);
  for (int i = 0; port.tickCountdown <= 0.0 && i < kMaxEventsPerStep; ++i) {
    if (!sequencerEvent(port, portIndex, block, voices)) {
      port.active = false;
      return;
    }
    // Adding to the countdown, not replacing it, keeps the overshoot below 0, so chunked stepping
    // does not make the sequence drift late.
    if (!port.noDelta) port.tickCountdown += readSequenceVarLen(port, block);
  }
}
