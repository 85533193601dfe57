// The CD library's process-wide state: what the guest set, where the next read
// is expected, and the loose host files found so far with their pseudo sector
// numbers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// Pseudo sector numbers of loose files start at byte offset 2 GiB of a
// 2048-byte sector space, above every sector of a CD-sized image.
inline constexpr uint32_t kFirstPseudoLbn = 0x100000;
inline constexpr uint32_t kNoEndLbn = 0xFFFFFFFF;

// One loose host file that a search found. It covers the sectors baseLbn up
// to, not including, baseLbn + sectors; one free sector follows each range.
struct CdRegisteredFile {
  std::string key;  // normalised, lower-cased guest path
  std::filesystem::path hostPath;
  uint32_t bytes = 0;  // 0xFFFFFFFF for 4 GiB or more
  uint32_t baseLbn = 0;
  uint32_t sectors = 0;  // (size + 2047) / 2048, at least 1

  bool contains(uint32_t lbn) const { return lbn >= baseLbn && lbn - baseLbn < sectors; }
};

// How often each capped CD log line has been asked for.
struct CdLogCounters {
  uint32_t alternateReads = 0;
  uint32_t unresolvedReads = 0;
  uint32_t searches = 0;
  uint32_t emptyPaths = 0;
  uint32_t emptyNormalizedPaths = 0;
  std::string lastFailedPath;
  uint32_t failedRepeats = 0;
  uint32_t refusedPaths = 0;
  uint32_t hostErrors = 0;
};

struct CdState {
  // The process's CD state. Tests may build their own.
  static CdState& instance();
  // Back to the state of start-up, every member but the mutex (for tests
  // that call the handlers, which share the process's state).
  void reset();

  bool initialized = false;
  int32_t lastError = 0;
  uint32_t mode = 0;
  uint32_t streamingLbn = 0;
  uint32_t endLbn = kNoEndLbn;
  uint32_t nextPseudoLbn = kFirstPseudoLbn;
  int64_t imageSize = -1;
  bool imageValid = false;
  std::filesystem::path imageSizePath;
  // Every map keeps the first value stored under a key.
  std::unordered_map<std::string, CdRegisteredFile> registeredFiles;
  std::unordered_map<std::string, std::filesystem::path> leafIndex;
  std::unordered_map<std::string, std::filesystem::path> looseIndex;
  // Registered files by first sector; the entries point into registeredFiles,
  // whose nodes never move.
  std::map<uint32_t, const CdRegisteredFile*> filesByBaseLbn;
  bool leafIndexBuilt = false;
  std::filesystem::path leafIndexRoot;
  CdLogCounters counters;

  // Held by every CD handler for its whole call and by cdSnapshot, so the
  // debugger's copy on the main thread never sees a half-done update.
  std::mutex mutex;

  // The registered file whose range holds the sector, or null.
  const CdRegisteredFile* fileContaining(uint32_t lbn) const;
  // Stores a new file under its key (the first one stored stays).
  const CdRegisteredFile& registerFile(CdRegisteredFile file);
};

// The copy shown by the debugger.
struct CdSnapshot {
  bool initialized = false;
  int32_t lastError = 0;
  uint32_t mode = 0;
  uint32_t streamingLbn = 0;
  uint32_t endLbn = 0;
  uint32_t nextPseudoLbn = 0;
  int64_t imageSize = -1;
  bool imageValid = false;
  std::filesystem::path resolvedRoot;
  std::filesystem::path imagePath;
  std::filesystem::path imageSizePath;
  std::filesystem::path leafIndexRoot;
  // Registered files by first sector; the entries point into registeredFiles,
  // whose nodes never move.
  std::map<uint32_t, const CdRegisteredFile*> filesByBaseLbn;
  bool leafIndexBuilt = false;
  uint64_t leafIndexCount = 0;
  uint64_t looseIndexCount = 0;
  std::vector<CdRegisteredFile> files;  // by baseLbn, lowest first
};

// Copies the state under its mutex.
CdSnapshot cdSnapshot(CdState& state);
CdSnapshot cdSnapshot();
