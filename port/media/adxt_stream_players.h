// The CRI stream players (ADXT): sixteen slots that the game creates, starts
// on an ADX file (by disc path or by AFS partition and file number), sets the
// volume of, polls and stops. A playing slot is decoded on demand by the
// audio mixer straight from the disc image, through a 64 KiB read window per
// slot; the mixer owns the playback clock, the stepping and the looping.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "adx_decoder.h"
#include "ps2_recompiled.h"

class AdxfFileSystem;

struct AdxtSlot {
  static constexpr int32_t kStopped = 0;
  static constexpr int32_t kPlaying = 3;
  static constexpr int32_t kEnded = 5;
  static constexpr int32_t kError = 6;
  static constexpr uint64_t kNoWindow = ~uint64_t{0};

  bool used = false;
  int32_t state = kStopped;
  float gain = 1.0f;  // linear

  uint64_t streamStart = 0;  // disc byte offset of the ADX file
  uint32_t streamSize = 0;

  // From the header.
  uint32_t channels = 0;
  uint32_t sampleRate = 0;
  uint32_t totalSamples = 0;
  uint32_t firstBlockOffset = 0;
  int32_t coef1 = 0;
  int32_t coef2 = 0;
  bool loop = false;
  uint32_t loopStart = 0;
  uint32_t loopEnd = 0;

  // Playback, moved on by the mixer.
  uint32_t position = 0;  // next sample frame to play
  double phase = 0.0;     // progress towards the next frame, in [0, 1)

  std::array<AdxHistory, 2> history{};
  std::vector<int16_t> decoded;  // 32 x channels, interleaved by frame
  int32_t cachedBlock = -1;

  std::vector<uint8_t> window;  // 64 KiB of the stream from windowBase
  uint64_t windowBase = kNoWindow;
};

class AdxtPlayers {
 public:
  static constexpr uint32_t kSlots = 16;
  static constexpr uint32_t kHandleBase = 0x7F000;
  static constexpr uint32_t kHandleStride = 64;
  static constexpr uint32_t kWindowBytes = 65536;

  // Reads count bytes at a byte offset of the disc image.
  using DiscSource = std::function<bool(uint64_t offset, void* dst, uint64_t count)>;

  // The process's players, reading through the disc-image reader.
  static AdxtPlayers& instance();

  AdxtPlayers();  // over discRead
  explicit AdxtPlayers(DiscSource source);
  AdxtPlayers(const AdxtPlayers&) = delete;
  AdxtPlayers& operator=(const AdxtPlayers&) = delete;

  // Guest-facing operations, each under the ADXT mutex.
  // A handle value, or 0 when all slots are in use.
  uint32_t create();
  void destroy(uint32_t handle);
  void stop(uint32_t handle);
  // The state, 0 for a bad handle.
  int32_t state(uint32_t handle) const;
  // Volume in signed steps of 0.1 dB; -960 and below is silence, above 0 is 0.
  void setVolume(uint32_t handle, int32_t volume);
  // Starts the slot on an archive entry found in `files` (its mutex is taken
  // and released before the ADXT mutex).
  void startAfs(uint32_t handle, uint32_t partition, uint32_t file, AdxfFileSystem& files);
  // Starts the slot on a file of the disc image, the path as the guest gave it.
  void startFname(uint32_t handle, const std::string& pathAsRead);
  // Starts a valid slot on a disc byte range; false for a bad handle.
  bool start(uint32_t handle, uint64_t discOffset, uint32_t size, const std::string& label);

  // Slot index of a guest handle value, or -1: (value & 0x1FFFFFF) - 0x7F000
  // at most 1023 unsigned, a multiple of 64 and in use.
  int slotIndex(uint32_t value) const;
  // A copy, for tests and the debugger.
  AdxtSlot slot(uint32_t index) const;

  // --- the mixer's side: everything below needs mutex() held -----------------
  std::mutex& mutex() const { return mutex_; }
  AdxtSlot& slotLocked(uint32_t index) { return slots_[index]; }
  // Makes the slot's decoded block hold block k; false when it cannot be read.
  bool decodeBlock(AdxtSlot& slot, uint32_t block);
  // Copies n bytes of the slot's stream from stream offset pos.
  bool readWindowed(AdxtSlot& slot, uint64_t pos, uint8_t* dst, uint64_t n);

 private:
  int slotIndexLocked(uint32_t value) const;
  void startLocked(AdxtSlot& slot, uint64_t discOffset, uint32_t size, const std::string& label);
  bool parseHeaderLocked(AdxtSlot& slot);

  DiscSource source_;
  // Guards every slot; the mixer holds it for each block of output it makes.
  // Taken after the ADXF mutex is released and before the disc reader's.
  mutable std::mutex mutex_;
  std::array<AdxtSlot, kSlots> slots_;
};

// Linear gain of a CRI volume in 0.1 dB steps: 10^(min(v, 0) / 200), 0 at
// -960 and below.
float criVolumeGain(int32_t volume);

namespace ps2_stubs {

// The bound ADXT calls. Results go to the low 64 bits of v0 (sign-extended);
// bits 64..127 keep their value. Calls without a result leave v0 alone.
void adxtCreate(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void adxtDestroy(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void adxtStop(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void adxtState(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void adxtSetVolume(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void adxtStartAfs(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ADXT_StartFname(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// Two media entry points that need no work: v0 = 0.
void mediaReturnZero(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_stubs
