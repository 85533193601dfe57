// The host shell in the game window, put together: the window menu and its
// requests, the presentation, the overlay and frame pacing, with the run
// loop's hooks that reach the process's shell. The process has one default
// shell over the process's window, settings, post chain, frame log and game
// frame counter; tests make their own over a window of theirs.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "frame_pacer.h"
#include "overlay.h"
#include "presentation.h"
#include "shell_requests.h"
#include "window_menu.h"

class FrameLog;
class PerfLog;
class PortSettingsStore;
class PostChain;
class PS2Runtime;
struct RunLoopHooks;
namespace kiln::platform {
class Window;
}

struct HostShellLinks {
  kiln::platform::Window* window = nullptr;
  PortSettingsStore* settings = nullptr;
  PostChain* postChain = nullptr;
  PerfLog* perf = nullptr;
  FrameLog* log = nullptr;
  const std::atomic<uint64_t>* gameFrames = nullptr;
  std::function<std::optional<std::string>(const char* name)> environment;
  PacingClock* clock = nullptr;
  std::filesystem::path windowIcon;
  std::filesystem::path capturePath = "../out/framecap.bin";
};

class HostShell {
 public:
  static HostShell& processDefault();
  explicit HostShell(HostShellLinks links);
  HostShell(const HostShell&) = delete;
  HostShell& operator=(const HostShell&) = delete;

  // The run loop's hooks.
  bool presentFrame(int32_t areaWidth, int32_t areaHeight, uint32_t& texture, int32_t& width, int32_t& height,
                    float (&destination)[4]) {
    return presenter.presentFrame(areaWidth, areaHeight, texture, width, height, destination);
  }
  void drawOverlay() { overlay.drawOverlay(); }
  void pacerTick() { pacer.pacerTick(); }
  // The picture area of a window of that size: below the strip while it is shown.
  void pictureArea(int32_t windowWidth, int32_t windowHeight, int32_t (&area)[4]) const;

  // The even-30 wait follows this runtime's vertical blanks.
  void setPacingRuntime(PS2Runtime* runtime);

  HostShellLinks links;
  ShellRequests requests;
  WindowMenu menu;
  FramePacer pacer;
  Presenter presenter;
  Overlay overlay;
};

// The process's shell, under the names the run loop and the entry use.
bool presentFrame(int32_t screenWidth, int32_t screenHeight, uint32_t& textureId, int32_t& textureWidth,
                  int32_t& textureHeight, float (&destination)[4]);
void drawOverlay();
void pacerTick();
void shellPictureArea(int32_t windowWidth, int32_t windowHeight, int32_t (&area)[4]);
void setPacingRuntime(PS2Runtime* runtime);
void initPerfLog();

// Before main, in the order the start-up needs: the pacing hook, the
// performance-core placement, then the present, overlay and picture-area
// hooks.
void installShellPacingHook(RunLoopHooks& hooks);
void installShellPresentationHooks(RunLoopHooks& hooks);
