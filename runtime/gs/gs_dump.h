#pragma once
// The GS dump: what the GS received over a stretch of frames, in one file for
// offline study. BMQAC_GSDUMP="delay[,vsyncs]" starts the recording with the
// first packet submitted at least delay seconds after the first packet seen,
// and closes the file after vsyncs vertical-blank records (default 120). One
// recording per run; without BMQAC_GSDUMP nothing is recorded.
//
// File "../out/port.gs", little-endian: a 20-byte header (0xFFFFFFFF and four
// zero words), an 8192-byte block of the privileged registers at their
// offsets, then records, each opened by a byte:
//   0x00 GIF transfer: path index (PATH1 3, PATH2 1, PATH3 2), u32 length,
//        the packet bytes. The first one re-creates all of local memory.
//   0x01 vertical blank: the count's lowest bit.
//   0x03 register block: 8192 bytes, written when the registers changed.
//
// Transfers come from the threads that submit GIF packets (the GIF queue's
// dump hook), vertical blanks from the game thread (the kernel's vertical-
// blank hook); the dump mutex keeps records whole and in one order. The
// privileged block and local memory are those of the process's current
// GsCore attachment; the first local-memory record is taken from that core
// with every packet submitted before it parsed and drawn.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct GsPrivilegedRegisters;

constexpr uint32_t kGsDumpRegisterBlockBytes = 8192;
constexpr uint32_t kGsDumpLocalMemoryRecordBytes = 4194640;

enum GsDumpRecordKind : uint8_t {
  kGsDumpTransfer = 0x00,
  kGsDumpVsync = 0x01,
  kGsDumpRegisters = 0x03,
};

struct GsDumpSettings {
  bool enabled = false;
  double delaySeconds = 0;
  uint32_t vsyncs = 120;
  std::string path = "../out/port.gs";

  // From BMQAC_GSDUMP's value; null: off.
  static GsDumpSettings fromValue(const char* value);
  // Read from the environment once per process.
  static const GsDumpSettings& process();
};

class GsDump {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // clock: the time source of the delay (the steady clock when empty).
  explicit GsDump(const GsDumpSettings& settings = GsDumpSettings::process(), Clock clock = {});
  ~GsDump();
  GsDump(const GsDump&) = delete;
  GsDump& operator=(const GsDump&) = delete;

  // One GIF packet as the GIF queue submits it, on the submitting thread.
  void transfer(int path, const uint8_t* data, uint32_t length);
  // Right after the kernel advanced the vertical-blank count.
  void vsync(uint64_t count);

  bool recording() const;
  bool finished() const;

 private:
  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };

  bool openLocked();
  void writeLocalMemoryRecordLocked();
  void write(const void* bytes, size_t count);

  const GsDumpSettings settings_;
  const Clock clock_;
  mutable std::mutex mutex_;
  std::unique_ptr<std::FILE, FileCloser> file_;
  bool done_ = false;
  bool startTaken_ = false;
  std::chrono::steady_clock::time_point start_;
  uint32_t vsyncsLeft_ = 0;
  std::vector<uint8_t> lastRegisters_;
};

// The process's dump (BMQAC_GSDUMP) and its entries.
GsDump& gsDump();
void gsDumpTransfer(int path, const uint8_t* data, uint32_t length);
void gsDumpVsync(uint64_t count);
// Fills a register block from the current privileged block (all zeros
// without one).
void gsDumpRegisters(uint8_t* block);
// How many bytes of a packet a transfer record keeps: a trailing tag with
// data but none in the packet is cut off; see the tag walk in gs_dump.cpp.
uint32_t gsDumpRecordedLength(const uint8_t* data, uint32_t length);
// The record's path index for a GIF path.
uint8_t gsDumpPathIndex(int path);
