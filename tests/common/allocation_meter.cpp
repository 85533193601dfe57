/*
 * Replaces the program's plain and nothrow operator new and delete with versions over malloc and
 * free, which count requests while a meter is armed. The counters are shared by the whole program,
 * so requests from every thread are included.
 */
#include "allocation_meter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> armed{false};
std::atomic<uint64_t> largestRequest{0};
std::atomic<uint64_t> totalRequested{0};

void count(std::size_t size) {
  if (!armed.load(std::memory_order_relaxed)) return;
  totalRequested.fetch_add(size, std::memory_order_relaxed);
  uint64_t seen = largestRequest.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop ends once this size is stored or a value at least
  // as large is already there.
  while (size > seen && !largestRequest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
}

void* allocate(std::size_t size) {
  count(size);
  // malloc may return null for zero bytes, which callers would take for a failed allocation.
  return std::malloc(size == 0 ? 1 : size);
}

void* allocateOrThrow(std::size_t size) {
  if (void* p = allocate(size)) return p;
  throw std::bad_alloc();
}

}  // namespace

namespace kiln_test {

AllocationMeter::AllocationMeter() {
  // The counts are cleared before arming, so nothing counted by this meter is wiped.
  largestRequest = 0;
  totalRequested = 0;
  armed = true;
}

AllocationMeter::~AllocationMeter() { armed = false; }

uint64_t AllocationMeter::largest() const { return largestRequest.load(); }
uint64_t AllocationMeter::total() const { return totalRequested.load(); }

}  // namespace kiln_test

void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
