/*
 * Plays ADX streams from the disc for the guest. A start call turns an archive entry or a path
 * into a byte range of the disc, parses the header and marks the slot playing. Samples are decoded
 * later, when the mixer calls decodeBlock with the mutex held, and that pulls its bytes through
 * readWindowed. One mutex covers the whole slot table, so the header read of a start also happens
 * under it. The handlers at the end only move register arguments and results to and from the
 * shared instance.
 */
#include "adxt_stream_players.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "adxf_file_system.h"
#include "disc_image_reader.h"
#include "guest_memory_access.h"
#include "handler_registers.h"
#include "native_audio_output.h"
#include "ps2_memory.h"

namespace {

constexpr size_t kMaxGuestPath = 260;
constexpr size_t kMaxAfsLabel = 31;

}  // namespace

float criVolumeGain(int32_t volume) {
  // The cut-off gives exact silence where the formula would still leave about 0.000016. Above it,
  // -200 gives 10^-1 = 0.1 and -60 gives about 0.5.
  if (volume <= -960) return 0.0f;
  return static_cast<float>(std::pow(10.0, std::min(volume, 0) / 200.0));
}

AdxtPlayers& AdxtPlayers::instance() {
  // Never destroyed: the audio thread may still mix while the process ends.
  static AdxtPlayers* players = new AdxtPlayers();
  return *players;
}

AdxtPlayers::AdxtPlayers() : AdxtPlayers(DiscSource(&discRead)) {}

AdxtPlayers::AdxtPlayers(DiscSource source) : source_(std::move(source)) {}

// The subtraction is unsigned, so an address below the base wraps to a huge delta and fails the
// same range test as one above. For example 0x2007F040 masks to 0x7F040, leaves delta 0x40 and
// names slot 1. The caller must hold the mutex.
int AdxtPlayers::slotIndexLocked(uint32_t value) const {
  const uint32_t delta = (value & (ps2_map::kRdramSize - 1)) - kHandleBase;
  if (delta > 1023 || value % kHandleStride != 0) return -1;
  const uint32_t index = delta / kHandleStride;
  if (index >= kSlots || !slots_[index].used) return -1;
  return static_cast<int>(index);
}

int AdxtPlayers::slotIndex(uint32_t value) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return slotIndexLocked(value);
}

AdxtSlot AdxtPlayers::slot(uint32_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return index < kSlots ? slots_[index] : AdxtSlot{};
}

uint32_t AdxtPlayers::create() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (uint32_t i = 0; i < kSlots; ++i) {
    if (slots_[i].used) continue;
    // A full reset keeps the gain, state and stream of an earlier owner from reaching the new one.
    // The lowest free slot is taken, so a destroyed handle's value can be given out again: slot 2
    // is 0x7F080 each time.
    slots_[i] = AdxtSlot{};
    slots_[i].used = true;
    return kHandleBase + kHandleStride * i;
  }
  return 0;
}

void AdxtPlayers::destroy(uint32_t handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int i = slotIndexLocked(handle);
  if (i >= 0) slots_[i] = AdxtSlot{};
}

void AdxtPlayers::stop(uint32_t handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int i = slotIndexLocked(handle);
  // Only the state changes: the slot stays in use with its gain, and a later start rewinds it.
  if (i >= 0) slots_[i].state = AdxtSlot::kStopped;
}

int32_t AdxtPlayers::state(uint32_t handle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const int i = slotIndexLocked(handle);
  return i >= 0 ? slots_[i].state : 0;
}

void AdxtPlayers::setVolume(uint32_t handle, int32_t volume) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int i = slotIndexLocked(handle);
  if (i >= 0) slots_[i].gain = criVolumeGain(volume);
}

void AdxtPlayers::startAfs(uint32_t handle, uint32_t partition, uint32_t file, AdxfFileSystem& files) {
  DiscExtent extent;
  // The lookup takes the file system's mutex, so it is done before this class's own is locked. The
  // handle is checked afterwards, under the lock that also covers the start.
  const bool found = files.entryLocation(partition, file, extent);
  std::lock_guard<std::mutex> lock(mutex_);
  const int i = slotIndexLocked(handle);
  if (i < 0) return;
  if (!found) {
    slots_[i].state = AdxtSlot::kError;
    return;
  }
  // The longest label, with two ten-digit numbers, is 25 characters and fits.
  char label[kMaxAfsLabel + 1];
  std::snprintf(label, sizeof label, "AFS %u/%u", partition, file);
  startLocked(slots_[i], extent.offset, extent.size, label);
}

