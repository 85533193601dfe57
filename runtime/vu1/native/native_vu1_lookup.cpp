/*
 * Selects a native program by comparing micro memory with the byte ranges of each registered table
 * entry. A run enters through vu1LookupNative, which answers from a per-thread cache or calls the
 * installed function pointer. With installedNativeLookup in place, a cache miss goes through
 * matching, counting and possibly image saving, and only a found program reaches the capture
 * wrapper. Null means that no native program is available, and it is cached like any other answer.
 */
#include "native_vu1_lookup.h"

#include <cstdio>
#include <cstring>

#include "vu1_capture.h"
#include "vu1_image_saver.h"
#include "vu1_native_switches.h"
#include "vu_unit.h"

namespace {

// An image with no more nonzero pairs than this is nearly empty and not saved.
constexpr uint32_t kSaveThresholdPairs = 64;
constexpr uint64_t kCodeChangeReportPeriod = 512;

std::atomic<NativeVu1Lookup> installedLookup{nullptr};
std::atomic<uint64_t> nativeChanges{0};
std::atomic<uint64_t> interpreterChanges{0};
// Starts at 1 while a new LookupCache holds 0, so a thread's first cached lookup cannot hit on the
// default fields.
std::atomic<uint64_t> cacheGeneration{1};

struct LookupCache {
  uint64_t generation = 0;
  const void* memory = nullptr;
  const uint8_t* microMemory = nullptr;
  uint64_t version = 0;
  NativeVu1Program result = nullptr;
};

thread_local LookupCache lookupCache;

// The expected bytes of all ranges lie back to back. With ranges 0-16 and 64-72, expected bytes
// 0-15 are compared at code offset 0 and bytes 16-23 at offset 64. An entry without ranges matches
// any code.
bool entryMatches(const NativeVu1Entry& entry, const uint8_t* code, uint32_t length) {
  const uint8_t* expected = entry.expected;
  for (uint32_t i = 0; i < entry.rangeCount; ++i) {
    const NativeVu1Range& r = entry.ranges[i];
    // Must precede the subtraction and memcmp: it keeps n from wrapping and the read inside the
    // code.
    if (r.end > length || r.start > r.end) return false;
    const uint32_t n = r.end - r.start;
    if (std::memcmp(code + r.start, expected, n) != 0) return false;
    expected += n;
  }
  return true;
}

uint32_t nonzeroPairs(const uint8_t* code, uint32_t length) {
  uint32_t count = 0;
  for (uint32_t offset = 0; offset + 8 <= length; offset += 8) {
    uint64_t pair;
    std::memcpy(&pair, code + offset, 8);
    if (pair != 0) ++count;
  }
  return count;
}

void countCodeChange(bool found) {
  // fetch_add returns the old count, hence the + 1. The total then includes this change, so 300
  // native and 212 interpreter changes reach 512 and print a report.
  const uint64_t native = found ? nativeChanges.fetch_add(1, std::memory_order_relaxed) + 1
                                : nativeChanges.load(std::memory_order_relaxed);
  const uint64_t interpreter = found ? interpreterChanges.load(std::memory_order_relaxed)
                                     : interpreterChanges.fetch_add(1, std::memory_order_relaxed) + 1;
  if (Vu1NativeSwitches::instance().printCodeChanges.load(std::memory_order_relaxed) &&
      (native + interpreter) % kCodeChangeReportPeriod == 0) {
    std::fprintf(stderr, "[vu1c] code memory changes: %llu native, %llu interpreter\n",
                 static_cast<unsigned long long>(native), static_cast<unsigned long long>(interpreter));
  }
}

}  // namespace

const NativeVu1Entry* findNativeVu1Entry(const NativeVu1Table& table, const uint8_t* code, uint32_t length) {
  if (code == nullptr) return nullptr;
  for (uint32_t i = 0; i < table.count; ++i) {
    if (entryMatches(table.entries[i], code, length)) return &table.entries[i];
  }
  return nullptr;
}

NativeVu1Program findNativeVu1Program(const uint8_t* code, uint32_t length) {
  const NativeVu1Entry* entry = findNativeVu1Entry(registeredNativeVu1Table(), code, length);
  return entry != nullptr ? entry->program : nullptr;
}

NativeVu1Program matchNativeVu1Program(const uint8_t* code, uint32_t length) {
  if (code == nullptr) return nullptr;
  const NativeVu1Program program = findNativeVu1Program(code, length);
  countCodeChange(program != nullptr);
  if (program == nullptr && nonzeroPairs(code, length) > kSaveThresholdPairs) vu1SaveNewImage(code, length);
  return program;
}

NativeVu1Program installedNativeLookup(const uint8_t* code, uint32_t length) {
  const NativeVu1Program program = matchNativeVu1Program(code, length);
  if (program == nullptr) return nullptr;
  return vu1CaptureWrap(program, code, length);
}

void setNativeLookup(NativeVu1Lookup lookup) { installedLookup.store(lookup, std::memory_order_release); }

NativeVu1Lookup nativeLookup() { return installedLookup.load(std::memory_order_acquire); }

NativeVu1Program vu1LookupNative(const uint8_t* code, uint32_t length, const VuHostLink* link) {
  const NativeVu1Lookup lookup = nativeLookup();
  if (lookup == nullptr) return nullptr;
  if (!Vu1NativeSwitches::instance().consultLookup.load(std::memory_order_relaxed)) return nullptr;
  if (link == nullptr || link->memory == nullptr || link->codeVersion == nullptr || code != link->microMemory) {
    return lookup(code, length);
  }
  // Both keys are read before the lookup. If either advances meanwhile, the answer is stored under
  // the old value and the next call looks again.
  const uint64_t version = link->codeVersion->load(std::memory_order_acquire);
  const uint64_t generation = cacheGeneration.load(std::memory_order_acquire);
  LookupCache& cache = lookupCache;
  if (cache.generation == generation && cache.memory == link->memory && cache.microMemory == code &&
      cache.version == version) {
    return cache.result;
  }
  // A null answer is kept too, so an unmatched image is not searched, counted or offered for
  // saving again while the keys stay equal.
  cache.result = lookup(code, length);
  cache.generation = generation;
  cache.memory = link->memory;
  cache.microMemory = code;
  cache.version = version;
  return cache.result;
}

// Other threads' caches cannot be reached from here; advancing the shared generation makes their
// next comparison fail instead.
void invalidateNativeLookupCache() { cacheGeneration.fetch_add(1, std::memory_order_acq_rel); }

NativeVu1CodeChanges nativeVu1CodeChanges() {
  return {nativeChanges.load(std::memory_order_relaxed), interpreterChanges.load(std::memory_order_relaxed)};
}
