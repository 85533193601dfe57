/*
 * Turns each host frame into a texture and a destination rectangle for the caller. presentFrame
 * waits on the pacer, runs firstFrame once, takes the menu's pending requests, and then fits and
 * renders with the current settings. The fit uses the area size passed in, even when a request has
 * just changed the window during the same call.
 */
#include "presentation.h"

#include <system_error>

#include "executable_icon.h"
#include "frame_pacer.h"
#include "perf_log.h"
#include "picture_fit.h"
#include "platform/window.h"
#include "port_settings.h"
#include "post_chain.h"
#include "shell_requests.h"
#include "window_menu.h"

void Presenter::firstFrame() {
  WindowMenu& menu = *links_.menu;
  menu.buildWindowMenu(links_.window);
  std::error_code error;
  // The error_code overload keeps a failed lookup from throwing; it just counts as no icon.
  if (links_.window != nullptr && !links_.windowIcon.empty() && std::filesystem::exists(links_.windowIcon, error)) {
    applyWindowIcon(*links_.window, links_.windowIcon);
  }
  const auto env = [this](const char* name) {
    return links_.environment ? links_.environment(name) : std::nullopt;
  };
  // The test size is looked at first, so it applies even when KILN_HIDDEN is set.
  if (const std::optional<std::string> testWindow = env("BMQAC_TESTWINDOW")) {
    menu.applyWindowScale(leadingInteger(*testWindow));
    if (env("BMQAC_TESTFULLSCREEN")) menu.setFullscreen(true);
  } else if (!env("KILN_HIDDEN")) {
    const PortSettings& s = links_.settings->settings();
    menu.applyWindowScale(s.window_size);
    if (s.fullscreen == 1) menu.setFullscreen(true);
  }
}

bool Presenter::presentFrame(int32_t areaWidth, int32_t areaHeight, uint32_t& texture, int32_t& width,
                             int32_t& height, float (&destination)[4]) {
  if (links_.pacer) links_.pacer->pace30Wait();
  PortSettings& s = links_.settings->settings();
  if (!started_) {
    started_ = true;
    firstFrame();
  }
  WindowMenu& menu = *links_.menu;
  // The exchange takes the request and resets it in one step; kNoWindowSize is 0, so it reads as
  // false. Full screen is left before the scale is applied.
  if (const int32_t size = links_.requests->pendingWindowSize.exchange(ShellRequests::kNoWindowSize)) {
    menu.setFullscreen(false);
    menu.applyWindowScale(size);
  }
  // 0 is a real request here, hence the test for >= 0. If a size and "enter" are both pending,
  // full screen wins because it comes second.
  const int32_t fullscreen = links_.requests->pendingFullscreen.exchange(ShellRequests::kNoFullscreen);
  if (fullscreen >= 0) menu.setFullscreen(fullscreen != 0);

  const PictureFit fit = fitPicture(areaWidth, areaHeight, s.aspect, links_.settings->widescreenEnabled());
  uint32_t output = 0;
  if (!links_.postChain->postProcessDisplayedFrame(fit.width, fit.height, s.filter, s.fxaa != 0,
                                                   sharpenAmount(s.sharpen), output)) {
    return false;
  }
  texture = output;
  width = fit.width;
  height = fit.height;
  if (links_.perf) links_.perf->measureInputLatency(output, fit.width, fit.height);
  destination[0] = fit.x;
  destination[1] = fit.y;
  destination[2] = float(fit.width);
  destination[3] = float(fit.height);
  return true;
}
