#include "frame_log.h"

#include <chrono>
#include <cstdlib>

namespace {

using PerfClock = std::chrono::steady_clock;

const PerfClock::time_point& perfStart() {
  static const PerfClock::time_point start = PerfClock::now();
  return start;
}

// Takes the start point during static initialisation, before main runs, so
// that every log time counts from program start rather than first use.
[[maybe_unused]] const bool perfStartTaken = (perfStart(), true);

}  // namespace

double perfElapsedMs() {
  return std::chrono::duration<double, std::milli>(PerfClock::now() - perfStart()).count();
}

FrameLog& FrameLog::instance() {
  // Never destroyed: events may arrive from other threads while the process
  // ends, and the entry ends the process without running destructors anyway.
  static FrameLog* log = new FrameLog();
  return *log;
}

FrameLog::~FrameLog() { close(); }

void FrameLog::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  open_ = false;
  if (file_) std::fclose(file_);
  file_ = nullptr;
  delete[] buffer_;
  buffer_ = nullptr;
}

bool FrameLog::open(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_) return true;
  if (path.empty()) return false;
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  buffer_ = new char[kBufferBytes];
  std::setvbuf(f, buffer_, _IOFBF, kBufferBytes);
  std::fputs("t_ms,kind,a,b,dur_ms\n", f);
  file_ = f;
  open_.store(true, std::memory_order_release);
  std::fprintf(stderr, "[perf] frame log: %s\n", path.c_str());
  return true;
}

bool FrameLog::openFromEnvironment() {
  const char* path = std::getenv("BMQAC_FRAMELOG");
  if (!path || !*path) return false;
  return open(path);
}

bool FrameLog::enabled() const { return open_.load(std::memory_order_acquire); }

void FrameLog::event(const char* kind, uint32_t a, uint32_t b, double durationMs) {
  const double now = perfElapsedMs();
  std::lock_guard<std::mutex> lock(mutex_);
  if (!file_) return;
  std::fprintf(file_, "%.3f,%s,%u,%u,%.3f\n", now, kind ? kind : "", a, b, durationMs);
}

void FrameLog::flushIfDue(double nowMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!file_ || nowMs - lastFlushMs_ <= kFlushIntervalMs) return;
  std::fflush(file_);
  lastFlushMs_ = nowMs;
}

void FrameLog::flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_) std::fflush(file_);
}

bool frameLogEnabled() { return FrameLog::instance().enabled(); }

void frameLogEvent(const char* kind, uint32_t a, uint32_t b, double durationMs) {
  FrameLog::instance().event(kind, a, b, durationMs);
}
