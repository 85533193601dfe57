// EE timers for tests: a scripted next event that raises timer 0 when the
// charged cycles reach it, and a guard that stops a run that charged more
// cycles than a test can mean.
#pragma once

#include <cstdint>
#include <functional>

#include "ee_timer_port.h"

class FakeTimers final : public EeTimerPort {
 public:
  uint32_t advance(uint64_t cycles) override {
    charged_ += cycles;
    if (onAdvance) onAdvance(charged_);
    if (eventAt_ != 0 && charged_ >= eventAt_) {
      eventAt_ = 0;
      return 1u;
    }
    return 0;
  }
  uint64_t cyclesToNextEvent() override { return eventAt_ == 0 ? kNoEvent : eventAt_ - charged_; }
  void reset() override {
    charged_ = 0;
    ++resets_;
  }

  // Timer 0 falls due after `cycles` more charged cycles.
  void armIn(uint64_t cycles) { eventAt_ = charged_ + cycles; }
  uint64_t charged() const { return charged_; }
  int resets() const { return resets_; }

  std::function<void(uint64_t charged)> onAdvance;

 private:
  uint64_t charged_ = 0;
  uint64_t eventAt_ = 0;
  int resets_ = 0;
};