void AdxtPlayers::startFname(uint32_t handle, const std::string& pathAsRead) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int i = slotIndexLocked(handle);
  if (i < 0) return;
  uint32_t lsn = 0;
  uint32_t size = 0;
  if (!discFindFile(stripDevicePrefix(pathAsRead), lsn, size)) {
    std::fprintf(stderr, "[cri] ADXT_StartFname: %s not found\n", pathAsRead.c_str());
    slots_[i].state = AdxtSlot::kError;
    return;
  }
  // Widened before the multiplication, because a byte offset on the disc can exceed 32 bits.
  startLocked(slots_[i], uint64_t(lsn) * kDiscSectorBytes, size, pathAsRead);
}

bool AdxtPlayers::start(uint32_t handle, uint64_t discOffset, uint32_t size, const std::string& label) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int i = slotIndexLocked(handle);
  if (i < 0) return false;
  startLocked(slots_[i], discOffset, size, label);
  return true;
}

void AdxtPlayers::startLocked(AdxtSlot& slot, uint64_t discOffset, uint32_t size, const std::string& label) {
  slot.streamStart = discOffset;
  slot.streamSize = size;
  // Window bases count from the stream's own start, so a window left from the previous stream
  // would pass for this one's at the same base. Dropping the cached block likewise forces a fresh
  // decode and makes it clear the prediction history.
  slot.windowBase = AdxtSlot::kNoWindow;
  slot.cachedBlock = -1;
  slot.position = 0;
  slot.phase = 0.0;
  if (!parseHeaderLocked(slot)) {
    std::fprintf(stderr, "[cri] bad ADX: %s\n", label.c_str());
    slot.state = AdxtSlot::kError;
    return;
  }
  slot.state = AdxtSlot::kPlaying;
  std::fprintf(stderr, "[cri] stream %s: %u ch %u Hz %u samples%s\n", label.c_str(), slot.channels,
               slot.sampleRate, slot.totalSamples, slot.loop ? " (loops)" : "");
}

bool AdxtPlayers::parseHeaderLocked(AdxtSlot& slot) {
  uint8_t bytes[kAdxHeaderReadBytes];
  // An empty stream fails here. One shorter than the header read gets zeros for the rest, and the
  // parser decides. On any failure the slot keeps its earlier header fields, and startLocked puts
  // it in the error state.
  if (!readWindowed(slot, 0, bytes, sizeof bytes)) return false;
  AdxHeader h;
  uint8_t encoding[3] = {};
  switch (parseAdxHeader(bytes, h, encoding)) {
    case AdxHeaderStatus::Ok:
      break;
    case AdxHeaderStatus::UnsupportedEncoding:
      std::fprintf(stderr, "[cri] unsupported ADX encoding %u/%u/%u\n", encoding[0], encoding[1], encoding[2]);
      return false;
    case AdxHeaderStatus::NotAdx:
    case AdxHeaderStatus::BadLayout:
      return false;
  }
  slot.channels = h.channels;
  slot.sampleRate = h.sampleRate;
  slot.totalSamples = h.totalSamples;
  slot.firstBlockOffset = h.firstBlockOffset;
  slot.coef1 = h.coef1;
  slot.coef2 = h.coef2;
  slot.loop = h.loop;
  slot.loopStart = h.loopStart;
  slot.loopEnd = h.loopEnd;
  return true;
}

