#pragma once
// The program's choice of GS renderer, made once by the entry before the run,
// and the developer's speed monitor.
//
//   BMQAC_GS         exactly "cpu": stay on a software renderer
//   BMQAC_GS_THREAD  begins with "1": the software rasterizer runs on a
//                    worker thread (GsThreadBackend)
//   BMQAC_SPEED      present: "[speed]" lines every five seconds

#include <atomic>
#include <cstdint>

class GsCore;

// Installs the OpenGL renderer unless BMQAC_GS is exactly "cpu"; true when it
// did. This build carries no OpenGL renderer yet: it says so once and answers
// false, so the software rasterizer (or its worker-thread form) draws.
bool installGsGlBackend(GsCore& gs);
// Whether BMQAC_GS asks for a software renderer (the whole value "cpu").
bool softwareGsRequested(const char* bmqacGs);

// Hands the worker-thread backend to the GS when BMQAC_GS_THREAD begins with
// "1"; true when it did.
bool installGsThreadBackend(GsCore& gs);

// With BMQAC_SPEED present, starts a detached thread that prints
// "[speed] %.1f game frames/s" every five seconds from the guest's count of
// double-buffer swaps. Throws std::system_error when the thread cannot start.
void startSpeedMonitor(const std::atomic<uint64_t>& frameSwaps);
