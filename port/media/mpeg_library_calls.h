// The game's MPEG library calls, answered natively: stream creation and
// reset, callbacks, end of input and the picture call, which pulls the bytes
// the game sent to the IPU (through the toIPU DMA channel), decodes them with
// MpegStream and writes one RGBA picture at a time into guest memory, paced
// against the vertical-blank clock.
//
// Threads and locks: every handler runs on the game thread. The library's
// mutex (the MPEG lock) guards the streams and callbacks and is held while
// the picture call pulls IPU input, so it is taken before the IPU source's
// lock. Every wait and every guest call the picture call pushes happens after
// the MPEG lock is released: the handler leaves through the scheduler's
// transfer (EeDispatcherTransfer) holding nothing, and the scheduler runs the
// call again from the start when the wait ends or the guest callback returns.
//
// Guest words the library keeps beside each stream structure (the current
// stream, the stream-object table) are the game's: their addresses are data
// lines of the carried profile, and a program whose profile lacks one leaves
// that word alone.
//
//   MpegSwitches switches;
//   switches.movies = true;
//   MpegLibrary library(switches);
//   bindMpegLibrary(&library);   // the handlers reach it instead of the process's
//   ...                          // run the guest
//   bindMpegLibrary(nullptr);
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "mpeg_stream.h"
#include "ps2_recompiled.h"

class IpuSourceSlot;
class PS2Runtime;

// Developer switches of the MPEG calls; the process's library reads them from
// the environment on first use (BMQAC_MPEGLOG is looked up on every call).
struct MpegSwitches {
  bool movies = false;                     // BMQAC_MOVIES: the gate lets the picture call run
  std::optional<uint32_t> movieTexture;    // BMQAC_MOVIETEX (hex): GS block pointer for every picture
  int64_t dumpPicture = -1;                // BMQAC_MPEGFRAME (decimal): the delivered picture to dump
  std::string dumpPath = "../out/mpeg-frame.ppm";

  static MpegSwitches fromEnvironment();
};

struct MpegCallback {
  uint32_t type = 0;
  uint32_t function = 0;  // guest address
  uint32_t data = 0;
  int32_t number = 0;
};

class MpegLibrary {
 public:
  // Guest blocks of the library: the structure's words, the work block's.
  static constexpr uint32_t kWorkBlockOffset = 64;  // structure word holding w
  static constexpr uint32_t kMinimumWorkBytes = 280;
  static constexpr uint32_t kCallbackMissingInput = 1;
  static constexpr uint32_t kPullBytes = 2048;
  static constexpr int kPullsPerCall = 512;

  explicit MpegLibrary(MpegSwitches switches = {});
  MpegLibrary(MpegSwitches switches, IpuSourceSlot& ipu);
  MpegLibrary(const MpegLibrary&) = delete;
  MpegLibrary& operator=(const MpegLibrary&) = delete;

  // The process's library, its switches from the environment.
  static MpegLibrary& process();

  // Destroys every stream and callback list; callback numbers start at 1 again.
  void resetAll();

  // The calls (arguments in a0-a3). v0 gets the whole 128-bit register
  // except where noted.
  void init(R5900Context* ctx);
  void create(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
  void reset(uint8_t* rdram, R5900Context* ctx);  // leaves v0
  void resetStreamObjects(uint8_t* rdram, R5900Context* ctx);
  void addCallback(R5900Context* ctx);
  void endOfInput(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
  // The gate in front of the picture call: without BMQAC_MOVIES the low 64
  // bits of v0 become -1 and the first refusal says so once.
  void pictureGate(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
  // v0 = 0 with a picture written; on a runtime without the EE kernel a call
  // that would have to wait or run the game's callback answers -1 instead.
  void getPicture(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

  // For tests and tools: f(MpegStream&) under the MPEG lock, the stream made
  // when absent.
  template <typename F>
  auto withStream(uint32_t structure, F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    return f(streams_[structure]);
  }
  size_t streamCount() const;
  std::vector<MpegCallback> callbacksOf(uint32_t structure) const;
  const MpegSwitches& switches() const { return switches_; }
  // Rounds without IPU progress since the last callback that saw some.
  int32_t noProgressCount() const { return noProgressCount_; }

 private:
  struct Due {
    uint64_t due = 0;
    uint64_t show = 0;
  };
  void feedFromIpu(MpegStream& stream);
  std::optional<MpegCallback> missingInputCallback(uint32_t structure, PS2Runtime* runtime) const;
  Due pictureDue(MpegStream& stream, const MpegFrame& frame, uint64_t now) const;
  [[noreturn]] void runCallbackRound(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime,
                                     const MpegCallback& callback, bool inputWasActive);
  void deliver(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, const MpegFrame& frame, uint32_t index);
  void showOnGsMemory(PS2Runtime* runtime, const MpegFrame& frame) const;
  void dumpIfAsked(const MpegFrame& frame, uint32_t image);

  MpegSwitches switches_;
  IpuSourceSlot& ipu_;

  mutable std::mutex mutex_;  // the MPEG lock
  std::unordered_map<uint32_t, MpegStream> streams_;
  std::unordered_map<uint32_t, std::vector<MpegCallback>> callbacks_;
  int32_t nextCallbackNumber_ = 1;

  // Game thread only.
  std::vector<uint8_t> pullBuffer_;
  int32_t noProgressCount_ = 0;
  int32_t pictureCalls_ = 0;
  int32_t feedLogs_ = 0;
  int64_t deliveredCount_ = 0;

  std::atomic<bool> refusalSaid_{false};
};

// The library the bound handlers reach: the process's unless one is bound.
MpegLibrary& boundMpegLibrary();
void bindMpegLibrary(MpegLibrary* library);

// Resets the bound library; the run loop calls it before the game thread starts.
void mpegResetAll();

namespace ps2_stubs {

void mpegInit(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mpegCreate(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mpegReset(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mpegResetStreamObjects(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mpegAddCallback(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mpegEndOfInput(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMpegGetPictureOverride(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMpegGetPicture(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_stubs
