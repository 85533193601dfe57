#include "program_entry.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "diagnostics.h"
#include "ee_kernel.h"
#include "entry_services.h"
#include "first_run.h"
#include "frame_log.h"
#include "game_boot_hooks.h"
#include "game_profile.h"
#include "gs_backend_choice.h"
#include "gs_gl_install.h"
#include "gs_gl_post_chain.h"
#include "host_shell.h"
#include "memory_card_store.h"
#include "pad_sampler.h"
#include "pc_hooks.h"
#include "port_settings.h"
#include "ps2_runtime.h"
#include "runtime_debugger.h"
#include "runtime_paths.h"
#include "self_check_services.h"
#include "sif_install.h"
#include "startup_switches.h"
#include "platform/window.h"
#include "tool_modes.h"
#include "window_dialogs.h"

EntryServices& entryServices() {
  static EntryServices services = [] {
    EntryServices s;
    installSelfCheckServices(s);
    return s;
  }();
  return services;
}

void terminateHandler() {
  std::fputs("[terminate] unhandled exception\n", stderr);
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::system_error& e) {
      std::fprintf(stderr, "[terminate] std::system_error code=%d category=%s message=%s\n", e.code().value(),
                   e.code().category().name(), e.what());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[terminate] std::exception: %s\n", e.what());
    } catch (...) {
      std::fputs("[terminate] non-std exception\n", stderr);
    }
  }
  std::abort();
}

void applyNativeIopDefault() {
  if (std::getenv("KILN_NO_IOP") == nullptr) setenv("KILN_NO_IOP", "1", 0);
}

std::optional<std::string> discImageArgument(int argc, char** argv) {
  const char* value = argc >= 3 ? argv[2] : std::getenv("BMQAC_ISO");
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  return std::string(value);
}

