/*
 * Keeps the process's default log: emit writes a message to the standard output and passes it to
 * append, which numbers it under the mutex and drops the oldest entries beyond the capacity.
 */
#include "runtime_log.h"

#include <cstdio>
#include <iostream>
#include <utility>

RuntimeLog& RuntimeLog::instance() {
  static RuntimeLog log;
  return log;
}

void RuntimeLog::append(std::string text) {
  if (text.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // Tested before numbering, so messages lost to a pause leave no gap in the sequence.
  if (paused_) return;
  entries_.push_back(RuntimeLogEntry{nextSequence_, std::move(text)});
  ++nextSequence_;
  while (entries_.size() > kCapacity) entries_.pop_front();
}

void RuntimeLog::emit(std::string text) {
  if (text.empty()) {
    std::cout.flush();
    return;
  }
  // Outside the lock: console lines of different threads may interleave, but
  // each ring entry stays whole.
  std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
  append(std::move(text));
}

void appendRuntimeLog(std::string text) { RuntimeLog::instance().append(std::move(text)); }
std::deque<RuntimeLogEntry>& runtimeLogEntries() { return RuntimeLog::instance().entries(); }
std::mutex& runtimeLogMutex() { return RuntimeLog::instance().mutex(); }
bool& runtimeLogPaused() { return RuntimeLog::instance().paused(); }
