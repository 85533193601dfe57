// The libc/pad guest as generated code: sprintf and printf with the game's
// argument slots, the string and memory functions, and pad reads under
// scripted and host input, all through the runtime's handlers. Its output
// must be libc_pad.expected, which was written from the handlers' rules.
//
// The pad clock is the vertical-blank clock of this test: the guest lets it
// run on through tp_wait_vblank, and at the fourth second the test plays the
// window thread and publishes the keys D and S held.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "guest_runner.h"
#include "pad_sampler.h"
#include "platform/input.h"
#include "ps2_runtime.h"
#include "scripted_scheduler.h"

namespace {

constexpr double kSecondsPerVblank = 0.016683350016683352;
constexpr int kKeyboardFromVblank = 240;
constexpr int kKeyD = 68, kKeyS = 83;

int vblanks = 0;
uint64_t publishedPolls = 0;

double testVsyncSeconds() { return vblanks * kSecondsPerVblank; }

void publishInput(bool diagonal) {
  kiln::platform::InputState state;
  state.sequence = ++publishedPolls;
  state.focused = true;
  if (diagonal) {
    state.keysDown.set(kKeyD);
    state.keysDown.set(kKeyS);
  }
  kiln::platform::InputHub::processDefault().publish(state);
}

std::string expectedOutput() {
  std::ifstream in(LIBC_PAD_EXPECTED);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

kiln_test::GuestRunResult runGuest(ScriptedScheduler scheduler) {
  // Read once, at the process's first pad sample.
  ::setenv("BMQAC_PADCLOCK", "vsync", 1);
  ::setenv("BMQAC_PADSCRIPT", "1:4000,2:11", 1);
  ::setenv("BMQAC_STICKSCRIPT", "3:00FF8040", 1);
  ::unsetenv("BMQAC_AUTOSTART");
  setPadClockSources(testVsyncSeconds, nullptr);
  vblanks = 0;
  publishInput(false);

  PS2Runtime runtime;
  if (!kiln_test::loadGuestProgram(runtime, KILN_GUEST_ELF)) {
    ADD_FAILURE() << "cannot load " << KILN_GUEST_ELF;
    return {};
  }
  kiln_test::GuestRunner runner(runtime, scheduler);
  return runner.run(runtime.mainContext);
}

TEST(LibcPadGuest, PrintsWhatTheExpectedFileSays) {
  const std::string expected = expectedOutput();
  ASSERT_FALSE(expected.empty()) << "cannot read " << LIBC_PAD_EXPECTED;
  const kiln_test::GuestRunResult r = runGuest(ScriptedScheduler::alwaysFalse());
  ASSERT_TRUE(r.exited) << r.describe();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, expected);
}

// A thread switch between blocks must neither repeat nor skip a handler
// call: the pad's request state and the clock would show it.
TEST(LibcPadGuest, PreemptionAtRandomPointsChangesNothing) {
  const std::string expected = expectedOutput();
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const kiln_test::GuestRunResult r = runGuest(ScriptedScheduler::seededRandom(seed, 0.3));
    ASSERT_TRUE(r.exited) << r.describe();
    EXPECT_GT(r.yieldsBeforeEntry, 0u);
    EXPECT_EQ(r.output, expected);
  }
}

}  // namespace

namespace libc_pad_test {

// tp_wait_vblank(count): the clock runs on by count vertical blanks.
void waitVblank(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  vblanks += static_cast<int32_t>(_mm_cvtsi128_si32(ctx->gpr[4]));
  if (vblanks >= kKeyboardFromVblank) publishInput(true);
}

}  // namespace libc_pad_test
