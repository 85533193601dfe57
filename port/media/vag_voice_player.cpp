/*
 * Keeps decoded voices by guest address and plays them on the host's audio device when a sound RPC
 * asks for one. cacheVoice fills the cache and a short list of recent voices; onSoundRpc picks a
 * voice from them and hands it to playVoiceLocked, which owns the rules for starting, skipping and
 * dropping sounds. One mutex guards the cache, the lists and the playing sounds, so a voice must
 * be cached before a call can find it.
 */
#include "vag_voice_player.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t kRdramMask = 0x1FFFFFF;
constexpr uint32_t kLowestVoiceAddress = 0x1000;
constexpr uint32_t kSlotLimit = 24;
constexpr uint32_t kMinSendBytes = 20;
constexpr uint64_t kLongVoiceSeconds = 5;

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Matches 0x8010 and the range 0x8100 to 0x81FF.
bool isVoiceCall(uint32_t function) { return function == 0x8010 || (function & 0xFF00) == 0x8100; }

}  // namespace

VagVoicePlayer::VagVoicePlayer() : VagVoicePlayer(kiln::platform::AudioDevice::processDefault()) {}

VagVoicePlayer::VagVoicePlayer(kiln::platform::AudioDevice& device) : device_(device) {}

VagVoicePlayer::~VagVoicePlayer() {
  std::lock_guard<std::mutex> lock(mutex_);
  while (!sounds_.empty()) removeSound(sounds_.size() - 1);
}

// While not ready, play requests are dropped, not queued. Voices are still cached, and sounds
// already playing are not stopped.
void VagVoicePlayer::setAudioReady(bool ready) {
  std::lock_guard<std::mutex> lock(mutex_);
  audioReady_ = ready;
}

bool VagVoicePlayer::audioReady() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return audioReady_;
}

// Decoding happens before the lock is taken, so a long file does not hold up the other methods.
// Data that fails to decode changes nothing.
void VagVoicePlayer::cacheVoice(const uint8_t* data, uint32_t size, uint32_t guestAddress) {
  if (!data || size < kVagHeaderBytes) return;
  auto voice = std::make_shared<VagVoice>();
  if (!decodeVag(data, size, *voice)) return;
  // Masking makes mirrored addresses share a key: 0x20001000 and 0x1000 both become 0x1000.
  const uint32_t key = guestAddress & kRdramMask;
  std::lock_guard<std::mutex> lock(mutex_);
  // A second voice at the same address replaces the cached one, but the earlier one stays in the
  // recent list, which holds its own reference.
  voiceCache_[key] = voice;
  lastVoiceAddress_ = key;
  recentVoices_.push_back(voice);
  // The two recent lists are parallel: an index must mean the same voice in both, so they grow and
  // shrink together.
  recentAddresses_.push_back(key);
  if (recentVoices_.size() > kRecentVoices) {
    recentVoices_.erase(recentVoices_.begin());
    recentAddresses_.erase(recentAddresses_.begin());
  }
}

void VagVoicePlayer::onSoundRpc(uint32_t server, uint32_t function, const void* send, uint32_t sendSize) {
  // The minimum of 20 bytes covers the fixed reads below; only the words at 20 and 24 need the
  // size check in the loop.
  if (server != kSoundServer || !isVoiceCall(function) || !send || sendSize < kMinSendBytes) return;
  const auto* bytes = static_cast<const uint8_t*>(send);

  std::optional<uint32_t> slot;
  // The second word is preferred as the slot, and the first is tried only when the second is out
  // of range.
  if (le32(bytes + 4) < kSlotLimit) {
    slot = le32(bytes + 4);
  } else if (le32(bytes) < kSlotLimit) {
    slot = le32(bytes);
  }

  std::optional<uint32_t> named;
  for (uint32_t offset : {12u, 16u, 20u, 24u}) {
    if (offset + 4 > sendSize) break;
    const uint32_t word = le32(bytes + offset);
    // The first word that could be a guest address wins, whether or not a voice is cached there.
    if (word >= kLowestVoiceAddress && word <= kRdramMask) {
      named = word;
      break;
    }
  }

  const uint32_t pitchWord = uint32_t(bytes[8]) | uint32_t(bytes[9]) << 8;
  // The pitch is the inverse of the word: 4096 plays at the normal rate, 2048 at double, 8192 at
  // half. A zero word would divide by zero and means normal rate.
  const float pitch = pitchWord == 0 ? 1.0f : static_cast<float>(4096.0 / pitchWord);

  std::lock_guard<std::mutex> lock(mutex_);
  // With no address named, the last cached voice is looked up first, so the slot counts only when
  // that lookup misses.
  const uint32_t address = named ? *named : lastVoiceAddress_;
  VoicePtr voice;
  uint32_t key = 0;
  if (auto it = voiceCache_.find(address & kRdramMask); it != voiceCache_.end()) {
    voice = it->second;
    key = it->first;
  } else if (slot && *slot < recentVoices_.size() && *slot < recentAddresses_.size()) {
    voice = recentVoices_[*slot];
    key = recentAddresses_[*slot];
  } else if (auto last = voiceCache_.find(lastVoiceAddress_); last != voiceCache_.end()) {
    voice = last->second;
    key = last->first;
  }
  if (!voice || voice->samples.empty()) return;
  // Longer than 5 seconds at its own rate, so at 44100 Hz more than 220500 samples. Such a voice
  // replaces everything that is playing.
  const bool longVoice = voice->samples.size() > uint64_t(voice->sampleRate) * kLongVoiceSeconds;
  playVoiceLocked(key, *voice, pitch, 1.0f, longVoice);
}

