// Opening the audio device for a run, as KILN_MUTE says: "1" opens none (the
// mix then runs on its silent thread and voices are not played), "2" opens it
// at master volume 0, anything else opens it normally.
#pragma once

namespace kiln::platform {
class AudioDevice;
}

enum class AudioMuteMode { Normal, NoDevice, ZeroVolume };

// The mode a KILN_MUTE value names (null: unset).
AudioMuteMode audioMuteModeFrom(const char* kilnMute);
// KILN_MUTE of this process, read once.
AudioMuteMode audioMuteModeFromEnv();

// Opens the device as the mode says; true when the device is ready, which is
// what the voice player's audio-ready flag is set from.
bool openRuntimeAudio(kiln::platform::AudioDevice& device, AudioMuteMode mode);
