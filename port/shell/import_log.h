// The importer's log, "import.log" beside the program: opened fresh for each
// import, one line per message, flushed at once so that a crash mid-import
// still leaves the reason. Messages are dropped while no log is open.
#pragma once

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string_view>

inline constexpr const char* kImportLogName = "import.log";

class ImportLog {
 public:
  // The process's log.
  static ImportLog& instance();

  ImportLog() = default;
  ~ImportLog();
  ImportLog(const ImportLog&) = delete;
  ImportLog& operator=(const ImportLog&) = delete;

  // Replaces any earlier log at the path; false when it cannot be created.
  bool open(const std::filesystem::path& path);
  void close();
  bool isOpen() const;
  void line(std::string_view text);

 private:
  mutable std::mutex mutex_;
  std::FILE* file_ = nullptr;
};

// One message of the process's log.
void importLogLine(std::string_view text);

// Text from the disc (file names) as it may go into a log line: bytes outside
// printable ASCII become \xNN, so a name cannot forge or break lines.
std::string printableName(std::string_view name);

// Opens the process's log for the duration of a scope.
class ScopedImportLog {
 public:
  explicit ScopedImportLog(const std::filesystem::path& path) { ImportLog::instance().open(path); }
  ~ScopedImportLog() { ImportLog::instance().close(); }
  ScopedImportLog(const ScopedImportLog&) = delete;
  ScopedImportLog& operator=(const ScopedImportLog&) = delete;
};
