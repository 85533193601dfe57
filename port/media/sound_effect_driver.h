// The game's sound-effect driver, replaced whole: one library call with a
// command word (port in the low 6 bits) and a parameter block loads the
// banks from AFS partition 1, plays a sound effect's sequence on one of 8
// ports, stops a port, or sets port and master volumes. Notes become voices
// (48 at most, the quietest taken over when all are used) that the audio
// mixer pulls on its thread through mixSoundEffects.
//
// Threads and locks: commands run on the game thread and the mix on the
// audio thread; both take the sound-effect mutex, which guards everything
// here. Loading the banks reads the partition files under it, so the ADXF
// mutex is taken inside (sound-effect mutex first, then ADXF). The port-
// volume command writes each port's busy word into guest memory (3 busy, 0
// not); every command answers the first two of those words in v0.
//
//   SoundEffectDriver driver(layout, bankFileReader);
//   driver.command(rdram, 0x0C0, 0);          // load the banks
//   driver.command(rdram, 0x080 | 2, block);  // play the id at block on port 2
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "ps2_recompiled.h"
#include "sound_bank.h"
#include "sound_effect_sequencer.h"
#include "sound_effect_voice.h"

// Where the driver's guest data lies (from the carried profile).
struct SoundEffectGuestLayout {
  uint32_t busyWords = 0;  // eight u16, one per port; 0: none
  // Return addresses of the trace's stack walk lie in [low, high].
  uint32_t traceCodeLow = 0;
  uint32_t traceCodeHigh = 0;
};

class SoundEffectDriver : private SequencerVoices {
 public:
  static constexpr uint32_t kPorts = 8;
  static constexpr uint32_t kVoices = 48;
  static constexpr uint32_t kChunkFrames = 48;
  static constexpr uint32_t kCommandPlay = 0x080;
  static constexpr uint32_t kCommandStop = 0x100;
  static constexpr uint32_t kCommandPortVolumes = 0x2C0;
  static constexpr uint32_t kCommandMasterVolume = 0x3C0;

  // Reads a file of the bank partition by name; false when it is not there.
  using BankFileReader = std::function<bool(std::string_view name, std::vector<uint8_t>& out)>;

  // The process's driver: the profile's layout, files from partition 1.
  static SoundEffectDriver& instance();

  SoundEffectDriver(SoundEffectGuestLayout layout, BankFileReader reader);
  SoundEffectDriver(const SoundEffectDriver&) = delete;
  SoundEffectDriver& operator=(const SoundEffectDriver&) = delete;

  // One command; the parameter block is an RDRAM offset (masked). A block
  // closer than 16 bytes to the end of RDRAM is not read: the command is
  // ignored. Returns the u32 at the busy words (0 without them).
  uint32_t command(uint8_t* rdram, uint32_t word, uint32_t block, uint32_t sp = 0, uint32_t ra = 0);

  // Adds the voices into a float mix of interleaved stereo, stepping the
  // sequencers in chunks of 48 frames. Takes the sound-effect mutex.
  void mix(float* mix, int frames);

  // Copies for tests and the debugger (under the mutex).
  bool banksReady() const;
  SoundEffectPort port(uint32_t index) const;
  SoundEffectVoice voice(uint32_t index) const;
  float masterVolume() const;

 private:
  void loadSoundBanks();
  void playSoundEffect(uint32_t port, uint32_t id);
  void stopSoundEffectPort(uint32_t port);
  void setPortVolumes(uint8_t* rdram, const uint8_t* block);
  void logPlay(uint8_t* rdram, uint32_t id, uint32_t port, uint32_t argument, uint32_t sp, uint32_t ra);
  void noteOn(uint32_t port, uint32_t channel, uint32_t key, uint32_t velocity) override;
  void releaseKey(uint32_t port, uint32_t channel, uint32_t key) override;
  void releasePort(uint32_t port);
  SoundEffectVoice& takeVoice();
  void mixVoice(SoundEffectVoice& voice, float* mix, uint32_t frames);
  std::span<const uint8_t> portBlock(const SoundEffectPort& port) const;

  const SoundEffectGuestLayout layout_;
  const BankFileReader reader_;

  mutable std::mutex mutex_;  // the sound-effect mutex
  SoundBank bank_;
  std::array<SoundEffectPort, kPorts> ports_{};
  std::array<SoundEffectVoice, kVoices> voices_{};
  float masterVolume_ = 1.0f;

  // Log caps and the trace (game thread only).
  uint32_t playLogs_ = 0;
  uint32_t volumeLogs_ = 0;
  bool traceRead_ = false;
  bool trace_ = false;
  bool traceStarted_ = false;
  std::chrono::steady_clock::time_point traceStart_;
};

// The mixer's sound-effect input: the process driver's mix.
void mixSoundEffects(float* mix, int frames);

namespace ps2_stubs {

// The driver's library call: a0 command word, a1 parameter block. Starts the
// audio output first; v0 (low 64 bits, upper half kept) = the busy words of
// ports 0 and 1, sign-extended.
void soundEffectCommand(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_stubs
