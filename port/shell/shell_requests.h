// What the window menu leaves for the next presented frame: a window size, a
// full-screen change and a notice for the overlay. Written by the menu and
// taken by the presentation and the overlay, each by atomic exchange, so a
// request is taken exactly once. All on the main thread today, but the menu
// may run from inside another call (a key filter during the poll).
#pragma once

#include <atomic>
#include <cstdint>

struct ShellRequests {
  static constexpr int32_t kNoWindowSize = 0;
  static constexpr int32_t kNoFullscreen = -1;
  static constexpr int32_t kNoNotice = 0;

  std::atomic<int32_t> pendingWindowSize{kNoWindowSize};  // 1..6: apply that window size
  std::atomic<int32_t> pendingFullscreen{kNoFullscreen};  // 0 leave, 1 enter
  std::atomic<int32_t> pendingNotice{kNoNotice};          // 1 resolution, 2 widescreen, 3 full screen
};
