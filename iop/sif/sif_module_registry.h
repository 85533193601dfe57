// The modules the IOP library reported as loaded for the game's load
// requests, by id and by normalised name. Feeds the debugger's module table
// and the unhandled-RPC report. Process-wide, guarded by the registry mutex,
// never cleared by an IOP reset (tests use restart()). The IOP library is
// never called with the mutex held.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ps2_stubs {

struct SifModuleRecord {
  int32_t id = 0;
  std::string path;  // as the game gave it, or the buffer key
  std::string key;   // normalised, lower case
  uint32_t refCount = 0;
  bool loaded = false;
};

// Backslashes become '/', a version suffix (the first ';' when only digits
// follow it) goes, and then every leading '/' or '\'.
std::string normalizeGuestPath(std::string_view path);

class SifModuleRegistry {
 public:
  static constexpr uint32_t kModuleLogLimit = 24;

  static SifModuleRegistry& instance();

  // Records that module `id` was loaded from `path`; the id, or -1 for an
  // empty path or key or an id below 1.
  int32_t track(std::string_view path, int32_t id);
  // "[SIF module] <tag> id=<id> ref=<count> path="<path>"" through the
  // runtime log, for the first 24 lines of the run.
  void log(std::string_view tag, int32_t id, std::string_view path, uint32_t count);

  // Keys (a record's path when its key is empty) of the loaded records in id
  // order, at most `limit`.
  std::vector<std::string> loadedNames(size_t limit) const;
  std::vector<SifModuleRecord> records() const;
  // The records with the next id and the module-log count of the same moment.
  std::vector<SifModuleRecord> records(int32_t& nextId, uint32_t& moduleLogs) const;
  int32_t nextId() const;

  // The ELF-part loader's log budgets for the run: true while the kind has
  // lines left (16 successes, 16 failures, 8 section-filter notes).
  enum class ElfPartNote { kLoaded, kFailed, kSectionFilter };
  bool takeElfPartNote(ElfPartNote kind);

  void restart();

 private:
  mutable std::mutex mutex_;
  std::map<int32_t, SifModuleRecord> records_;
  std::unordered_map<std::string, int32_t> names_;
  int32_t nextId_ = 1;
  uint32_t moduleLogs_ = 0;
  uint32_t elfPartLoaded_ = 0;
  uint32_t elfPartFailed_ = 0;
  uint32_t elfPartFilters_ = 0;
};

}  // namespace ps2_stubs
