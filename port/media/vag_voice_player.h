// Voices the game plays through the IOP sound library: VAG files it loads into
// guest memory and starts by remote call. The player learns each voice when its
// file is closed (decoded once, keyed by the RDRAM offset it was loaded to) and
// watches the sound server's calls; a call that names a known voice plays it as
// a sound of the audio device, with its own pitch and volume, beside the mix.
// At most four voices sound at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/audio_device.h"
#include "vag_decoder.h"

class VagVoicePlayer {
 public:
  static constexpr uint32_t kSoundServer = 0x80000701;
  static constexpr size_t kMaxSounds = 4;
  static constexpr size_t kRecentVoices = 32;
  // The pitch range the device plays; a call's pitch is held inside it.
  static constexpr float kMinPitch = 1.0f / 64.0f;
  static constexpr float kMaxPitch = 64.0f;

  // Plays through the process audio device.
  VagVoicePlayer();
  explicit VagVoicePlayer(kiln::platform::AudioDevice& device);
  // Stops and unloads every sound.
  ~VagVoicePlayer();
  VagVoicePlayer(const VagVoicePlayer&) = delete;
  VagVoicePlayer& operator=(const VagVoicePlayer&) = delete;

  // Set by the runtime when the audio device is ready, cleared when it closes.
  // While false, voices are still learnt but never played.
  void setAudioReady(bool ready);
  bool audioReady() const;

  // A VAG file closed after being read to a guest address.
  void cacheVoice(const uint8_t* data, uint32_t size, uint32_t guestAddress);
  // A call of the IOP sound library: server id, function number and the
  // call's send data (may be null).
  void onSoundRpc(uint32_t server, uint32_t function, const void* send, uint32_t sendSize);
  // Starts one sound of a voice unless the same key still plays; stopOthers
  // silences the other voices first.
  void playVoice(uint32_t key, const VagVoice& voice, float pitch, float volume, bool stopOthers);

  // Copies for tests and the debugger.
  struct SoundState {
    uint32_t key = 0;
    float pitch = 1.0f;
    float volume = 1.0f;
    bool playing = false;
  };
  std::vector<SoundState> sounds() const;  // oldest first
  uint32_t lastVoiceAddress() const;
  std::vector<uint32_t> recentAddresses() const;  // oldest first
  std::optional<VagVoice> cachedVoice(uint32_t key) const;
  size_t cachedVoiceCount() const;

 private:
  using VoicePtr = std::shared_ptr<const VagVoice>;
  struct PlayingSound {
    kiln::platform::Sound sound;
    uint32_t key = 0;
    float pitch = 1.0f;
    float volume = 1.0f;
  };

  void playVoiceLocked(uint32_t key, const VagVoice& voice, float pitch, float volume, bool stopOthers);
  void removeSound(size_t index);

  kiln::platform::AudioDevice& device_;
  // Guards everything below. Taken after the file layer's capture mutex; the
  // device's own locks are taken inside it.
  mutable std::mutex mutex_;
  bool audioReady_ = false;
  std::vector<PlayingSound> sounds_;
  uint32_t lastVoiceAddress_ = 0;
  std::vector<VoicePtr> recentVoices_;
  std::vector<uint32_t> recentAddresses_;
  std::unordered_map<uint32_t, VoicePtr> voiceCache_;
};
