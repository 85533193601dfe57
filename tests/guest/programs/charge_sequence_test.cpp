// Where a differential program hands its instructions to the scheduler, and
// what the scheduler's clock reads there.
//
// With the inline window closed every charge reaches the scheduler: the
// sequence of (pc at the charge, instructions) is the program's charge
// sequence. It is kept in charge_sequences/<program>.txt and must not
// change when the generated code changes shape: charge points are the
// dispatcher's calls and jumps, taken back edges and the entries of the
// runner, each with the count the blocks before it added. Every build of a
// program (symbols, stripped, compact) must give the same sequence.
//
// With the window open at random lengths, charges are made inline and only
// some reach the scheduler; at each of those the clock must be what the
// closed sequence gives when every charge before it is converted alone
// (cycles = (n * 6 + 7) >> 3, at least 1) and added up.
//
// After a deliberate change of the charge points (a new discovery rule),
// record the files again with
//   KILN_RECORD_CHARGE_SEQUENCE=<source dir>/tests/guest/programs/charge_sequences
//   build/default/tests/guest/programs/eegen_<program>_test --gtest_filter='ChargeSequence.*'
// (the variable set for the test binary's run).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "guest_runner.h"
#include "ps2_runtime.h"

namespace {

constexpr uint32_t kPerEight = 6;

struct Charge {
  uint32_t pc;
  uint32_t instructions;
  bool operator==(const Charge&) const = default;
};

uint64_t cyclesOf(uint32_t instructions) {
  const uint64_t c = (uint64_t{instructions} * kPerEight + 7) >> 3;
  return c == 0 ? 1 : c;
}

// Records every charge with the pc the context holds at it (the target of
// a call or jump, a loop's head, the pc the runner enters at). With
// `maxWindow` above 0 it offers windows of seeded random length up to it
// and records the clock before each charge that reaches it.
class RecordingScheduler final : public EeSchedulerInterface {
 public:
  RecordingScheduler(PS2Runtime& runtime, uint64_t maxWindow, uint32_t seed)
      : ctx_(runtime.mainContext), maxWindow_(maxWindow), random_(seed), leave_(runtime.leaveRequest()) {}

  bool chargeGuestCycles(uint32_t instructions) override {
    charges.push_back({ctx_.pc, instructions});
    clocks.push_back(clock);
    clock += cyclesOf(instructions);
    return false;
  }
  void requestStop() override {}
  uint64_t quietCycles() override {
    if (maxWindow_ == 0) return 0;
    return std::uniform_int_distribution<uint64_t>(0, maxWindow_)(random_);
  }
  void chargeQuietCycles(uint64_t cycles) override { clock += cycles; }
  uint32_t cyclesPerEightInstructions() const override { return kPerEight; }
  const EeLeaveRequest* leaveFlag() const override { return &leave_; }

  std::vector<Charge> charges;
  std::vector<uint64_t> clocks;  // before each recorded charge
  uint64_t clock = 0;

 private:
  const R5900Context& ctx_;
  uint64_t maxWindow_;
  std::mt19937_64 random_;
  const EeLeaveRequest& leave_;
};

struct ChargedRun {
  kiln_test::GuestRunResult result;
  std::vector<Charge> charges;
  std::vector<uint64_t> clocks;
  uint64_t clock = 0;
  uint32_t leftPending = 0;
};

ChargedRun runCharged(uint64_t maxWindow, uint32_t seed) {
  ChargedRun run;
  PS2Runtime runtime;
  if (!kiln_test::loadGuestProgram(runtime, KILN_GUEST_ELF)) {
    ADD_FAILURE() << "cannot load " << KILN_GUEST_ELF;
    return run;
  }
  RecordingScheduler scheduler(runtime, maxWindow, seed);
  kiln_test::GuestRunner runner(runtime, scheduler);
  run.result = runner.run(runtime.mainContext);
  run.charges = std::move(scheduler.charges);
  run.clocks = std::move(scheduler.clocks);
  run.clock = scheduler.clock;
  run.leftPending = runtime.mainContext.pendingInstructions;
  return run;
}

uint64_t digestOf(const std::vector<Charge>& charges) {
  uint64_t h = 14695981039346656037ull;
  for (const Charge& c : charges) {
    for (uint32_t v : {c.pc, c.instructions}) {
      for (int i = 0; i < 4; ++i) h = (h ^ ((v >> (8 * i)) & 0xFFu)) * 1099511628211ull;
    }
  }
  return h;
}

// The recorded form: the count, the digest, and the distinct (pc,
// instructions) pairs with how often each occurs, which points at the
// charge point that moved when the digest differs.
struct SequenceSummary {
  uint64_t charges = 0;
  uint64_t instructions = 0;
  uint64_t digest = 0;
  std::vector<std::pair<Charge, uint64_t>> pairs;  // sorted by pc, then instructions

  static SequenceSummary of(const std::vector<Charge>& charges) {
    SequenceSummary s;
    s.charges = charges.size();
    s.digest = digestOf(charges);
    std::vector<Charge> sorted = charges;
    std::sort(sorted.begin(), sorted.end(), [](const Charge& a, const Charge& b) {
      return a.pc != b.pc ? a.pc < b.pc : a.instructions < b.instructions;
    });
    for (const Charge& c : sorted) {
      s.instructions += c.instructions;
      if (!s.pairs.empty() && s.pairs.back().first == c) {
        ++s.pairs.back().second;
      } else {
        s.pairs.push_back({c, 1});
      }
    }
    return s;
  }

