#include "startup_switches.h"

#include <cstdlib>
#include <cstring>

#include "dispatch_switches.h"
#include "ee_kernel_switches.h"
#include "float_trap_report.h"
#include "frame_log.h"
#include "host_shell.h"
#include "movie_players.h"
#include "performance_cores.h"
#include "run_loop_hooks.h"
#include "vif1_worker.h"
#include "vu1_capture.h"

StartupSwitches readStartupSwitches(const char* (*lookup)(const char* name)) {
  StartupSwitches s;
  const auto now = std::chrono::steady_clock::now();
  s.diagStartTime = now;
  s.movieLogEnabled = lookup("BMQAC_MOVIELOG") != nullptr;
  s.fpTrapEnabled = lookup("BMQAC_FPTRAP") != nullptr;
  s.vu1CaptureStartTime = now;
  s.spriteLogStartTime = now;
  s.frameStatsEnabled = lookup("BMQAC_FRAMESTATS") != nullptr;
  const char* vblankClock = lookup("BMQAC_VBLANKCLOCK");
  s.vblankClockMode = vblankClock != nullptr && std::strcmp(vblankClock, "cycles") == 0 ? 0 : 1;
  s.callCountsEnabled = s.frameStatsEnabled;
  s.vif1StatsEnabled = lookup("BMQAC_VIF1_STATS") != nullptr;
  return s;
}

namespace {

const char* environmentLookup(const char* name) { return std::getenv(name); }

// In the order the units expect them: the frame log's start time first, the
// host shell's pacing hook and core placement, the shell's presentation
// hooks, the float traps before any guest work, the native VU1 programs'
// lookup and capture (whose start seconds count from the start time taken
// here), the kernel's and the dispatcher's switches and the VIF1 worker's last.
StartupSwitches captureStartupSwitches() {
  perfElapsedMs();
  installShellPacingHook(runLoopHooks());
  keepOnPerformanceCores();
  StartupSwitches s = readStartupSwitches(&environmentLookup);
  installShellPresentationHooks(runLoopHooks());
  if (s.fpTrapEnabled && !installFloatTrapReport()) s.fpTrapEnabled = false;
  vu1CaptureInit(s.vu1CaptureStartTime);
  setMovieLogEnabled(s.movieLogEnabled);
  eeKernelSwitches();
  dispatchSwitches();
  vif1Worker();
  return s;
}

const StartupSwitches processSwitches = captureStartupSwitches();

}  // namespace

const StartupSwitches& startupSwitches() { return processSwitches; }
