#pragma once
// The GS stage: one thread that parses every GIF packet, so that the threads
// that produce them (the game thread, the VIF1 worker) only copy bytes and
// go on.
//
//   submitToGsStage(gs, packet, length);  // the GIF queue's submit callback
//   waitGsStageIdle();                    // every packet submitted so far is parsed
//
// A producer appends the packet to the pending buffer under the stage mutex
// (waiting while more than 16 MiB - 1 are pending); the stage thread swaps
// the pending buffer with its in-flight one and parses the batch without the
// mutex, in submission order, each packet into the GsCore it was submitted
// for. The thread starts with the first packet; a packet submitted on the
// stage thread itself, or with the stage off (BMQAC_GS_STAGE beginning with
// "0"), is parsed at once on the calling thread.
//
// A GsCore waits in its destructor until the stage holds no packet for it; a
// GsStage must outlive the cores it was given. The destructor parses what is
// pending, then stops and joins the thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

class GsCore;

// The floating-point control word (MXCSR) the stage thread parses and draws
// under, whatever the thread that started it had.
inline constexpr uint32_t kGsStageFloatControl = 0x1F80;

struct GsStageSettings {
  bool enabled = true;  // BMQAC_GS_STAGE not beginning with "0"

  static GsStageSettings fromLookup(const std::function<const char*(const char*)>& lookup);
  // Read from the environment once per process.
  static const GsStageSettings& process();
};

class GsStage {
 public:
  // Pending bytes above which a producer waits for the stage to take them.
  static constexpr size_t kBackPressureBytes = 0xFFFFFF;

  explicit GsStage(const GsStageSettings& settings = GsStageSettings::process());
  ~GsStage();
  GsStage(const GsStage&) = delete;
  GsStage& operator=(const GsStage&) = delete;

  void submit(GsCore& gs, const uint8_t* data, uint32_t length);
  // Returns once nothing is pending and the stage is not busy; at once when
  // the thread never started or on the stage thread. Adds the time waited to
  // waitNanoseconds.
  void waitIdle();
  // Returns once the stage holds no packet for gs (pending or in flight); at
  // once on the stage thread.
  void waitForCore(const GsCore& gs);
  bool onStageThread() const;
  bool started() const { return started_.load(std::memory_order_acquire); }
  uint64_t waitNanoseconds() const { return waitNanoseconds_.load(std::memory_order_relaxed); }
  // Bytes submitted and not yet taken by the stage thread.
  size_t pendingBytes() const;

 private:
  struct Packet {
    GsCore* gs;
    uint32_t length;
  };

  void startLocked();
  void loop();

  const GsStageSettings settings_;
  mutable std::mutex mutex_;
  std::condition_variable workReady_;
  std::condition_variable idle_;
  std::condition_variable spaceFreed_;
  std::vector<uint8_t> pendingBytes_;
  std::vector<Packet> pending_;
  std::vector<uint8_t> inFlightBytes_;  // the stage thread's while busy_
  std::vector<Packet> inFlight_;
  std::unordered_map<const GsCore*, uint64_t> packetsHeld_;  // pending and in flight, per core
  bool busy_ = false;
  bool stopping_ = false;
  std::atomic<bool> started_{false};
  std::atomic<std::thread::id> threadId_{};
  std::atomic<uint64_t> waitNanoseconds_{0};
  std::thread thread_;
};

// The process's stage and its entries.
GsStage& gsStage();
void submitToGsStage(GsCore& gs, const uint8_t* data, uint32_t length);
void waitGsStageIdle();
bool onGsStageThread();
// Nanoseconds spent in waitGsStageIdle (the kernel's frame statistics).
uint64_t gsStageWaitNanoseconds();
