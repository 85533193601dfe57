// The developer's performance logs: the frame log's present, frame and input
// events, and the input-latency measurement, which times a button press to
// the first presented picture that differs from the one before it.
//
//   BMQAC_FRAMELOG   path of the CSV frame log
//   BMQAC_LATENCY    first character '1': measure input latency
//
// onPadInput runs on the game thread (the pad sampler's input hook); the
// pending press crosses to the main thread, where measureInputLatency runs
// after every successful present, as atomics. Thumbnails are read back one
// present late through the post chain, so the GPU is never waited on.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class FrameLog;
class PostChain;

struct PerfLogLinks {
  FrameLog* log = nullptr;
  PostChain* postChain = nullptr;
  const std::atomic<uint64_t>* gameFrames = nullptr;
  std::function<double()> nowMs;  // milliseconds since the perf start
  std::function<std::optional<std::string>(const char* name)> environment;
  // Makes the pad sampler's input hook reach onPadInput.
  std::function<void()> installPadHook;
};

class PerfLog {
 public:
  static constexpr int kThumbWidth = 32, kThumbHeight = 18;
  static constexpr double kChangeThreshold = 2.0;
  static constexpr double kGiveUpMs = 2000.0;

  // The process's log (the frame log, the process's post chain and game
  // frames, the pad sampler's hook).
  static PerfLog& processDefault();
  explicit PerfLog(PerfLogLinks links);

  // Opens the frame log, switches latency on, installs the pad hook when
  // either is asked for. Once, from the entry.
  void initPerfLog();
  bool latencyOn() const { return latency_; }

  void onPadInput(uint16_t buttons);
  void measureInputLatency(uint32_t texture, int32_t width, int32_t height);

 private:
  using Thumbnail = std::array<uint8_t, kThumbWidth * kThumbHeight * 4>;
  static double pictureChange(const Thumbnail& a, const Thumbnail& b);

  PerfLogLinks links_;
  bool latency_ = false;
  std::atomic<uint16_t> lastButtons_{0xFFFF};
  std::atomic<uint16_t> pressButtons_{0xFFFF};
  std::atomic<double> pressMs_{-1.0};

  double previousPresentMs_ = -1.0;
  uint64_t previousFrame_ = 0;
  double lastNewFrameMs_ = -1.0;
  double previousMeasureMs_ = -1.0;
  double measureStartMs_ = -1.0;
  uint16_t measureButtons_ = 0xFFFF;
  bool measuring_ = false;
  Thumbnail last_{};
  Thumbnail reference_{};
  Thumbnail read_{};
  bool haveLast_ = false;
};
