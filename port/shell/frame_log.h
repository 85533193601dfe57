// The developer's frame log: one CSV line per event (presents, game frames,
// input and pacing changes, latency results, disc reads), timed in
// milliseconds since start-up. Off unless BMQAC_FRAMELOG names a file.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

// Milliseconds since the perf start, a steady-clock point taken before main.
double perfElapsedMs();

class FrameLog {
 public:
  static constexpr size_t kBufferBytes = 65536;
  static constexpr double kFlushIntervalMs = 1000.0;

  // The process's log; events of every unit go here.
  static FrameLog& instance();

  FrameLog() = default;
  ~FrameLog();
  FrameLog(const FrameLog&) = delete;
  FrameLog& operator=(const FrameLog&) = delete;

  // Opens the log for writing and writes its header. A file that cannot be
  // opened leaves the log closed without a word. Does nothing once open.
  bool open(const std::string& path);
  // Opens the file BMQAC_FRAMELOG names, when it names one.
  bool openFromEnvironment();

  bool enabled() const;
  // One event line; dropped while the log is closed.
  void event(const char* kind, uint32_t a, uint32_t b, double durationMs);
  // Flushes when more than a second has passed since the last flush.
  void flushIfDue(double nowMs);
  // Flushes at once (tests, and callers that know the process is ending).
  void flush();
  // Flushes and closes the file; events are dropped again until the next
  // open.
  void close();

 private:
  mutable std::mutex mutex_;
  std::FILE* file_ = nullptr;
  std::atomic<bool> open_{false};  // read without the mutex on every disc read
  char* buffer_ = nullptr;
  double lastFlushMs_ = 0.0;
};

// The default instance's operations, as the producers call them.
bool frameLogEnabled();
void frameLogEvent(const char* kind, uint32_t a, uint32_t b, double durationMs);
