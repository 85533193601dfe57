// Services of the host shell and the developer tools that the program entry
// calls when they are part of the build. Each is a plain function pointer;
// the unit that provides a service sets it during static initialisation
// (the self-checks are set when the services are first read,
// self_check_services.h). Left null, the entry does without the service: no
// diagnostics are started;
// a self-check mode asked for without its check
// ends the process with code 2 and says why, since no check was run.
#pragma once

#include <cstdint>

class PS2Runtime;

struct EntryServices {
  // Compares guest library functions against their native replacements;
  // non-zero when any comparison failed (BMQAC_STUBCHECK).
  int (*runStubCheck)(uint8_t* rdram, PS2Runtime& runtime) = nullptr;
  // Checks the generated MMI code; non-zero when any instruction was wrong
  // (BMQAC_MMICHECK).
  int (*runMmiCheck)(PS2Runtime& runtime) = nullptr;
  // Replays a VU1 capture file; the process's exit code (BMQAC_VU1REPLAY).
  int (*runVu1Replay)(const char* capturePath, PS2Runtime& runtime) = nullptr;
  // Starts the data breakpoint, RAM snapshots and periodic diagnostics that
  // their variables ask for.
  void (*startDiagnostics)(PS2Runtime& runtime) = nullptr;
};

EntryServices& entryServices();
