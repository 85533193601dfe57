/*
 * Turns the KILN_MUTE text into a mute mode and opens the device accordingly, reporting whether it
 * is ready afterwards.
 */
#include "runtime_audio.h"

#include <cstdlib>
#include <cstring>

#include "platform/audio_device.h"

AudioMuteMode audioMuteModeFrom(const char* kilnMute) {
  if (!kilnMute) return AudioMuteMode::Normal;
  // The whole string has to match, so a value such as "10" counts as normal.
  if (std::strcmp(kilnMute, "1") == 0) return AudioMuteMode::NoDevice;
  if (std::strcmp(kilnMute, "2") == 0) return AudioMuteMode::ZeroVolume;
  return AudioMuteMode::Normal;
}

AudioMuteMode audioMuteModeFromEnv() {
  static const AudioMuteMode mode = audioMuteModeFrom(std::getenv("KILN_MUTE"));
  return mode;
}

bool openRuntimeAudio(kiln::platform::AudioDevice& device, AudioMuteMode mode) {
  if (mode == AudioMuteMode::NoDevice) return false;
  if (!device.open()) return false;
  if (mode == AudioMuteMode::ZeroVolume) device.setMasterVolume(0.0f);
  return device.isReady();
}
