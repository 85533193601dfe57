#include "ipu_byte_source.h"

void IpuSourceSlot::setSource(IpuByteSource source, const void* owner) {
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
    source = source_;
  }
  return source(buffer, wanted);
}

bool IpuSourceSlot::active() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return active_;
}

IpuSourceSlot& ipuSourceSlot() {
  static IpuSourceSlot slot;
  return slot;
}

void ipuSetSource(IpuByteSource source) { ipuSourceSlot().setSource(std::move(source)); }
void ipuSetSourceActive(bool active) { ipuSourceSlot().setActive(active); }
uint64_t ipuPull(std::vector<uint8_t>& buffer, uint64_t wanted) { return ipuSourceSlot().pull(buffer, wanted); }
