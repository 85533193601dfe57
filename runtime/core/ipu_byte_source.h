// Where the IPU's input comes from: one installed byte source, pulled by the
// MPEG decoder while it is active. The IPU_TO DMA channel installs its feed
// here and switches it on and off; the decoder pulls through ipuPull.
//
// Locks: the slot's mutex guards the source, its owner and the active flag;
// it is never held while the source runs (the feed itself lowers the flag).
// The MPEG handlers pull with their own lock held, so that lock always comes
// first. The dump (BMQAC_IPUDUMP) has a mutex of its own, taken after the
// source has returned.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Appends at most `maxBytes` bytes to the vector; returns how many it appended.
using IpuByteSource = std::function<uint64_t(std::vector<uint8_t>& out, uint64_t maxBytes)>;

class IpuSourceSlot {
 public:
  // The file every pulled byte is copied to, opened on the first pull;
  // empty: no dump.
  explicit IpuSourceSlot(std::string dumpPath = {});
  IpuSourceSlot(const IpuSourceSlot&) = delete;
  IpuSourceSlot& operator=(const IpuSourceSlot&) = delete;

  // Replaces the installed source (the previous one is destroyed); `owner`
  // identifies who installed it, so that it can take it back.
  void setSource(IpuByteSource source, const void* owner = nullptr);
  void setActive(bool active);
  // Drops the source when `owner` installed it.
  void release(const void* owner);
  // Calls the source, outside the lock, when it is active and installed;
  // returns the bytes it appended (0 otherwise). With a dump, exactly those
  // bytes are written to it and flushed.
  uint64_t pull(std::vector<uint8_t>& buffer, uint64_t wanted);
  bool active() const;

 private:
  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  void dump(const uint8_t* bytes, size_t count);

  mutable std::mutex mutex_;
  IpuByteSource source_;
  const void* owner_ = nullptr;
  bool active_ = false;

  std::mutex dumpMutex_;
  std::string dumpPath_;
  bool dumpTried_ = false;
  std::unique_ptr<std::FILE, FileCloser> dumpFile_;
};

// The process's IPU input; its dump is "../out/ipu.m2v" when BMQAC_IPUDUMP
// is set.
IpuSourceSlot& ipuSourceSlot();

void ipuSetSource(IpuByteSource source);
void ipuSetSourceActive(bool active);
bool ipuSourceActive();
uint64_t ipuPull(std::vector<uint8_t>& buffer, uint64_t wanted);
