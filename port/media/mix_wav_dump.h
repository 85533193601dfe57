// The developer's recording of the mix: the first N seconds of the 48 kHz
// stereo output as a 16-bit WAV file. Only the mixing thread writes; whether
// the recording is complete may be asked from anywhere.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>

class MixWavDump {
 public:
  static constexpr uint32_t kFrameRate = 48000;
  static constexpr uint32_t kBytesPerFrame = 4;
  // The most seconds whose byte count fits the header's 32-bit sizes.
  static constexpr int kMaxSeconds = static_cast<int>((0xFFFFFFFFu - 36) / (kFrameRate * kBytesPerFrame));

  MixWavDump() = default;
  ~MixWavDump();
  MixWavDump(const MixWavDump&) = delete;
  MixWavDump& operator=(const MixWavDump&) = delete;

  // Seconds to record (0 or less: none) and where.
  void configure(int seconds, std::filesystem::path path);
  bool active() const { return seconds_ > 0; }

  // Appends one mixed block (2 x frames values). The file is opened at the
  // first block; when it cannot be, the next block tries again. The block that
  // reaches N seconds is written whole and the file closed.
  void write(const int16_t* interleaved, uint32_t frames);

  // True once N seconds have been written (false when inactive).
  bool complete() const { return complete_.load(); }

 private:
  int seconds_ = 0;
  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
  uint64_t framesWritten_ = 0;
  std::atomic<bool> complete_{false};
};
