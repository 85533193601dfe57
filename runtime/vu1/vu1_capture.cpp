/*
 * Records native VU1 runs to a file by standing between the caller and the matched program.
 * Start-up opens the file, the lookup passes each match through vu1CaptureWrap, and the returned
 * vu1CaptureRun calls back into the one Vu1Capture. That object snapshots the inputs, runs the
 * remembered program behind a recording sink and writes both sides of the run. When the file is
 * closed, wrapping changes nothing and a run just forwards.
 */
#include "vu1_capture.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "native_vu1_lookup.h"
#include "vu1_native_switches.h"

namespace {

const auto processStartTime = std::chrono::steady_clock::now();

// Writes the low byte first whatever the host's byte order: 664 (0x298) becomes 98 02 00 00.
void put32(FILE* f, uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  std::fwrite(bytes, 1, 4, f);
}

std::once_flag initOnce;
std::atomic<bool> initDone{false};

}  // namespace

// "a.bin,30,5" gives path "a.bin", 30 seconds and count 5. Missing fields keep their defaults, and
// a path cannot contain a comma. A count that is not a number becomes 0, which leaves a file with
// a header and no records.
Vu1CaptureRequest parseVu1CaptureRequest(const std::string& text) {
  Vu1CaptureRequest request;
  const size_t comma = text.find(',');
  request.path = text.substr(0, comma);
  if (comma == std::string::npos) return request;
  const std::string rest = text.substr(comma + 1);
  request.startSeconds = std::atof(rest.c_str());
  const size_t second = rest.find(',');
  if (second != std::string::npos) request.count = std::atoi(rest.c_str() + second + 1);
  return request;
}

Vu1Capture& Vu1Capture::instance() {
  static Vu1Capture capture;
  return capture;
}

Vu1Capture::~Vu1Capture() { close(); }

bool Vu1Capture::open(const Vu1CaptureRequest& request, std::chrono::steady_clock::time_point startTime) {
  close();
  if (request.path.empty()) return false;
  file_ = std::fopen(request.path.c_str(), "wb");
  if (file_ == nullptr) return false;
  std::fwrite("BVU1", 1, 4, file_);
  put32(file_, kVu1CaptureVersion);
  put32(file_, sizeof(Vu1State));
  std::fflush(file_);
  remaining_ = request.count;
  startSeconds_ = request.startSeconds;
  startTime_ = startTime;
  std::fprintf(stderr, "[vu1c] capturing %d native VU1 runs from %.0f s to %s\n", request.count, request.startSeconds,
               request.path.c_str());
  return true;
}

void Vu1Capture::close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

// One program is remembered, so each wrap replaces the last and must be followed by its own run.
// The code pointer is kept, not copied, and has to stay valid until then.
NativeVu1Program Vu1Capture::wrap(NativeVu1Program program, const uint8_t* code, uint32_t length) {
  if (file_ == nullptr) return program;
  program_ = program;
  code_ = code;
  codeLength_ = length;
  return &vu1CaptureRun;
}

uint32_t KickRecorder::kick(void* context, uint32_t qwordAddress) {
  auto* recorder = static_cast<KickRecorder*>(context);
  const uint32_t n = recorder->inner_.kick(recorder->inner_.context, qwordAddress);
  Kick k{qwordAddress, n, std::vector<uint8_t>(size_t{n} * 16)};
  // Copied at kick time because the program may overwrite the packet later in the run. Addresses
  // wrap at 1024 quadwords: address 1022 with n = 4 reads 1022, 1023, 0 and 1.
  for (uint32_t i = 0; i < n; ++i) {
    std::memcpy(&k.bytes[size_t{i} * 16], recorder->data_ + ((qwordAddress + i) % 1024) * 16, 16);
  }
  recorder->kicks_.push_back(std::move(k));
  return n;
}

int32_t Vu1Capture::run(Vu1State* state, uint8_t* data, uint32_t startPc, const KickSink* sink) {
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime_).count();
  // Still forwards after the file has closed, since a caller may hold vu1CaptureRun from an
  // earlier wrap.
  if (file_ == nullptr || remaining_ <= 0 || elapsed < startSeconds_) return program_(state, data, startPc, sink);

  // The program changes registers and data memory in place, so both are copied before it is
  // called.
  const Vu1State before = *state;
  const std::vector<uint8_t> dataBefore(data, data + kVu1CaptureMemoryBytes);
  std::vector<uint8_t> code(kVu1CaptureMemoryBytes, 0);
  if (code_ != nullptr) std::memcpy(code.data(), code_, codeLength_ < code.size() ? codeLength_ : code.size());
  KickRecorder recorder(*sink, data);
  const KickSink recording = recorder.sink();
  const int32_t result = program_(state, data, startPc, &recording);
  // A run without an entry is not written and does not use up the count.
  if (result == kNativeVu1NoEntry) return result;

  writeRecord(startPc, result, before, code, dataBefore, *state, data, recorder.kicks());
  if (--remaining_ == 0) {
    close();
    std::fprintf(stderr, "[vu1c] capture complete\n");
  }
  return result;
}

// Before the kicks a record takes 16 + 2 x 664 + 3 x 16384 = 50496 bytes; each kick adds 8 + 16n.
// The register files are written as raw structs, so a change to the layout of Vu1State changes the
// format.
void Vu1Capture::writeRecord(uint32_t startPc, int32_t result, const Vu1State& before, const std::vector<uint8_t>& code,
                             const std::vector<uint8_t>& dataBefore, const Vu1State& after, const uint8_t* dataAfter,
                             const std::vector<KickRecorder::Kick>& kicks) {
  std::fwrite("RUN1", 1, 4, file_);
  put32(file_, startPc);
  put32(file_, static_cast<uint32_t>(result));
  put32(file_, static_cast<uint32_t>(kicks.size()));
  std::fwrite(&before, 1, sizeof before, file_);
  std::fwrite(code.data(), 1, code.size(), file_);
  std::fwrite(dataBefore.data(), 1, dataBefore.size(), file_);
  std::fwrite(&after, 1, sizeof after, file_);
  std::fwrite(dataAfter, 1, kVu1CaptureMemoryBytes, file_);
  for (const KickRecorder::Kick& k : kicks) {
    put32(file_, k.qwordAddress);
    put32(file_, k.qwords);
    std::fwrite(k.bytes.data(), 1, k.bytes.size(), file_);
  }
  std::fflush(file_);
}

int32_t vu1CaptureRun(Vu1State* state, uint8_t* data, uint32_t startPc, const KickSink* sink) {
  return Vu1Capture::instance().run(state, data, startPc, sink);
}

NativeVu1Program vu1CaptureWrap(NativeVu1Program program, const uint8_t* code, uint32_t length) {
  return Vu1Capture::instance().wrap(program, code, length);
}

void vu1CaptureInit(std::chrono::steady_clock::time_point startTime) {
  if (initDone.load(std::memory_order_acquire)) return;
  std::call_once(initOnce, [startTime] {
    const Vu1NativeSwitches& switches = Vu1NativeSwitches::instance();
    if (switches.installLookup.load(std::memory_order_relaxed)) setNativeLookup(&installedNativeLookup);
    if (!switches.captureRequest.empty()) Vu1Capture::instance().open(parseVu1CaptureRequest(switches.captureRequest), startTime);
    // Stored last with release order, so a caller that takes the early return sees the lookup and
    // capture fully set up.
    initDone.store(true, std::memory_order_release);
  });
}

void vu1CaptureInitOnce() { vu1CaptureInit(processStartTime); }