void VagVoicePlayer::playVoice(uint32_t key, const VagVoice& voice, float pitch, float volume, bool stopOthers) {
  // The mutex is not recursive, so code already holding it, such as onSoundRpc, must call
  // playVoiceLocked instead.
  std::lock_guard<std::mutex> lock(mutex_);
  playVoiceLocked(key, voice, pitch, volume, stopOthers);
}

// Needs the mutex held and a valid index. Later entries move down by one, so a loop that removes
// while it walks must go from the back.
void VagVoicePlayer::removeSound(size_t index) {
  sounds_[index].sound.stop();
  sounds_[index].sound.release();
  sounds_.erase(sounds_.begin() + static_cast<std::ptrdiff_t>(index));
}

// Needs the mutex held. Finished sounds go first, so that they neither count towards the limit nor
// block a replay. The check for the same key comes before stopOthers, so repeating a long voice
// leaves it and the others running.
void VagVoicePlayer::playVoiceLocked(uint32_t key, const VagVoice& voice, float pitch, float volume,
                                     bool stopOthers) {
  if (!audioReady_ || voice.samples.empty()) return;
  // Finished sounds are unloaded here, lazily.
  for (size_t i = sounds_.size(); i-- > 0;) {
    if (!sounds_[i].sound.isPlaying()) removeSound(i);
  }
  // A voice is not restarted while it plays.
  for (const PlayingSound& s : sounds_) {
    if (s.key == key && s.sound.isPlaying()) return;
  }
  if (stopOthers) {
    while (!sounds_.empty()) removeSound(sounds_.size() - 1);
  }
  while (sounds_.size() > kMaxSounds - 1) removeSound(0);

  const std::vector<uint8_t> wav = buildWavImage(voice.samples.data(), voice.samples.size(), voice.sampleRate);
  kiln::platform::Sound sound = device_.loadSound(wav.data(), wav.size());
  // Sounds removed above stay removed even when loading fails.
  if (!sound.valid()) return;
  // A call's pitch word of 1 asks for 4096 times the rate; the device's range
  // holds it.
  const float held = std::isnan(pitch) ? 1.0f : std::clamp(pitch, kMinPitch, kMaxPitch);
  // NaN is replaced beforehand because std::clamp would pass it through.
  sound.setPitch(held);
  sound.setVolume(volume);
  sound.play();
  // New sounds go to the back, so index 0 is the oldest and the first dropped at the limit. The
  // limited pitch is recorded, not the one asked for.
  sounds_.push_back(PlayingSound{std::move(sound), key, held, volume});
}

std::vector<VagVoicePlayer::SoundState> VagVoicePlayer::sounds() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<SoundState> out;
  for (const PlayingSound& s : sounds_) out.push_back({s.key, s.pitch, s.volume, s.sound.isPlaying()});
  return out;
}

uint32_t VagVoicePlayer::lastVoiceAddress() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastVoiceAddress_;
}

std::vector<uint32_t> VagVoicePlayer::recentAddresses() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return recentAddresses_;
}

std::optional<VagVoice> VagVoicePlayer::cachedVoice(uint32_t key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The key is used as given, so it must already be masked as in cacheVoice.
  auto it = voiceCache_.find(key);
  if (it == voiceCache_.end()) return std::nullopt;
  // Copies the samples, so the result stays valid when the cache entry is replaced.
  return *it->second;
}

size_t VagVoicePlayer::cachedVoiceCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return voiceCache_.size();
}
