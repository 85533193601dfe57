// The game window's menu and its management: a menu strip drawn with Dear
// ImGui above the picture (Video, View, Help), the commands that change the
// player's settings and rewrite the settings file, the window's size, its
// centring and the borderless full screen, the Controls and About boxes, and
// the full-screen keys F11 and Alt+Enter.
//
// Main thread only. The menu is built once, at the first presented frame;
// window changes that the menu asks for wait in ShellRequests for the next
// presented frame. The strip is not part of the picture area: the window is
// the picture area plus the strip, and full screen hides the strip.
//
// The full-screen keys and, while a box is shown, every key are taken out of
// the window's input before anything reads it (ImGui, the pad sampler), the
// way a native menu's window procedure answers them itself.
#pragma once

#include <bitset>
#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/geometry.h"
#include "port_settings.h"
#include "shell_requests.h"

namespace kiln::platform {
class ImGuiBackend;
class Window;
struct InputState;
}  // namespace kiln::platform

// One entry of the menu: a command (id > 0) or a submenu (id 0, entries
// inside). A tab in the text separates the shortcut shown on the right.
struct MenuEntry {
  std::string text;
  int id = 0;
  std::vector<MenuEntry> entries;
};
// The menu bar: "Video", "View", "Help" with their entries in order.
const std::vector<MenuEntry>& windowMenuBar();

// Command ids.
namespace menu_id {
inline constexpr int kResolutionFirst = 100, kResolutionLast = 105;
inline constexpr int kAspectFirst = 120, kAspectLast = 122;
inline constexpr int kFilterFirst = 130, kFilterLast = 132;
inline constexpr int kFxaa = 140;
inline constexpr int kSharpenFirst = 150, kSharpenLast = 153;
inline constexpr int kWidescreen = 160, kDrawDistance = 161;
inline constexpr int kWindowSizeFirst = 200, kWindowSizeLast = 204;
inline constexpr int kFullscreen = 210, kShowFps = 211;
inline constexpr int kPaceOff = 220, kPace60 = 221, kPace30 = 222;
inline constexpr int kControls = 300, kAbout = 301;
inline constexpr int kCount = 400;
}  // namespace menu_id

// Check marks by command id, from the stored settings (not the environment's).
using MenuChecks = std::bitset<menu_id::kCount>;
MenuChecks menuChecks(const PortSettings& settings);

// A box the menu shows over the picture, with an OK button.
struct MessageBoxText {
  std::string title;
  std::string text;
};
MessageBoxText controlsBox();
MessageBoxText aboutBox();

class WindowMenu {
 public:
  WindowMenu(PortSettingsStore& store, ShellRequests& requests);
  ~WindowMenu();
  WindowMenu(const WindowMenu&) = delete;
  WindowMenu& operator=(const WindowMenu&) = delete;

  // Remembers the window; the first call with a window builds the menu (its
  // ImGui context in that window, the key filter), grows the window by the
  // strip so the picture area keeps its size, and sets the check marks.
  void buildWindowMenu(kiln::platform::Window* window);
  bool built() const { return ui_ != nullptr; }
  kiln::platform::Window* window() const { return window_; }

  void onMenuCommand(int id);
  void updateMenuChecks();
  bool isChecked(int id) const { return id >= 0 && id < menu_id::kCount && checks_.test(size_t(id)); }

  // Window size n; nothing for n < 1 or in full screen.
  void applyWindowScale(int n);
  // Picture area of w x h (the window grows by the strip), centred in the
  // work area of the window's monitor.
  void resizeWindow(int pictureWidth, int pictureHeight);
  void setFullscreen(bool on);
  bool isFullscreen() const { return fullscreen_; }

  // The strip's height while it is shown (a menu and no full screen), else 0.
  int stripHeight() const;
  // The window below the strip, in window coordinates.
  kiln::platform::RectI pictureArea() const;

  // One ImGui frame: the strip (unless full screen) and a box when one is shown.
  void drawFrame();
  const std::optional<MessageBoxText>& shownBox() const { return box_; }

  // Where the last frame drew an entry, by its path of texts joined with '/'
  // ("View/Window Size/2x  (960 lines)", "box/OK"); none when it was not drawn.
  std::optional<kiln::platform::RectF> entryRect(std::string_view path) const;
  // Whether the last frame had the mouse over that entry (a click lands on it).
  bool entryHovered(std::string_view path) const { return hovered_.find(path) != hovered_.end(); }
  // The height ImGui gave the strip in the last frame (0 when not drawn).
  float drawnStripHeight() const { return drawnStripHeight_; }
  kiln::platform::ImGuiBackend* ui() const { return ui_.get(); }

 private:
  bool filterKey(int key, bool down, bool repeat, const kiln::platform::InputState& before);
  void drawEntries(const std::vector<MenuEntry>& entries, const std::string& path);
  void drawBox();
  void noteRect(const std::string& path);

  PortSettingsStore& store_;
  ShellRequests& requests_;
  kiln::platform::Window* window_ = nullptr;
  std::unique_ptr<kiln::platform::ImGuiBackend> ui_;
  int strip_ = 0;
  MenuChecks checks_;
  bool fullscreen_ = false;
  bool enterTaken_ = false;
  std::optional<MessageBoxText> box_;
  bool boxOpened_ = false;
  std::map<std::string, kiln::platform::RectF, std::less<>> rects_;
  std::set<std::string, std::less<>> hovered_;
  float drawnStripHeight_ = 0;
};
