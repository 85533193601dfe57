#include "gs_backend_choice.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "gs_core.h"
#include "gs_thread_backend.h"

bool softwareGsRequested(const char* bmqacGs) { return bmqacGs != nullptr && std::strcmp(bmqacGs, "cpu") == 0; }

bool installGsThreadBackend(GsCore& gs) {
  return installGsThreadBackend([&gs](std::unique_ptr<GSRasterBackend> backend) { gs.setBackend(std::move(backend)); });
}

namespace {

void speedMonitorLoop(const std::atomic<uint64_t>* frameSwaps) {
  using Clock = std::chrono::steady_clock;
  uint64_t previous = 0;
  for (;;) {
    const Clock::time_point now = Clock::now();
    const Clock::time_point deadline =
        now > Clock::time_point::max() - std::chrono::seconds(5) ? Clock::time_point::max() : now + std::chrono::seconds(5);
    for (Clock::time_point t = Clock::now(); t < deadline; t = Clock::now()) {
      // Whole milliseconds, rounded up so the loop never wakes early, at
      // most a day at a time.
      auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - t);
      if (remaining > std::chrono::hours(24)) remaining = std::chrono::hours(24);
      std::this_thread::sleep_for(remaining);
    }
    const uint64_t count = frameSwaps->load(std::memory_order_relaxed);
    std::fprintf(stderr, "[speed] %.1f game frames/s\n", double(count - previous) / 5.0);
    previous = count;
  }
}

}  // namespace

void startSpeedMonitor(const std::atomic<uint64_t>& frameSwaps) {
  if (std::getenv("BMQAC_SPEED") == nullptr) return;
  // Reads one counter and prints; nothing it does needs stopping before the
  // process ends.
  std::thread(speedMonitorLoop, &frameSwaps).detach();
}
