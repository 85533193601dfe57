/*
 * Holds the shared CD state and copies it out for display. registerFile fills two maps together,
 * one owning the files by key and one pointing to them by first sector, and fileContaining
 * searches the second. These two take no lock and rely on the caller's, while reset and cdSnapshot
 * lock for themselves and must not be called with the mutex held.
 */
#include "cd_state.h"

#include <algorithm>

#include "cd_loose_files.h"
#include "runtime_paths.h"

CdState& CdState::instance() {
  static CdState* state = new CdState();
  return *state;
}

void CdState::reset() {
  std::lock_guard<std::mutex> lock(mutex);
  initialized = false;
  lastError = 0;
  mode = 0;
  streamingLbn = 0;
  endLbn = kNoEndLbn;
  nextPseudoLbn = kFirstPseudoLbn;
  imageSize = -1;
  imageValid = false;
  imageSizePath.clear();
  // Emptied before registeredFiles, because its pointers lead into that map.
  filesByBaseLbn.clear();
  registeredFiles.clear();
  leafIndex.clear();
  looseIndex.clear();
  leafIndexBuilt = false;
  leafIndexRoot.clear();
  counters = CdLogCounters{};
}

const CdRegisteredFile* CdState::fileContaining(uint32_t lbn) const {
  // Ranges never overlap, so only the last range starting at or below the
  // sector can hold it.
  auto it = filesByBaseLbn.upper_bound(lbn);
  if (it == filesByBaseLbn.begin()) return nullptr;
  --it;
  // With base 0x100000 and 3 sectors, 0x100002 is inside; 0x100003 finds the same entry but gives
  // null.
  return it->second->contains(lbn) ? it->second : nullptr;
}

const CdRegisteredFile& CdState::registerFile(CdRegisteredFile file) {
  auto [it, inserted] = registeredFiles.emplace(file.key, std::move(file));
  // A duplicate key adds no sector entry, and the caller gets the file stored first, with its
  // range.
  if (inserted) filesByBaseLbn.emplace(it->second.baseLbn, &it->second);
  return it->second;
}

CdSnapshot cdSnapshot(CdState& state) {
  CdSnapshot s;
  s.resolvedRoot = cdHostRoot();
  s.imagePath = runtimePaths().cdImage;
  std::lock_guard<std::mutex> lock(state.mutex);
  s.initialized = state.initialized;
  s.lastError = state.lastError;
  s.mode = state.mode;
  s.streamingLbn = state.streamingLbn;
  s.endLbn = state.endLbn;
  s.nextPseudoLbn = state.nextPseudoLbn;
  s.imageSize = state.imageSize;
  s.imageValid = state.imageValid;
  s.imageSizePath = state.imageSizePath;
  s.leafIndexRoot = state.leafIndexRoot;
  s.leafIndexBuilt = state.leafIndexBuilt;
  s.leafIndexCount = state.leafIndex.size();
  s.looseIndexCount = state.looseIndex.size();
  s.files.reserve(state.registeredFiles.size());
  for (const auto& [key, file] : state.registeredFiles) s.files.push_back(file);
  // The hash map has no useful order, so the copies are sorted here.
  std::sort(s.files.begin(), s.files.end(),
            [](const CdRegisteredFile& a, const CdRegisteredFile& b) { return a.baseLbn < b.baseLbn; });
  return s;
}

CdSnapshot cdSnapshot() { return cdSnapshot(CdState::instance()); }
