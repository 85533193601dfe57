// The program entry: turns the command line (or, without an argument, the
// game folder) into the guest executable and the disc image, owns the one
// runtime of the process, initializes it, loads the executable, runs a
// self-check mode instead of the game when one is asked for, installs the
// renderer, the developer services and the two boot hooks, and runs.
//
//   bmqac [executable [disc image]]
//   bmqac --import <image> | --set-icon <program> <ico> | --make-icon <image> <ico>
//
// Exit codes: 0 after the run (also when the guest failed on the game
// thread); 1 when start-up fails (no executable, no game folder, the runtime
// or the executable could not be set up, an exception reached the entry); a
// tool mode's own code; 0 or 2 after a self-check.
//
//   KILN_NO_IOP    set to "1" when unset: IOP requests are answered by the
//                  native services only
//   BMQAC_ISO      the disc image when no second argument is given
//   BMQAC_DEBUGUI  set: the developer's runtime window
//   BMQAC_STUBCHECK, BMQAC_MMICHECK, BMQAC_VU1REPLAY   self-check modes
#pragma once

#include <optional>
#include <string>

// The whole start-up and run. Returns only on the paths that end before the
// run; every other path ends the process with _Exit.
int runProgramEntry(int argc, char** argv);

// Reports an exception that reached no handler, then aborts.
[[noreturn]] void terminateHandler();

inline constexpr const char* kWindowTitle = "Brookmead: Quiet Acres Special Edition";

// Sets KILN_NO_IOP to "1" unless it is set (to anything).
void applyNativeIopDefault();

// The disc image of a run: argv[2] when given (empty meaning none), else
// BMQAC_ISO when it is set and not empty.
std::optional<std::string> discImageArgument(int argc, char** argv);
