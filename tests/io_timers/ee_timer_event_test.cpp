// The lazy timers against a plain model that steps one EE cycle at a time
// and one tick at a time, over random timer set-ups and random charges: the
// interrupts each charge reports, the counts read back in between, and the
// next-event distance before every charge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "ps2_memory.h"

namespace {

constexpr uint32_t kZret = 1u << 6, kCue = 1u << 7, kCmpe = 1u << 8, kOvfe = 1u << 9;
constexpr uint32_t kEquf = 1u << 10, kOvff = 1u << 11;
constexpr uint64_t kEeHz = 294912000;
constexpr uint64_t kClockHz[4] = {147456000, 9216000, 576000, 15734};
constexpr uint64_t kNone = ~uint64_t(0);

uint32_t timerAddress(int n, uint32_t reg) { return 0x10000000u + 0x800u * uint32_t(n) + reg; }

// One timer as the hardware counts it: a phase that gains the timer clock
// every EE cycle and ticks each time it passes the EE clock; each tick moves
// the count by one and looks at COMP and the wrap.
struct ModelTimer {
  uint32_t count = 0, comp = 0, mode = 0;
  uint64_t phase = 0;

  bool cycle() {
    if (!(mode & kCue)) return false;
    phase += kClockHz[mode & 3];
    if (phase < kEeHz) return false;
    phase -= kEeHz;
    return tick();
  }

  bool tick() {
    const uint32_t next = (count + 1) & 0xFFFF;
    const bool wrapped = next == 0;
    const bool compared = next == comp;
    count = (compared && (mode & kZret)) ? 0 : next;
    bool raised = false;
    if (compared && (mode & kCmpe) && !(mode & kEquf)) {
      mode |= kEquf;
      raised = true;
    }
    if (wrapped && (mode & kOvfe) && !(mode & kOvff)) {
      mode |= kOvff;
      raised = true;
    }
    return raised;
  }
};

struct Model {
  ModelTimer timers[4];

  uint32_t cycle() {
    uint32_t bits = 0;
    for (int n = 0; n < 4; ++n) {
      if (timers[n].cycle()) bits |= 1u << n;
    }
    return bits;
  }
};

// A timer whose every possible interrupt falls within a bounded number of
// cycles, so that the model can run past all of them: the slow clocks start
// near the wrap with COMP close by.
ModelTimer randomTimer(std::mt19937_64& rng) {
  ModelTimer t;
  const uint32_t clock = uint32_t(rng() % 4);
  t.mode = clock | (rng() % 8 ? kCue : 0);
  if (rng() % 2) t.mode |= kZret;
  if (rng() % 3) t.mode |= kCmpe;
  if (rng() % 3) t.mode |= kOvfe;
  const bool near = clock >= 2 || rng() % 2;
  if (near) {
    t.count = 0xFFFF - uint32_t(rng() % 48);
    t.comp = (t.count + 1 + uint32_t(rng() % 48)) & 0xFFFF;
  } else {
    t.count = uint32_t(rng() % 0x10000);
    t.comp = uint32_t(rng() % 0x10000);
  }
  return t;
}

// Cycles after which no timer of the set-up can raise anything more.
uint64_t horizonOf(const Model& m) {
  uint64_t longest = 0;
  for (const ModelTimer& t : m.timers) {
    if (!(t.mode & kCue)) continue;
    const uint64_t cyclesPerTick = (kEeHz + kClockHz[t.mode & 3] - 1) / kClockHz[t.mode & 3];
    longest = std::max(longest, (2 * 0x10000 + 2) * cyclesPerTick);
  }
  return longest;
}

void loadInto(PS2Memory& mem, const Model& m) {
  for (int n = 0; n < 4; ++n) {
    mem.write32(timerAddress(n, 0x00), m.timers[n].count);
    mem.write32(timerAddress(n, 0x20), m.timers[n].comp);
    mem.write32(timerAddress(n, 0x10), m.timers[n].mode);
  }
}

// Cycles from `now` to the first interrupt of the schedule after it.
uint64_t distanceToNext(const std::vector<std::pair<uint64_t, uint32_t>>& events, uint64_t now) {
  for (const auto& e : events) {
    if (e.first > now) return e.first - now;
  }
  return kNone;
}

TEST(TimerEventDistance, MatchesCycleByCycleSteppingOverRandomSchedules) {
  std::mt19937_64 rng(0x7157AB1E);
  int schedules = 0;
  int eventsSeen = 0;
  while (schedules < 48) {
    Model start;
    for (ModelTimer& t : start.timers) t = randomTimer(rng);
    const uint64_t horizon = horizonOf(start);
    // The slowest clock far from the wrap would take billions of steps.
    if (horizon > 6'000'000) continue;
    ++schedules;

    // Where the model raises its interrupts.
    std::vector<std::pair<uint64_t, uint32_t>> events;
    Model scout = start;
    for (uint64_t c = 1; c <= horizon; ++c) {
      if (const uint32_t bits = scout.cycle()) events.emplace_back(c, bits);
    }
    eventsSeen += int(events.size());

    PS2Memory mem;
    ASSERT_TRUE(mem.initialize(0x2000000));
    loadInto(mem, start);
    Model model = start;

    uint64_t now = 0;
    while (now < horizon) {
      const uint64_t expected = distanceToNext(events, now);
      const uint64_t predicted = mem.cyclesToNextTimerEvent();
      // Right after the set-up the memory has not worked its next event out
      // yet; every later prediction must be exact.
      if (now > 0) {
        ASSERT_EQ(predicted, expected) << "schedule " << schedules << " at cycle " << now;
      }

      // Charges of every size, many of them landing just before, on or just
      // after the next event.
      uint64_t charge = 1 + rng() % 5000;
      if (expected != kNone && rng() % 3 == 0) charge = std::max<int64_t>(1, int64_t(expected) + int64_t(rng() % 3) - 1);
      charge = std::min(charge, horizon - now);

      uint32_t want = 0;
      for (uint64_t c = 0; c < charge; ++c) want |= model.cycle();
      now += charge;
      ASSERT_EQ(mem.advanceTimers(charge), want) << "schedule " << schedules << " charge ending at " << now;

      if (rng() % 4 == 0) {
        const int n = int(rng() % 4);
        ASSERT_EQ(mem.read32(timerAddress(n, 0x00)), model.timers[n].count) << "timer " << n << " at " << now;
        ASSERT_EQ(mem.read32(timerAddress(n, 0x10)), model.timers[n].mode) << "timer " << n << " at " << now;
      }
    }
    EXPECT_EQ(mem.cyclesToNextTimerEvent(), kNone);
  }
  EXPECT_GT(eventsSeen, schedules) << "the schedules should raise interrupts";
}

}  // namespace
