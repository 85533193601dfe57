/*
 * Each charge gets its answer from the mode first and is recorded afterwards; a true answer is
 * also counted and raises yieldPending. Each factory fills in only the state its mode reads.
 */
#include "scripted_scheduler.h"

#include <numeric>
#include <utility>

#include "dispatch_signals.h"

ScriptedScheduler ScriptedScheduler::alwaysFalse() { return ScriptedScheduler(Mode::kAlwaysFalse); }

ScriptedScheduler ScriptedScheduler::everyNth(uint32_t n) {
  ScriptedScheduler s(Mode::kEveryNth);
  s.n_ = n;
  return s;
}

ScriptedScheduler ScriptedScheduler::seededRandom(uint32_t seed, double probability) {
  ScriptedScheduler s(Mode::kRandom);
  s.random_.seed(seed);
  s.coin_ = std::bernoulli_distribution(probability);
  return s;
}

ScriptedScheduler ScriptedScheduler::answers(std::vector<bool> script) {
  ScriptedScheduler s(Mode::kScript);
  s.script_ = std::move(script);
  return s;
}

// Has to run before the charge is recorded, because the number of earlier charges is the index.
// With n = 3, index 2 gives 3 % 3 == 0, so the third charge answers true; n = 0 answers false
// instead of dividing by zero.
bool ScriptedScheduler::nextAnswer() {
  const size_t index = charges_.size();  // this charge's number minus one
  switch (mode_) {
    case Mode::kAlwaysFalse: return false;
    case Mode::kEveryNth: return n_ != 0 && (index + 1) % n_ == 0;
    case Mode::kRandom: return coin_(random_);
    case Mode::kScript: return index < script_.size() && script_[index];
  }
  return false;
}

bool ScriptedScheduler::chargeGuestCycles(uint32_t instructions) {
  const bool answer = nextAnswer();
  charges_.push_back(instructions);
  if (answer) {
    ++trueAnswers_;
    setYieldPending();
  }
  return answer;
}

// The uint64_t start value keeps the sum from wrapping at 32 bits.
uint64_t ScriptedScheduler::chargedTotal() const {
  return std::accumulate(charges_.begin(), charges_.end(), uint64_t{0});
}
