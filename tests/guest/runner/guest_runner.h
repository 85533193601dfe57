// A guest runner for tests: runs generated guest code on the real runtime
// the way the EE scheduler runs a thread. Each pass looks the thread's pc
// up in the guest-PC table, takes the pending instruction count and charges
// it through the scheduler interface; when the charge asks for control the
// pass ends without entering generated code (the place where another thread
// would run), otherwise yieldPending is cleared and the function is entered.
// A thread switch thrown from inside generated code unwinds every generated
// frame back here, and the thread resumes at its pc on the next pass.
//
//   PS2Runtime runtime;
//   ASSERT_TRUE(kiln_test::loadGuestProgram(runtime, elfPath));
//   ScriptedScheduler scheduler = ScriptedScheduler::seededRandom(7, 0.2);
//   kiln_test::GuestRunner runner(runtime, scheduler);
//   kiln_test::GuestRunResult r = runner.run(runtime.mainContext);
//   EXPECT_TRUE(r.exited) << r.describe();
//
// Test guests bind the SDK's tp_write, tp_exit and tp_yield to the handlers
// below (tests/guest/test_bindings.txt).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ee_scheduler_interface.h"
#include "ps2_recompiled.h"

class PS2Runtime;

namespace kiln_test {

// What tp_yield throws: the kernel's way of giving up a thread inside a
// call, an empty exception that unwinds the generated frames.
struct GuestThreadSwitch {};

struct GuestRunResult {
  bool exited = false;          // the program called tp_exit
  int32_t exitCode = 0;
  bool returned = false;        // the pc reached the stop pc
  bool lookupMiss = false;      // the pc had no host function
  uint32_t missPc = 0;
  bool limitReached = false;    // maxPasses passes without an end
  std::string output;           // what tp_write wrote
  uint64_t passes = 0;
  uint64_t entries = 0;         // entries into generated code
  uint64_t yieldsBeforeEntry = 0;
  uint64_t threadSwitches = 0;  // tp_yield calls that unwound the frames

  // One line for test messages: how the run ended.
  std::string describe() const;
};

class GuestRunner {
 public:
  GuestRunner(PS2Runtime& runtime, EeSchedulerInterface& scheduler);
  ~GuestRunner();
  GuestRunner(const GuestRunner&) = delete;
  GuestRunner& operator=(const GuestRunner&) = delete;

  // Runs `ctx` from its pc. The run ends when the program exits, when the pc
  // equals stopPc between passes (0: a function entered with ra = 0 has
  // returned), at a pc without a host function, or after maxPasses passes.
  GuestRunResult run(R5900Context& ctx, uint64_t maxPasses = 50'000'000, uint32_t stopPc = 0);

  // Called by the bound handlers.
  void write(const char* bytes, size_t n) { result_.output.append(bytes, n); }
  void exit(int32_t code);

  PS2Runtime& runtime() { return runtime_; }

 private:
  PS2Runtime& runtime_;
  EeSchedulerInterface& scheduler_;
  GuestRunResult result_;
};

// Memory initialised, the ELF loaded, sp and the argument registers of the
// boot context set as the run loop sets them. False after a message.
bool loadGuestProgram(PS2Runtime& runtime, const std::string& elfPath);

// The program loaded and run from its entry with `scheduler`; nothing when
// it cannot be loaded (after a message).
std::optional<GuestRunResult> runGuestProgram(PS2Runtime& runtime, const std::string& elfPath,
                                              EeSchedulerInterface& scheduler);

// A digest of everything a guest run leaves behind: the context (every
// byte) and all of RDRAM.
uint64_t guestStateDigest(const PS2Runtime& runtime, const R5900Context& ctx);

// The native handlers of the SDK's test-output functions.
void tpWrite(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void tpExit(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void tpYield(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace kiln_test
