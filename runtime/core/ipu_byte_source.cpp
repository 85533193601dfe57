/*
 * Holds the replaceable byte source that feeds the decoder. A pull copies the source under the
 * slot's mutex, runs it unlocked, then passes the appended bytes to the optional dump under a
 * second mutex. The free functions at the end forward to one process-wide slot.
 */
#include "ipu_byte_source.h"

#include <algorithm>
#include <cstdlib>

IpuSourceSlot::IpuSourceSlot(std::string dumpPath) : dumpPath_(std::move(dumpPath)) {}

void IpuSourceSlot::setSource(IpuByteSource source, const void* owner) {
  // Declared outside the locked scope, so the old source is destroyed after the mutex is released
  // and its destructor may use the slot.
  IpuByteSource previous;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    previous.swap(source_);
    source_ = std::move(source);
    owner_ = owner;
  }
}

void IpuSourceSlot::setActive(bool active) {
  std::lock_guard<std::mutex> lock(mutex_);
  active_ = active;
}

void IpuSourceSlot::release(const void* owner) {
  IpuByteSource previous;
  // Locked after previous is declared: locals are destroyed in reverse order, so the mutex is
  // released before the old source goes.
  std::lock_guard<std::mutex> lock(mutex_);
  if (owner_ != owner) return;
  previous.swap(source_);
  owner_ = nullptr;
  active_ = false;
}

uint64_t IpuSourceSlot::pull(std::vector<uint8_t>& buffer, uint64_t wanted) {
  IpuByteSource source;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!active_ || !source_) return 0;
    // The copy keeps the callable alive if another thread replaces or releases the source during
    // the call.
    source = source_;
  }
  const size_t before = buffer.size();
  const uint64_t count = source(buffer, wanted);
  // A source that claims more than it appended dumps only what is there.
  const size_t appended = buffer.size() > before ? buffer.size() - before : 0;
  dump(buffer.data() + before, size_t(std::min<uint64_t>(count, appended)));
  return count;
}

void IpuSourceSlot::dump(const uint8_t* bytes, size_t count) {
  std::lock_guard<std::mutex> lock(dumpMutex_);
  if (!dumpTried_) {
    // Set before opening, so a failed open is not retried at each pull.
    dumpTried_ = true;
    if (!dumpPath_.empty()) dumpFile_.reset(std::fopen(dumpPath_.c_str(), "wb"));
  }
  if (!dumpFile_ || count == 0) return;
  std::fwrite(bytes, 1, count, dumpFile_.get());
  std::fflush(dumpFile_.get());
}

bool IpuSourceSlot::active() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return active_;
}

IpuSourceSlot& ipuSourceSlot() {
  static IpuSourceSlot slot(std::getenv("BMQAC_IPUDUMP") != nullptr ? "../out/ipu.m2v" : "");
  return slot;
}

void ipuSetSource(IpuByteSource source) { ipuSourceSlot().setSource(std::move(source)); }
void ipuSetSourceActive(bool active) { ipuSourceSlot().setActive(active); }
bool ipuSourceActive() { return ipuSourceSlot().active(); }
uint64_t ipuPull(std::vector<uint8_t>& buffer, uint64_t wanted) { return ipuSourceSlot().pull(buffer, wanted); }
