#pragma once
// The program's choice of a software GS renderer, made once by the entry
// before the run, and the developer's speed monitor.
//
//   BMQAC_GS         exactly "cpu": stay on a software renderer
//   BMQAC_GS_THREAD  begins with "1": the software rasterizer runs on a
//                    worker thread (GsThreadBackend)
//   BMQAC_SPEED      present: "[speed]" lines every five seconds

#include <atomic>
#include <cstdint>

class GsCore;

// Whether BMQAC_GS asks for a software renderer (the whole value "cpu"); the
// OpenGL renderer is installed otherwise (runtime/gs/gl/gs_gl_install.h).
bool softwareGsRequested(const char* bmqacGs);

// Hands the worker-thread backend to the GS when BMQAC_GS_THREAD begins with
// "1"; true when it did.
bool installGsThreadBackend(GsCore& gs);

// With BMQAC_SPEED present, starts a detached thread that prints
// "[speed] %.1f game frames/s" every five seconds from the guest's count of
// double-buffer swaps. Throws std::system_error when the thread cannot start.
void startSpeedMonitor(const std::atomic<uint64_t>& frameSwaps);
