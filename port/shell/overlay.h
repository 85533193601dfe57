// The run loop's overlay hook: over the picture, the FPS counter (the game's
// own frames, its double-buffer swaps) and the menu's short notices; before
// them the developer's frame capture; after them the window menu's ImGui
// frame (the strip and its boxes). Everything is placed in the picture area
// below the strip. Main thread.
//
//   BMQAC_FRAMECAP  "start[,duration]" in seconds after the first frame
//                   (duration 10 when not given): 160 x 90 RGB thumbnails of
//                   the picture area, one record a frame, in ../out/framecap.bin
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class PortSettingsStore;
class PostChain;
class WindowMenu;
struct ShellRequests;
namespace kiln::platform {
class Window;
}

// The text of a notice kind; empty for a kind that has none.
const char* noticeText(int32_t kind);

struct OverlayLinks {
  kiln::platform::Window* window = nullptr;
  WindowMenu* menu = nullptr;
  PortSettingsStore* settings = nullptr;
  ShellRequests* requests = nullptr;
  PostChain* postChain = nullptr;
  const std::atomic<uint64_t>* gameFrames = nullptr;
  std::function<std::optional<std::string>(const char* name)> environment;
  std::function<int64_t()> nowNs;  // steady clock
  std::filesystem::path capturePath = "../out/framecap.bin";
};

class Overlay {
 public:
  static constexpr int kCaptureWidth = 160, kCaptureHeight = 90;
  static constexpr size_t kCaptureRecordBytes = 16 + kCaptureWidth * kCaptureHeight * 3;
  static constexpr int64_t kNoticeNs = 4'000'000'000;
  static constexpr int64_t kFpsIntervalNs = 500'000'000;

  explicit Overlay(OverlayLinks links) : links_(std::move(links)) {}
  ~Overlay();
  Overlay(const Overlay&) = delete;
  Overlay& operator=(const Overlay&) = delete;

  void drawOverlay();
  void frameCapture();

  int32_t shownFps() const { return fps_; }
  int32_t shownNotice() const;  // 0 when none is on screen

 private:
  void drawFps(float x, float y);
  void drawNotice(float x, float y, float width, float height);

  OverlayLinks links_;
  // FPS
  bool fpsStarted_ = false;
  int64_t fpsStartNs_ = 0;
  uint64_t fpsFrames_ = 0;
  int32_t fps_ = 0;
  // notices
  int32_t notice_ = 0;
  int64_t noticeEndNs_ = 0;
  // capture
  bool captureRead_ = false;
  bool captureOn_ = false;
  double captureStart_ = 0, captureDuration_ = 10;
  int64_t captureFirstNs_ = 0;
  uint32_t captureCalls_ = 0;
  std::FILE* captureFile_ = nullptr;
};
