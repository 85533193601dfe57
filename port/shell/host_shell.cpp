/*
 * Wires the menu, pacer, presenter and overlay into one shell and exposes it to the run loop
 * through plain functions. The parts share the window, settings and request object by pointer or
 * reference, so what one changes the others see on their next call. The free functions forward to
 * process-wide objects, which lets the hooks be bare function pointers.
 */
#include "host_shell.h"

#include <cstdlib>

#include "ee_kernel.h"
#include "frame_log.h"
#include "perf_log.h"
#include "platform/window.h"
#include "port_settings.h"
#include "post_chain.h"
#include "program_folder.h"
#include "ps2_runtime.h"
#include "run_loop_hooks.h"

namespace {

FramePacerLinks pacerLinks(const HostShellLinks& l, PortSettingsStore* settings) {
  FramePacerLinks p;
  p.clock = l.clock;
  // Asks the store on every call, so the store must outlive the pacer.
  p.paceSetting = [settings] { return settings->paceSetting(); };
  p.setTargetRate = [window = l.window](int fps) {
    if (window) window->setTargetFrameRate(fps);
  };
  p.gameFrames = l.gameFrames;
  // A change to even 30 is logged as kind "pace" with 30 in the first number and zeros in the
  // other two.
  p.logEvent = [log = l.log](const char* kind, uint32_t a) {
    if (log) log->event(kind, a, 0, 0.0);
  };
  return p;
}

}  // namespace

HostShell& HostShell::processDefault() {
  // Never destroyed: the entry ends the process without running destructors.
  static HostShell* shell = [] {
    // Static because the shell keeps only a pointer to it and lives until the process ends.
    static SteadyPacingClock clock;
    HostShellLinks l;
    l.window = &kiln::platform::Window::processDefault();
    l.settings = &PortSettingsStore::instance();
    l.postChain = &postChain();
    l.perf = &PerfLog::processDefault();
    l.log = &FrameLog::instance();
    l.gameFrames = &guestFrameSwapCount();
    l.environment = PortSettingsStore::processEnvironment;
    l.clock = &clock;
    const std::filesystem::path folder = exeDirectory();
    if (!folder.empty()) l.windowIcon = folder / "bmqac.ico";
    return new HostShell(std::move(l));
  }();
  return *shell;
}

// Members are built in the order the class declares them, so links and requests exist before the
// menu, and the menu and pacer before the presenter that gets their addresses. Reordering the
// declarations would hand out members not yet built.
HostShell::HostShell(HostShellLinks l)
    : links(std::move(l)),
      menu(*links.settings, requests),
      pacer(pacerLinks(links, links.settings)),
      presenter(PresenterLinks{links.window, &menu, links.settings, &requests, &pacer, links.perf, links.postChain,
                               links.environment, links.windowIcon}),
      overlay(OverlayLinks{links.window, &menu, links.settings, &requests, links.postChain, links.gameFrames,
                           links.environment, [clock = links.clock] { return clock->nowNs(); }, links.capturePath}) {}

void HostShell::pictureArea(int32_t windowWidth, int32_t windowHeight, int32_t (&area)[4]) const {
  const int32_t strip = menu.stripHeight();
  area[0] = 0;
  // Both clamps serve a window shorter than the strip: with a strip of 20, a height of 480 gives
  // top 20 and height 460, while a height of 10 gives top 10 and height 0.
  area[1] = std::min(strip, windowHeight);
  area[2] = windowWidth;
  area[3] = std::max(0, windowHeight - strip);
}

void HostShell::setPacingRuntime(PS2Runtime* runtime) {
  // The source set below holds a bare pointer, so passing null is how a runtime is let go before
  // it is destroyed.
  if (runtime == nullptr) {
    pacer.setVblankSource({});
    return;
  }
  pacer.setVblankSource([runtime] {
    const EeSchedulerInterface* scheduler = runtime->scheduler();
    return scheduler != nullptr ? scheduler->vblankCount() : 0;
  });
}

bool presentFrame(int32_t screenWidth, int32_t screenHeight, uint32_t& textureId, int32_t& textureWidth,
                  int32_t& textureHeight, float (&destination)[4]) {
  return HostShell::processDefault().presentFrame(screenWidth, screenHeight, textureId, textureWidth, textureHeight,
                                                  destination);
}

void drawOverlay() { HostShell::processDefault().drawOverlay(); }
void pacerTick() { HostShell::processDefault().pacerTick(); }
void shellPictureArea(int32_t windowWidth, int32_t windowHeight, int32_t (&area)[4]) {
  HostShell::processDefault().pictureArea(windowWidth, windowHeight, area);
}
void setPacingRuntime(PS2Runtime* runtime) { HostShell::processDefault().setPacingRuntime(runtime); }
void initPerfLog() { PerfLog::processDefault().initPerfLog(); }

// Storing the address builds nothing; the shell is made on the first call that needs it, so hooks
// can be installed before main.
void installShellPacingHook(RunLoopHooks& hooks) { hooks.pacingHook = &pacerTick; }

void installShellPresentationHooks(RunLoopHooks& hooks) {
  hooks.presentHook = &presentFrame;
  hooks.overlayHook = &drawOverlay;
  hooks.pictureAreaHook = &shellPictureArea;
}
