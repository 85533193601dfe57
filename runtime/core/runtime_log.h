// The runtime's line log: every message goes to the standard output as
// composed and, numbered, into a ring of the newest entries that the developer
// tools show and dump.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <sstream>
#include <string>

struct RuntimeLogEntry {
  uint64_t sequence = 0;
  std::string text;
};

// The ring and its bookkeeping. The process has one default instance; tests
// make their own.
class RuntimeLog {
 public:
  static constexpr size_t kCapacity = 4096;

  static RuntimeLog& instance();

  // Stores one message; nothing for an empty text or while paused.
  void append(std::string text);

  // Writes the message to the standard output and stores it. An empty message
  // only flushes the standard output.
  void emit(std::string text);

  // Readers and the pause switch hold mutex() while they touch these.
  std::mutex& mutex() { return mutex_; }
  std::deque<RuntimeLogEntry>& entries() { return entries_; }
  bool& paused() { return paused_; }
  uint64_t& nextSequence() { return nextSequence_; }

 private:
  std::mutex mutex_;
  std::deque<RuntimeLogEntry> entries_;
  uint64_t nextSequence_ = 1;
  bool paused_ = false;
};

// The default instance's parts, for the developer tools.
void appendRuntimeLog(std::string text);
std::deque<RuntimeLogEntry>& runtimeLogEntries();
std::mutex& runtimeLogMutex();
bool& runtimeLogPaused();

// RUNTIME_LOG("Starting execution at address 0x" << std::hex << pc << '\n');
// The message carries its own line end when it ends a console line.
#define RUNTIME_LOG(message)                              \
  do {                                                    \
    std::ostringstream kilnRuntimeLogStream_;             \
    kilnRuntimeLogStream_ << message;                     \
    RuntimeLog::instance().emit(kilnRuntimeLogStream_.str()); \
  } while (0)
