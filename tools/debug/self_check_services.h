// The self-check modes the program entry runs instead of the game
// (BMQAC_STUBCHECK, BMQAC_MMICHECK, BMQAC_VU1REPLAY): sets the entry's
// three self-check services to the checks of this library.
#pragma once

struct EntryServices;

void installSelfCheckServices(EntryServices& services);
