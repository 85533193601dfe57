/*
 * Logs presents, game frames and pad changes, and measures how long a button press takes to alter
 * the picture. onPadInput notes the press time, and measureInputLatency picks it up after a
 * present, then compares thumbnails with the one from before until the change is large enough or
 * time runs out. initPerfLog has to run first, since it sets the latency switch and installs the
 * hook that feeds onPadInput.
 */
#include "perf_log.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "ee_kernel.h"
#include "frame_log.h"
#include "pad_sampler.h"
#include "port_settings.h"
#include "post_chain.h"

namespace {

// Used when no frame counter is linked, so measureInputLatency can load through the pointer
// without a null test.
std::atomic<uint64_t> noFrames{0};

void padInputToProcessLog(uint16_t buttons) { PerfLog::processDefault().onPadInput(buttons); }

}  // namespace

PerfLog& PerfLog::processDefault() {
  static PerfLog log([] {
    PerfLogLinks links;
    links.log = &FrameLog::instance();
    links.postChain = &postChain();
    links.gameFrames = &guestFrameSwapCount();
    links.nowMs = [] { return perfElapsedMs(); };
    links.environment = PortSettingsStore::processEnvironment;
    links.installPadHook = [] { padInputHook.store(&padInputToProcessLog); };
    return links;
  }());
  return log;
}

PerfLog::PerfLog(PerfLogLinks links) : links_(std::move(links)) {
  if (links_.gameFrames == nullptr) links_.gameFrames = &noFrames;
}

void PerfLog::initPerfLog() {
  const auto env = [this](const char* name) {
    return links_.environment ? links_.environment(name) : std::nullopt;
  };
  const std::optional<std::string> path = env("BMQAC_FRAMELOG");
  const std::optional<std::string> latency = env("BMQAC_LATENCY");
  latency_ = latency && !latency->empty() && latency->front() == '1';
  const bool logPath = path && !path->empty();
  if (logPath && links_.log) links_.log->open(*path);
  if (!logPath && !latency_) return;
  // Installed only after latency_ is set, because the hook may call onPadInput on the game thread,
  // which reads that plain bool.
  if (links_.installPadHook) links_.installPadHook();
  if (latency_) std::fputs("[perf] input latency measurement on\n", stderr);
}

void PerfLog::onPadInput(uint16_t buttons) {
  const uint16_t word = buttons;
  const uint16_t previous = lastButtons_.exchange(word);
  if (word == previous) return;
  if (links_.log) links_.log->event("input", word, previous, 0.0);
  // Active low: a bit going from 1 to 0 is a button going down.
  if (latency_ && (previous & ~word) != 0) {
    // The buttons are stored before the time, and the reader loads the time first. A reader that
    // sees the new time therefore also sees its buttons.
    pressButtons_.store(word);
    pressMs_.store(links_.nowMs ? links_.nowMs() : 0.0);
  }
}

// Mean absolute difference per colour channel, from 0 to 255, with alpha skipped. If a quarter of
// the pixels change by 12 in all three channels, the result is 3.0, which is above the threshold
// of 2.0.
double PerfLog::pictureChange(const Thumbnail& a, const Thumbnail& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); i += 4) {
    sum += std::abs(int(a[i]) - int(b[i])) + std::abs(int(a[i + 1]) - int(b[i + 1])) +
           std::abs(int(a[i + 2]) - int(b[i + 2]));
  }
  return sum / double(kThumbWidth * kThumbHeight * 3);
}

void PerfLog::measureInputLatency(uint32_t texture, int32_t width, int32_t height) {
  const double t = links_.nowMs ? links_.nowMs() : 0.0;
  const uint64_t frame = links_.gameFrames->load(std::memory_order_relaxed);
  const bool newFrame = frame != previousFrame_;
  if (links_.log && links_.log->enabled()) {
    // The same game frame may be presented repeatedly, so each present is logged, but a "frame"
    // event only when the counter has moved.
    links_.log->event("present", uint32_t(frame), newFrame ? 1 : 0,
                      previousPresentMs_ < 0 ? 0.0 : t - previousPresentMs_);
    if (newFrame) links_.log->event("frame", uint32_t(frame), 0, lastNewFrameMs_ < 0 ? 0.0 : t - lastNewFrameMs_);
  }
  previousPresentMs_ = t;
  if (links_.log) links_.log->flushIfDue(t);
  if (newFrame) {
    lastNewFrameMs_ = t;
    previousFrame_ = frame;
  }
  if (!latency_ || texture == 0) return;

  const double q = previousMeasureMs_;
  previousMeasureMs_ = t;
  // The thumbnail read now is of the picture presented at q.
  if (!links_.postChain ||
      !links_.postChain->readbackTexture(texture, width, height, read_.data(), kThumbWidth, kThumbHeight) || q < 0) {
    return;
  }
  const double press = pressMs_.load();
  if (press >= 0 && q >= press) {
    pressMs_.store(-1.0);
    // The thumbnail before this one becomes the reference. Without one there is nothing to compare
    // with, so the press is dropped.
    measuring_ = haveLast_;
    if (haveLast_) {
      reference_ = last_;
      measureStartMs_ = press;
    }
    measureButtons_ = pressButtons_.load();
  }
  if (measuring_ && q > measureStartMs_) {
    const double change = pictureChange(read_, reference_);
    // Counted to the present that showed the picture, not to now: a press at 1000 ms and a picture
    // presented at 1050 but read at 1066 give 50 ms.
    const double elapsed = q - measureStartMs_;
    if (change > kChangeThreshold) {
      if (links_.log) links_.log->event("latency", measureButtons_, 1, elapsed);
      std::fprintf(stderr, "[perf] input latency %.1f ms (picture change %.1f)\n", elapsed, change);
      measuring_ = false;
    } else if (elapsed > kGiveUpMs) {
      if (links_.log) links_.log->event("latency", measureButtons_, 0, elapsed);
      measuring_ = false;
    }
  }
  last_ = read_;
  haveLast_ = true;
}
