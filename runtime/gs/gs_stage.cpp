#include "gs_stage.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "gs_core.h"
#include "gs_float_control.h"

GsStageSettings GsStageSettings::fromLookup(const std::function<const char*(const char*)>& lookup) {
  GsStageSettings s;
  const char* value = lookup("BMQAC_GS_STAGE");
  s.enabled = !(value != nullptr && value[0] == '0');
  return s;
}

const GsStageSettings& GsStageSettings::process() {
  static const GsStageSettings settings =
      fromLookup([](const char* name) -> const char* { return std::getenv(name); });
  return settings;
}

GsStage::GsStage(const GsStageSettings& settings) : settings_(settings) {}

GsStage::~GsStage() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  workReady_.notify_all();
  spaceFreed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool GsStage::onStageThread() const {
  return started() && threadId_.load(std::memory_order_acquire) == std::this_thread::get_id();
}

void GsStage::startLocked() {
  thread_ = std::thread([this] { loop(); });
  threadId_.store(thread_.get_id(), std::memory_order_release);
  started_.store(true, std::memory_order_release);
  std::fputs("[gs-stage] GS stage thread started\n", stderr);
}

void GsStage::submit(GsCore& gs, const uint8_t* data, uint32_t length) {
  if (!settings_.enabled || onStageThread()) {
    gs.processGifPacket(data, length);
    return;
  }
  if (data == nullptr || length < 16) return;  // the parser would ignore it
  gs.stage_.store(this, std::memory_order_release);
  std::unique_lock<std::mutex> lock(mutex_);
  if (!started()) startLocked();
  // A packet that arrives below the bound is taken whole, even when it
  // carries the buffer past it.
  spaceFreed_.wait(lock, [&] { return pendingBytes_.size() <= kBackPressureBytes || stopping_; });
  pendingBytes_.insert(pendingBytes_.end(), data, data + length);
  pending_.push_back({&gs, length});
  ++packetsHeld_[&gs];
  lock.unlock();
  workReady_.notify_one();
}

void GsStage::loop() {
  // A thread inherits the floating-point modes of the one that created it:
  // here whichever producer submitted first, the game thread rounding toward
  // zero for guest code among them. The rasterizer computes under the modes
  // of the thread that draws, so the stage draws under fixed ones, those the
  // main thread presents under: round to nearest, every exception masked.
  loadFloatControl(kGsStageFloatControl);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    workReady_.wait(lock, [&] { return !pending_.empty() || stopping_; });
    if (pending_.empty()) return;  // stopping, and everything parsed
    pendingBytes_.swap(inFlightBytes_);
    pending_.swap(inFlight_);
    busy_ = true;
    lock.unlock();
    spaceFreed_.notify_all();

    size_t offset = 0;
    for (const Packet& p : inFlight_) {
      p.gs->processGifPacket(inFlightBytes_.data() + offset, p.length);
      offset += p.length;
    }

    lock.lock();
    for (const Packet& p : inFlight_) {
      auto held = packetsHeld_.find(p.gs);
      if (held != packetsHeld_.end() && --held->second == 0) packetsHeld_.erase(held);
    }
    inFlight_.clear();  // the buffers keep their capacity
    inFlightBytes_.clear();
    busy_ = false;
    idle_.notify_all();
  }
}

void GsStage::waitIdle() {
  if (!started() || onStageThread()) return;
  const auto start = std::chrono::steady_clock::now();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [&] { return pending_.empty() && !busy_; });
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  waitNanoseconds_.fetch_add(uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(waited).count()),
                             std::memory_order_relaxed);
}

size_t GsStage::pendingBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pendingBytes_.size();
}

void GsStage::waitForCore(const GsCore& gs) {
  if (!started() || onStageThread()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [&] { return packetsHeld_.find(&gs) == packetsHeld_.end(); });
}

GsStage& gsStage() {
  static GsStage stage;
  return stage;
}

void submitToGsStage(GsCore& gs, const uint8_t* data, uint32_t length) { gsStage().submit(gs, data, length); }
void waitGsStageIdle() { gsStage().waitIdle(); }
bool onGsStageThread() { return gsStage().onStageThread(); }
uint64_t gsStageWaitNanoseconds() { return gsStage().waitNanoseconds(); }