// Copies piecewise, one aligned window at a time. A request for 36 bytes at 65530 takes 6 from
// window 0, then loads the window at 65536 and takes 30. When a later window fails, dst already
// holds the earlier pieces.
bool AdxtPlayers::readWindowed(AdxtSlot& slot, uint64_t pos, uint8_t* dst, uint64_t n) {
  while (n > 0) {
    const uint64_t base = pos & ~uint64_t{kWindowBytes - 1};
    // kNoWindow has all bits set and so is never a multiple of the window size: it cannot match a
    // base, and the next read must load.
    if (base != slot.windowBase) {
      slot.window.resize(kWindowBytes);
      if (base >= slot.streamSize) return false;
      const uint64_t present = std::min<uint64_t>(slot.streamSize - base, kWindowBytes);
      if (!source_(slot.streamStart + base, slot.window.data(), present)) {
        // Part of the window may now hold the failed read's bytes.
        slot.windowBase = AdxtSlot::kNoWindow;
        return false;
      }
      // Bytes past the stream's end read as zeros, never as the tail of the
      // window's earlier contents.
      std::fill(slot.window.begin() + static_cast<std::ptrdiff_t>(present), slot.window.end(), uint8_t{0});
      slot.windowBase = base;
    }
    const uint64_t take = std::min(base + kWindowBytes - pos, n);
    std::memcpy(dst, slot.window.data() + (pos - base), take);
    pos += take;
    dst += take;
    n -= take;
  }
  return true;
}

bool AdxtPlayers::decodeBlock(AdxtSlot& slot, uint32_t block) {
  const int32_t k = static_cast<int32_t>(block);
  // Repeated requests for one block must not decode it again, since each decode moves the
  // prediction history on.
  if (slot.cachedBlock >= 0 && slot.cachedBlock == k) return true;
  const uint32_t channels = slot.channels;
  // Also keeps the read below within the two frames that the local buffer holds.
  if (channels == 0 || channels > 2) return false;
  // A jump in the stream (a start or a loop) restarts prediction from zero.
  if (!(slot.cachedBlock >= 0 && slot.cachedBlock == k - 1)) slot.history = {};
  uint8_t bytes[2 * kAdxFrameBytes];
  // A block is one frame per channel, stored one after the other, so stereo block 3 begins six
  // frames after the first block.
  const uint64_t blockBytes = uint64_t(channels) * kAdxFrameBytes;
  if (!readWindowed(slot, slot.firstBlockOffset + uint64_t(block) * blockBytes, bytes, blockBytes)) return false;
  slot.decoded.assign(size_t(kAdxSamplesPerFrame) * channels, 0);
  for (uint32_t c = 0; c < channels; ++c) {
    // Each channel starts at its own index in the output and steps by the channel count, which
    // interleaves the samples: the right channel of a stereo pair fills 1, 3, 5 and so on.
    decodeAdxFrame(bytes + c * kAdxFrameBytes, slot.coef1, slot.coef2, slot.history[c], slot.decoded.data() + c,
                   channels);
  }
  // Set only after a full decode, so a failed read does not leave this block marked as present.
  slot.cachedBlock = k;
  return true;
}

namespace ps2_stubs {

void adxtCreate(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  startAudioOutput();
  setV0Low64(ctx, int32_t(AdxtPlayers::instance().create()));
}

void adxtDestroy(uint8_t*, R5900Context* ctx, PS2Runtime*) { AdxtPlayers::instance().destroy(argU32(ctx, 0)); }

void adxtStop(uint8_t*, R5900Context* ctx, PS2Runtime*) { AdxtPlayers::instance().stop(argU32(ctx, 0)); }

void adxtState(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  setV0Low64(ctx, AdxtPlayers::instance().state(argU32(ctx, 0)));
}

void adxtSetVolume(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  // The register value is reinterpreted as signed: 0xFFFFFF9C is -100, or -10 dB.
  AdxtPlayers::instance().setVolume(argU32(ctx, 0), static_cast<int32_t>(argU32(ctx, 1)));
}

void adxtStartAfs(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  AdxtPlayers::instance().startAfs(argU32(ctx, 0), argU32(ctx, 1), argU32(ctx, 2), AdxfFileSystem::instance());
}

void ADXT_StartFname(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  AdxtPlayers& players = AdxtPlayers::instance();
  const uint32_t handle = argU32(ctx, 0);
  // A bad handle returns before the guest path is read. startFname checks again under its own
  // lock, as the slot may be destroyed in between.
  if (players.slotIndex(handle) < 0) return;
  players.startFname(handle, readMaskedRdramString(rdram, argU32(ctx, 1), kMaxGuestPath));
}

void mediaReturnZero(uint8_t*, R5900Context* ctx, PS2Runtime*) { setV0Low64(ctx, 0); }

}  // namespace ps2_stubs
