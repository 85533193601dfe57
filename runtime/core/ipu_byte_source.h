// Where the IPU's input comes from: one installed byte source, pulled by the
// MPEG decoder while it is active. The IPU_TO DMA channel installs its feed
// here and switches it on and off; the decoder pulls through ipuPull.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

// Appends at most `maxBytes` bytes to the vector; returns how many it appended.
using IpuByteSource = std::function<uint64_t(std::vector<uint8_t>& out, uint64_t maxBytes)>;

class IpuSourceSlot {
 public:
  // Replaces the installed source (the previous one is destroyed); `owner`
  // identifies who installed it, so that it can take it back.
  void setSource(IpuByteSource source, const void* owner = nullptr);
  void setActive(bool active);
  // Drops the source when `owner` installed it.
  void release(const void* owner);
  // Calls the source, outside the lock, when it is active and installed;
  // returns the bytes it appended (0 otherwise).
  uint64_t pull(std::vector<uint8_t>& buffer, uint64_t wanted);
  bool active() const;

 private:
  mutable std::mutex mutex_;
  IpuByteSource source_;
  const void* owner_ = nullptr;
  bool active_ = false;
};

// The process's IPU input.
IpuSourceSlot& ipuSourceSlot();

void ipuSetSource(IpuByteSource source);
void ipuSetSourceActive(bool active);
uint64_t ipuPull(std::vector<uint8_t>& buffer, uint64_t wanted);