namespace {

// The developer's runtime window, behind the runtime's hooks.
void debugUiSetupHook(PS2Runtime& runtime, void* user) { debugUiSetup(runtime, *static_cast<DebuggerState*>(user)); }
void debugUiFrameHook(PS2Runtime& runtime, void* user) {
  drawRuntimeDebugger(*static_cast<DebuggerState*>(user), runtime);
}
void debugUiShutdownHook(PS2Runtime& runtime, void* user) {
  debugUiShutdown(runtime, *static_cast<DebuggerState*>(user));
}

[[noreturn]] void endProcess(int code) {
  std::fflush(stdout);
  std::cout.flush();
  std::fflush(stderr);
  FrameLog::instance().flush();
  std::_Exit(code);
}

// The first self-check mode whose variable is set runs instead of the game.
void runSelfCheckIfAsked(PS2Runtime& runtime) {
  const EntryServices& services = entryServices();
  struct Mode {
    const char* variable;
    const char* what;
    bool linked;
  };
  const Mode modes[] = {
      {"BMQAC_STUBCHECK", "library self-check", services.runStubCheck != nullptr},
      {"BMQAC_MMICHECK", "MMI self-check", services.runMmiCheck != nullptr},
      {"BMQAC_VU1REPLAY", "VU1 replay", services.runVu1Replay != nullptr},
  };
  for (size_t i = 0; i < std::size(modes); ++i) {
    const char* value = std::getenv(modes[i].variable);
    if (value == nullptr) continue;
    if (!modes[i].linked) {
      std::fprintf(stderr, "[main] %s: no %s in this build; nothing was checked\n", modes[i].variable, modes[i].what);
      std::fflush(stderr);
      std::_Exit(2);
    }
    int code = 0;
    if (i == 0) code = services.runStubCheck(runtime.memory().rdram(), runtime) != 0 ? 2 : 0;
    if (i == 1) code = services.runMmiCheck(runtime) != 0 ? 2 : 0;
    if (i == 2) code = services.runVu1Replay(value, runtime);
    std::fflush(stderr);
    std::_Exit(code);
  }
}

void startDeveloperServices(PS2Runtime& runtime) {
  EntryServices& services = entryServices();
  if (services.startDiagnostics == nullptr) services.startDiagnostics = &startDiagnostics;
  setDiagnosticsStartTime(startupSwitches().diagStartTime);
  initPerfLog();
  setPacingRuntime(&runtime);
  // Pad scripts timed by vertical blanks or game frames follow the kernel.
  setPadClockSources(&vsyncClockSeconds, &frameClockSeconds);
  startSpeedMonitor(guestFrameSwapCount());
  if (installGsGlBackend(runtime.gsCore, internalScale())) {
    installPostChain(&GsGlPostChain::process());
  } else {
    installGsThreadBackend(runtime.gsCore);
  }
  if (services.startDiagnostics != nullptr) services.startDiagnostics(runtime);
}

// Only the hooks the carried profile names: another program may have code
// of its own at the game's addresses.
void installBootHooks(PS2Runtime& runtime) {
  const BootHookSites sites = bootHookSites(gameProfile());
  if (sites.idleSkip && bootHookEnabled(std::getenv("BMQAC_IDLESKIP"))) {
    if (EeScheduler* scheduler = eeKernelScheduler(runtime)) {
      const IdleSkipWords words = sites.idleSkip->words;
      scheduler->setDispatchHook(sites.idleSkip->pc,
                                 [words](uint8_t* rdram) { return idleSkipPredicate(rdram, words); });
    }
  }
  if (sites.spinHint && bootHookEnabled(std::getenv("BMQAC_SPINHINT"))) {
    setSpinHintBusyWord(sites.spinHint->busyWord);
    registerPcHook(sites.spinHint->pc, &spinHintPollPredicate);
  }
}

// Steps from the executable path to the end of the run; inside the entry's guard.
int bootAndRun(int argc, char** argv) {
  if (argc < 2 || argv[1] == nullptr || argv[1][0] == '\0') {
    throw std::runtime_error(
        "Unable to determine executable path. Pass the guest ELF as argv[1] or define KILN_DEFAULT_BOOT_ELF.");
  }
  std::cout << "Using argv boot path\n";
  const std::string elfPath = std::filesystem::path(argv[1]).string();

  // Declared before the runtime: its shut-down hook still reads the record
  // while the runtime is destroyed.
  DebuggerState debugUi;
  auto runtime = std::make_unique<PS2Runtime>();
  installEeKernel(*runtime);
  installSif(*runtime);
  runtime->setFrameClock(&frameClockSeconds);
  if (std::getenv("BMQAC_DEBUGUI") != nullptr) {
    runtime->setHooks(&debugUiSetupHook, &debugUiFrameHook, &debugUiShutdownHook, &debugUi);
  }

  if (!runtime->initialize(kWindowTitle)) {
    std::cerr << "Failed to initialize PS2 runtime" << std::endl;
    runtime.reset();
    return 1;
  }

  if (std::optional<std::string> disc = discImageArgument(argc, argv)) {
    RuntimePaths paths = runtimePaths();
    paths.cdImage = std::filesystem::path(*disc);
    setRuntimePaths(paths);
    std::cerr << "[bmqac] disc image: " << *disc << std::endl;
  }

  if (!runtime->loadELF(elfPath)) {
    std::cerr << "Failed to load ELF file: " << elfPath << std::endl;
    runtime.reset();
    return 1;
  }

  // Card saves a killed run never put in place; the saves themselves are whole.
  ps2_stubs::mcRemoveLeftoverShadows();
  runSelfCheckIfAsked(*runtime);
  startDeveloperServices(*runtime);
  installBootHooks(*runtime);
  runtime->run();
  // The runtime is not destroyed: the process ends here, and threads that
  // may still run (the VIF1 worker, audio, a speed monitor) hold pointers
  // into it.
  endProcess(0);
}

}  // namespace

int runProgramEntry(int argc, char** argv) {
  std::set_terminate(&terminateHandler);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  // The switches fixed before main; referenced here so that their
  // initialiser is part of every program that has this entry.
  (void)startupSwitches();

  {
    const std::vector<std::string> arguments(argv, argv + argc);
    int exitCode = 0;
    if (handleToolCommandLine(arguments, exitCode)) return exitCode;
  }

  // The game folder's paths live as long as the process, like argv.
  static std::string bootExecutable;
  static std::string bootDiscImage;
  static char* bootArguments[4] = {};
  if (argc < 2) {
    // The first run asks in a window of its own, closed again before the
    // runtime opens the game's; a hidden run asks on the terminal.
    WindowDialogs windowDialogs;
    if (!kiln::platform::hiddenWindowRequestedByEnvironment()) setFirstRunDialogs(&windowDialogs);
    const bool folderReady = ensureGameFolder(bootExecutable, bootDiscImage);
    setFirstRunDialogs(nullptr);
    windowDialogs.close();
    if (!folderReady) return 1;
    bootArguments[0] = argc > 0 ? argv[0] : const_cast<char*>("bmqac");
    bootArguments[1] = bootExecutable.data();
    bootArguments[2] = bootDiscImage.data();
    bootArguments[3] = nullptr;
    argv = bootArguments;
    argc = 3;
  }

  applyNativeIopDefault();

  try {
    return bootAndRun(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "[main] fatal exception: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "[main] fatal exception: unknown" << std::endl;
  }
  endProcess(1);
}
