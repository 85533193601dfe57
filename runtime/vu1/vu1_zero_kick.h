#pragma once
// The zero-vertex XGKICK diagnostic (BMQAC_ZEROKICK): a packet that a native
// program kicks and that draws a vertex at (0,0) (a PACKED XYZ2 or XYZF2
// quadword with X and Y both 0 and ADC clear) is reported, at most six times
// a process, with the program's id (the FNV-1a 64 hash of micro memory,
// recomputed when the code version changes) and the run's start pc. Both are
// kept per thread: the thread that runs VU1 notes them at every native run.

#include <cstdint>

struct VuHostLink;

void vu1ZeroKickNoteRun(const uint8_t* code, uint32_t codeSize, const VuHostLink* link, uint32_t startPc);

// True when the packet draws a vertex at (0,0) (the check itself, no report).
bool vu1PacketDrawsZeroVertex(const uint8_t* packet, uint32_t length);

// Reports the packet when it draws one and fewer than six reports were made.
void vu1ZeroKickCheck(const uint8_t* packet, uint32_t length, uint32_t qwordAddress);
