/*
 * Fills the three check slots of an EntryServices with capture-free lambdas, each passing its
 * arguments straight to one check and handing back that check's result.
 */
#include "self_check_services.h"

#include "entry_services.h"
#include "library_self_check.h"
#include "mmi_self_check.h"
#include "vu1_replay_check.h"

void installSelfCheckServices(EntryServices& services) {
  services.runStubCheck = [](uint8_t* rdram, PS2Runtime& runtime) { return runStubCheck(rdram, runtime); };
  services.runMmiCheck = [](PS2Runtime& runtime) { return runMmiCheck(runtime); };
  services.runVu1Replay = [](const char* capturePath, PS2Runtime& runtime) { return runVu1Replay(capturePath, runtime); };
}
