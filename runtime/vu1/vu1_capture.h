#pragma once
// The VU1 capture file (BMQAC_VU1CAPTURE = path[,start seconds[,count]]):
// native runs recorded for the replay check of the developer tools. The file
// is "BVU1", version 1, the register-file size 664, then one record per
// native run that did not return 0 (count runs, 300 by default, from start
// seconds after start-up on):
//   "RUN1", start pc, result, kick count K,
//   Vu1State before, micro memory (16384, zero-filled), data memory before,
//   Vu1State after the program returned, data memory after,
//   K kicks: quadword address, quadword count n, n x 16 bytes.
// All integers are 32-bit little-endian. Each record is flushed when it is
// written, so a process that ends without destructors loses none; after
// the last one the file is closed and "[vu1c] capture complete" printed.
//
// While the file is open the installed lookup hands out vu1CaptureRun in
// place of the matched program, which it remembers. Everything runs on the
// thread that runs VU1.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "native_vu1_program.h"

inline constexpr uint32_t kVu1CaptureVersion = 1;
inline constexpr uint32_t kVu1CaptureRecordHead = 16;
inline constexpr uint32_t kVu1CaptureMemoryBytes = 16384;

// Where a capture goes, parsed from BMQAC_VU1CAPTURE.
struct Vu1CaptureRequest {
  std::string path;
  double startSeconds = 0;
  int count = 300;
};
Vu1CaptureRequest parseVu1CaptureRequest(const std::string& text);

// The inner sink of a captured run, itself a KickSink context: every kick is
// passed on and what it sent is kept.
class KickRecorder {
 public:
  KickRecorder(const KickSink& inner, const uint8_t* data) : inner_(inner), data_(data) {}
  static uint32_t kick(void* recorder, uint32_t qwordAddress);
  KickSink sink() { return KickSink{this, &KickRecorder::kick}; }

  struct Kick {
    uint32_t qwordAddress;
    uint32_t qwords;
    std::vector<uint8_t> bytes;
  };
  const std::vector<Kick>& kicks() const { return kicks_; }

 private:
  KickSink inner_;
  const uint8_t* data_;
  std::vector<Kick> kicks_;
};

class Vu1Capture {
 public:
  static Vu1Capture& instance();
  ~Vu1Capture();

  // Creates or truncates the file and writes the header; false (and no
  // capture) when it cannot be opened.
  bool open(const Vu1CaptureRequest& request, std::chrono::steady_clock::time_point startTime);
  void close();
  bool isOpen() const { return file_ != nullptr; }

  // The program a run gets: vu1CaptureRun while the file is open.
  NativeVu1Program wrap(NativeVu1Program program, const uint8_t* code, uint32_t length);
  int32_t run(Vu1State* state, uint8_t* data, uint32_t startPc, const KickSink* sink);

 private:
  void writeRecord(uint32_t startPc, int32_t result, const Vu1State& before, const std::vector<uint8_t>& code,
                   const std::vector<uint8_t>& dataBefore, const Vu1State& after, const uint8_t* dataAfter,
                   const std::vector<KickRecorder::Kick>& kicks);

  FILE* file_ = nullptr;
  int remaining_ = 0;
  double startSeconds_ = 0;
  std::chrono::steady_clock::time_point startTime_{};
  NativeVu1Program program_ = nullptr;
  const uint8_t* code_ = nullptr;
  uint32_t codeLength_ = 0;
};

// A native program's signature: the capture of the remembered program.
int32_t vu1CaptureRun(Vu1State* state, uint8_t* data, uint32_t startPc, const KickSink* sink);

// What installedNativeLookup returns for a matched program.
NativeVu1Program vu1CaptureWrap(NativeVu1Program program, const uint8_t* code, uint32_t length);

// The start-up of native VU1 programs: installs the lookup unless
// VU1C_NATIVE begins with "0", and opens the capture BMQAC_VU1CAPTURE asks
// for. Runs once; later calls do nothing.
void vu1CaptureInit(std::chrono::steady_clock::time_point startTime);
// vu1CaptureInit with the process's own start time, for a run that comes
// before (or without) the program's start-up.
void vu1CaptureInitOnce();
