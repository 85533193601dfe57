// A stand-in for the EE scheduler's charge: answers from a script instead of
// a clock, and records what it was charged. Like the real scheduler, every
// true answer sets yieldPending.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "ee_scheduler_interface.h"

class ScriptedScheduler final : public EeSchedulerInterface {
 public:
  static ScriptedScheduler alwaysFalse();
  // True on charges n, 2n, 3n, ... (counting from 1).
  static ScriptedScheduler everyNth(uint32_t n);
  // True with the given probability, from a seeded generator.
  static ScriptedScheduler seededRandom(uint32_t seed, double probability);
  // The given answers in order, false once they are used up.
  static ScriptedScheduler answers(std::vector<bool> script);

  bool chargeGuestCycles(uint32_t instructions) override;
  void requestStop() override { ++stopRequests_; }

  const std::vector<uint32_t>& charges() const { return charges_; }
  uint64_t chargedTotal() const;
  uint32_t trueAnswers() const { return trueAnswers_; }
  int stopRequests() const { return stopRequests_; }

 private:
  enum class Mode { kAlwaysFalse, kEveryNth, kRandom, kScript };
  explicit ScriptedScheduler(Mode mode) : mode_(mode) {}
  bool nextAnswer();

  Mode mode_;
  uint32_t n_ = 0;
  std::mt19937 random_;
  std::bernoulli_distribution coin_{0.0};
  std::vector<bool> script_;
  std::vector<uint32_t> charges_;
  uint32_t trueAnswers_ = 0;
  int stopRequests_ = 0;
};
