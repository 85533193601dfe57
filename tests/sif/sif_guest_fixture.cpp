/*
 * Runs a compiled guest program on the real kernel and collects what it prints. SetUp loads the
 * program and redirects the host folders; runScenario then installs a kernel and the SIF library,
 * runs the scheduler loop and parses the output. During a run the guest can call sendCommand,
 * whose thread-local flag is what the installed thread check reads to tell the two kinds of sender
 * apart.
 */
#include "sif_guest_fixture.h"

#include <sstream>
#include <thread>

#include "context_words.h"
#include "guest_pointer.h"
#include "guest_runner.h"
#include "program_handlers.h"
#include "ps2_iop_host_adapter.h"
#include "runtime_paths.h"
#include "sif_install.h"
#include "sif_rpc_state.h"

namespace sif_test {
namespace {

// Each thread has its own copy, so setting it in the short-lived sender thread leaves it false on
// the game thread, and nothing has to clear it.
thread_local bool actingAsIopThread = false;
bool onTestIopThread() { return actingAsIopThread; }

}  // namespace

// sift_send_command(cid, packet, size, fromIop).
void sendCommand(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const uint32_t cid = gprLow32(*ctx, ee_reg::kA0);
  const uint32_t size = gprLow32(*ctx, ee_reg::kA2);
  const uint8_t* packet = guestSpan(rdram, gprLow32(*ctx, ee_reg::kA1), size);
  bool accepted = false;
  if (gprLow32(*ctx, ee_reg::kA3) != 0) {
    std::thread iop([&] {
      actingAsIopThread = true;
      accepted = runtime->iopHost().sendSifCommand(cid, packet, size);
    });
    // The thread writes accepted by reference, so it must end before the result is read for v0.
    iop.join();
  } else {
    accepted = runtime->iopHost().sendSifCommand(cid, packet, size);
  }
  setGprResult64(*ctx, ee_reg::kV0, accepted ? 1 : 0);
}

void SifGuest::SetUp() {
  KernelFixture::SetUp();
  ASSERT_TRUE(kiln_test::loadGuestProgram(runtime, KILN_GUEST_ELF));
  runtime.useGuestPcTable(processGuestPcTable());
  rdram = runtime.memory().rdram();
  // The loader points the roots at the executable's folder; the test's own.
  RuntimePaths paths = runtimePaths();
  paths.hostRoot = folder / "host";
  paths.cdRoot = folder / "cd";
  paths.mcRoot = folder / "mc0";
  std::filesystem::create_directories(paths.hostRoot);
  std::filesystem::create_directories(paths.cdRoot);
  std::filesystem::create_directories(paths.mcRoot);
  setRuntimePaths(paths);
  ps2_syscalls::SifRpcState::instance().restart();
}

std::map<std::string, std::string> SifGuest::runScenario(int32_t scenario) {
  kernel_test::resetProgramLog(scenario);
  EeSchedulerOptions options;
  options.hostClock = &clock;
  options.timers = &timers;
  s = &installEeKernel(runtime, options);
  installSif(runtime);
  runtime.iopHost().setIopThreadCheck(&onTestIopThread);
  s->resetKernel(rdram, &runtime.mainContext);
  timers.onAdvance = [this](uint64_t charged) {
    // Ends a scenario that would otherwise run on without exiting; the exited check below then
    // reports it with the output so far.
    if (charged > kCycleGuard) s->requestStop();
  };
  s->runSchedulerLoop();
  EXPECT_TRUE(kernel_test::programLog().exited) << "the program did not end:\n" << kernel_test::programLog().output;
  std::map<std::string, std::string> values;
  std::istringstream lines(kernel_test::programLog().output);
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    // Splits at the first '=', so a value may itself contain one; a key printed twice keeps its
    // last value.
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

}  // namespace sif_test
