// The run loop's present hook: once per host frame it waits for even-30
// pacing, does the window work that belongs to the window's own thread (the
// menu at the first frame with the start-up size and full screen, then the
// menu's requests), fits the picture into the picture area by the aspect
// setting and has the post chain render it at exactly that size. Main thread.
//
//   BMQAC_TESTWINDOW      window size to start with, whatever the settings say
//   BMQAC_TESTFULLSCREEN  set (with BMQAC_TESTWINDOW): start in full screen
//   KILN_HIDDEN           set: leave the start-up size alone
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class FramePacer;
class PerfLog;
class PortSettingsStore;
class PostChain;
class WindowMenu;
struct ShellRequests;
namespace kiln::platform {
class Window;
}

struct PresenterLinks {
  kiln::platform::Window* window = nullptr;
  WindowMenu* menu = nullptr;
  PortSettingsStore* settings = nullptr;
  ShellRequests* requests = nullptr;
  FramePacer* pacer = nullptr;
  PerfLog* perf = nullptr;
  PostChain* postChain = nullptr;
  std::function<std::optional<std::string>(const char* name)> environment;
  // The program's icon for the window, when the file exists.
  std::filesystem::path windowIcon;
};

class Presenter {
 public:
  explicit Presenter(PresenterLinks links) : links_(std::move(links)) {}

  // The area's size in, the texture and where it goes in the area out; false
  // when the post chain has no picture (the run loop shows its own copy).
  bool presentFrame(int32_t areaWidth, int32_t areaHeight, uint32_t& texture, int32_t& width, int32_t& height,
                    float (&destination)[4]);

 private:
  void firstFrame();

  PresenterLinks links_;
  bool started_ = false;
};