  std::string text() const {
    std::ostringstream o;
    o << "charges " << charges << "\ninstructions " << instructions << "\ndigest " << std::hex << digest << std::dec
      << "\n";
    for (const auto& [c, n] : pairs) o << std::hex << c.pc << std::dec << ' ' << c.instructions << ' ' << n << "\n";
    return o.str();
  }
};

std::string recordedPath(const std::string& dir) { return dir + "/" + KILN_PROGRAM_NAME + ".txt"; }

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The lines that differ between two summaries, for the failure message.
std::string lineDifferences(const std::string& expected, const std::string& actual) {
  auto linesOf = [](const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  const std::vector<std::string> e = linesOf(expected), a = linesOf(actual);
  std::vector<std::string> gone, added;
  std::set_difference(e.begin(), e.end(), a.begin(), a.end(), std::back_inserter(gone));
  std::set_difference(a.begin(), a.end(), e.begin(), e.end(), std::back_inserter(added));
  std::string out;
  for (size_t i = 0; i < gone.size() && i < 20; ++i) out += "  expected: " + gone[i] + "\n";
  for (size_t i = 0; i < added.size() && i < 20; ++i) out += "  now:      " + added[i] + "\n";
  return out;
}

TEST(ChargeSequence, WithTheWindowClosedIsTheRecordedOne) {
  const ChargedRun run = runCharged(0, 0);
  ASSERT_TRUE(run.result.exited) << run.result.describe();
  ASSERT_FALSE(run.charges.empty());
  const std::string actual = SequenceSummary::of(run.charges).text();

  if (const char* dir = std::getenv("KILN_RECORD_CHARGE_SEQUENCE")) {
    std::ofstream out(recordedPath(dir));
    out << "# The charges of the " << KILN_PROGRAM_NAME
        << " guest with the inline window closed: their number, instructions and digest, then each\n"
           "# (pc at the charge, instructions) pair in hexadecimal and decimal with how often it occurs.\n"
        << actual;
    ASSERT_TRUE(out.good()) << "cannot write " << recordedPath(dir);
    GTEST_SKIP() << "recorded " << recordedPath(dir);
  }

  std::string expected;
  std::istringstream recorded(readFile(recordedPath(KILN_CHARGE_SEQUENCE_DIR)));
  for (std::string l; std::getline(recorded, l);) {
    if (!l.empty() && l[0] != '#') expected += l + "\n";
  }
  ASSERT_FALSE(expected.empty()) << "no recorded sequence at " << recordedPath(KILN_CHARGE_SEQUENCE_DIR);
  EXPECT_TRUE(actual == expected) << "the charge sequence changed:\n" << lineDifferences(expected, actual);
}

// Each charge that reaches the scheduler finds the clock at the sum of the
// charges before it, each converted alone: the window's sums are exact, and
// no inline charge is lost, doubled or moved.
TEST(ChargeSequence, ClockAtEveryChargeIsTheSumOfEachChargeConverted) {
  const ChargedRun closed = runCharged(0, 0);
  ASSERT_TRUE(closed.result.exited) << closed.result.describe();
  std::vector<uint64_t> before(closed.charges.size() + 1, 0);
  for (size_t i = 0; i < closed.charges.size(); ++i) before[i + 1] = before[i] + cyclesOf(closed.charges[i].instructions);
  ASSERT_EQ(closed.clock, before.back());

  // Windows from a few cycles (most charges still reach the scheduler) to
  // far beyond a slice (nearly all are made inline).
  for (const uint64_t maxWindow : {16ull, 400ull, 20000ull, 1ull << 24}) {
    for (uint32_t seed = 1; seed <= 2; ++seed) {
      SCOPED_TRACE("windows up to " + std::to_string(maxWindow) + " cycles, seed " + std::to_string(seed));
      const ChargedRun open = runCharged(maxWindow, seed);
      ASSERT_TRUE(open.result.exited) << open.result.describe();
      EXPECT_EQ(open.result.output, closed.result.output);
      EXPECT_EQ(open.leftPending, closed.leftPending);
      EXPECT_EQ(open.clock, closed.clock) << "the run's clock differs";
      if (maxWindow >= 20000) {
        EXPECT_LT(open.charges.size(), closed.charges.size() / 2) << "few charges were made inline";
      }
      size_t next = 0;  // index into the closed sequence
      for (size_t k = 0; k < open.charges.size(); ++k) {
        const auto at = std::lower_bound(before.begin() + static_cast<std::ptrdiff_t>(next), before.end() - 1,
                                         open.clocks[k]);
        ASSERT_TRUE(at != before.end() - 1 && *at == open.clocks[k])
            << "charge " << k << " (pc 0x" << std::hex << open.charges[k].pc << std::dec << ", "
            << open.charges[k].instructions << " instructions) found the clock at " << open.clocks[k]
            << ", which no prefix of the charges converted one by one gives";
        const size_t i = static_cast<size_t>(at - before.begin());
        ASSERT_EQ(open.charges[k], closed.charges[i])
            << "charge " << k << " at clock " << open.clocks[k] << " is not the charge made there with the window closed";
        next = i + 1;
      }
    }
  }
}

}  // namespace
