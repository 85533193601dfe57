/*
 * Keeps two maps in step under one mutex: records by id, and names that lead from a normalised key
 * to the id holding it now. track fills both and restart empties them, while the readers hand out
 * copies, so no caller keeps a reference into the maps. A module whose name passes to another id
 * stays in the records as unloaded.
 */
#include "sif_module_registry.h"

#include <cctype>

#include "runtime_log.h"

namespace ps2_stubs {

std::string normalizeGuestPath(std::string_view path) {
  std::string text(path);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  // For example, "\DATA\A.IRX;1" becomes "/DATA/A.IRX;1", then "/DATA/A.IRX", and at last
  // "DATA/A.IRX". "A;1;2" and "A;" keep their endings.
  const size_t semicolon = text.find(';');
  if (semicolon != std::string::npos && semicolon + 1 < text.size()) {
    bool digits = true;
    for (size_t i = semicolon + 1; i < text.size() && digits; ++i) digits = text[i] >= '0' && text[i] <= '9';
    if (digits) text.resize(semicolon);
  }
  const size_t first = text.find_first_not_of("/\\");
  return first == std::string::npos ? std::string() : text.substr(first);
}

SifModuleRegistry& SifModuleRegistry::instance() {
  static SifModuleRegistry registry;
  return registry;
}

int32_t SifModuleRegistry::track(std::string_view path, int32_t id) {
  if (path.empty() || id <= 0) return -1;
  std::string key = normalizeGuestPath(path);
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (key.empty()) return -1;

  std::lock_guard<std::mutex> lock(mutex_);
  if (auto it = records_.find(id); it != records_.end()) {
    // The same module under the same id only gains a reference; the path text of the first load is
    // kept.
    if (it->second.key == key) {
      it->second.loaded = true;
      ++it->second.refCount;
      return id;
    }
    // The id now stands for another module. Its old name goes only while it still points here,
    // since another id may have taken that name over.
    if (auto old = names_.find(it->second.key); old != names_.end() && old->second == id) names_.erase(old);
  }
  if (auto other = names_.find(key); other != names_.end() && other->second != id) {
    // If id 3 held this key and id 5 now loads it, record 3 stays with no references and the name
    // leads to 5.
    SifModuleRecord& displaced = records_[other->second];
    displaced.id = other->second;
    displaced.loaded = false;
    displaced.refCount = 0;
  }
  records_[id] = SifModuleRecord{id, std::string(path), key, 1, true};
  names_[key] = id;
  if (nextId_ < id + 1) nextId_ = id + 1;
  return id;
}

void SifModuleRegistry::log(std::string_view tag, int32_t id, std::string_view path, uint32_t count) {
  {
    // The lock covers only the budget, so the line is written without the registry mutex held.
    std::lock_guard<std::mutex> lock(mutex_);
    if (moduleLogs_ >= kModuleLogLimit) return;
    ++moduleLogs_;
  }
  RUNTIME_LOG("[SIF module] " << tag << " id=" << id << " ref=" << count << " path=\"" << path << "\"\n");
}

std::vector<std::string> SifModuleRegistry::loadedNames(size_t limit) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> names;
  for (const auto& [id, record] : records_) {
    if (names.size() >= limit) break;
    if (record.loaded) names.push_back(record.key.empty() ? record.path : record.key);
  }
  return names;
}

std::vector<SifModuleRecord> SifModuleRegistry::records() const {
  int32_t nextId = 0;
  uint32_t moduleLogs = 0;
  return records(nextId, moduleLogs);
}

std::vector<SifModuleRecord> SifModuleRegistry::records(int32_t& nextId, uint32_t& moduleLogs) const {
  std::lock_guard<std::mutex> lock(mutex_);
  nextId = nextId_;
  moduleLogs = moduleLogs_;
  std::vector<SifModuleRecord> out;
  for (const auto& [id, record] : records_) out.push_back(record);
  return out;
}

int32_t SifModuleRegistry::nextId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return nextId_;
}

bool SifModuleRegistry::takeElfPartNote(ElfPartNote kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t* count = kind == ElfPartNote::kLoaded   ? &elfPartLoaded_
                    : kind == ElfPartNote::kFailed ? &elfPartFailed_
                                                   : &elfPartFilters_;
  const uint32_t limit = kind == ElfPartNote::kSectionFilter ? 8 : 16;
  // A spent budget is not counted further, so the counter stops at its limit and cannot wrap.
  if (*count >= limit) return false;
  ++*count;
  return true;
}

void SifModuleRegistry::restart() {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.clear();
  names_.clear();
  nextId_ = 1;
  moduleLogs_ = 0;
  elfPartLoaded_ = 0;
  elfPartFailed_ = 0;
  elfPartFilters_ = 0;
}

}  // namespace ps2_stubs
