/*
 * Turns a fixed tree of entries into an ImGui menu each frame, and turns clicks and the
 * full-screen keys into changes of the stored settings. Both meet in onMenuCommand, which edits
 * and saves the settings and recomputes the check marks; window changes are only posted to
 * ShellRequests, and the sizing and full-screen methods act when called. Until buildWindowMenu has
 * succeeded, drawFrame does nothing and the strip counts as 0 high. Keys and drawing share box_,
 * so a key may close a box while ImGui still holds its popup; the next frame closes that too.
 */
#include "window_menu.h"

#include <algorithm>

#include "platform/imgui_backend.h"
#include "platform/window.h"
#include "window_sizing.h"

namespace kp = kiln::platform;

namespace {

constexpr int kKeyEnter = 257, kKeyKeypadEnter = 335, kKeyEscape = 256, kKeySpace = 32, kKeyF11 = 300;
constexpr int kKeyLeftAlt = 342, kKeyRightAlt = 346;
constexpr const char* kBoxOk = "OK";
// ImGui takes a window's id from "###" onwards, so "About###message box" shows the title "About"
// and still has the same id as this bare string.
constexpr const char* kBoxPopupId = "###message box";

std::vector<MenuEntry> buildMenuBar() {
  MenuEntry resolution{"Internal Resolution", 0, {}};
  for (int n = 1; n <= 6; ++n) {
    // The ids run on from kResolutionFirst: n = 3 gives "3x  (1920x1344)" with id 102.
    resolution.entries.push_back({std::to_string(n) + "x  (" + std::to_string(n * 640) + "x" +
                                      std::to_string(n * 448) + ")",
                                  menu_id::kResolutionFirst + n - 1,
                                  {}});
  }
  MenuEntry windowSize{"Window Size", 0, {}};
  for (int n = 1; n <= 5; ++n) {
    windowSize.entries.push_back(
        {std::to_string(n) + "x  (" + std::to_string(n * 480) + " lines)", menu_id::kWindowSizeFirst + n - 1, {}});
  }
  // The literal ids have to stay inside the menu_id ranges and in the order of the setting's
  // values, since onMenuCommand stores id minus the range's first id: "Sharp bilinear", 132, is
  // stored as filter 2.
  return {
      {"Video",
       0,
       {resolution,
        {"Widescreen (16:9)", menu_id::kWidescreen, {}},
        {"Full Draw Distance", menu_id::kDrawDistance, {}},
        {"Aspect Ratio (4:3 mode)",
         0,
         {{"4:3 (original TV)", 120, {}}, {"Stretch to window", 121, {}}, {"Square pixels", 122, {}}}},
        {"Upscale Filter", 0, {{"Nearest", 130, {}}, {"Bilinear", 131, {}}, {"Sharp bilinear", 132, {}}}},
        {"FXAA", menu_id::kFxaa, {}},
        {"Sharpening (CAS)", 0, {{"Off", 150, {}}, {"Low", 151, {}}, {"Medium", 152, {}}, {"High", 153, {}}}}}},
      {"View",
       0,
       {windowSize,
        {"Fullscreen\tAlt+Enter", menu_id::kFullscreen, {}},
        {"Show FPS", menu_id::kShowFps, {}},
        {"Frame Pacing",
         0,
         {{"Off", menu_id::kPaceOff, {}}, {"Even 30 (each frame shown for the same time)", menu_id::kPace30, {}}}}}},
      {"Help", 0, {{"Controls", menu_id::kControls, {}}, {"About", menu_id::kAbout, {}}}},
  };
}

// Marks one id of the range and clears the others; an `on` outside the range clears them all.
void radio(MenuChecks& checks, int first, int last, int on) {
  for (int id = first; id <= last; ++id) checks.set(size_t(id), id == on);
}

// Any nonzero flag becomes 0, so a toggled setting is stored as 0 or 1 whatever it held before.
int32_t flipped(int32_t flag) { return flag != 0 ? 0 : 1; }

}  // namespace

const std::vector<MenuEntry>& windowMenuBar() {
  static const std::vector<MenuEntry> bar = buildMenuBar();
  return bar;
}

MenuChecks menuChecks(const PortSettings& s) {
  MenuChecks c;
  // The inverse of the id arithmetic in onMenuCommand: resolution 1 marks id 100, resolution 6
  // marks id 105.
  radio(c, menu_id::kResolutionFirst, menu_id::kResolutionLast, s.internal_resolution + 99);
  radio(c, menu_id::kAspectFirst, menu_id::kAspectLast, s.aspect + 120);
  radio(c, menu_id::kFilterFirst, menu_id::kFilterLast, s.filter + 130);
  c.set(menu_id::kFxaa, s.fxaa != 0);
  c.set(menu_id::kWidescreen, s.widescreen != 0);
  c.set(menu_id::kDrawDistance, s.draw_distance != 0);
  radio(c, menu_id::kSharpenFirst, menu_id::kSharpenLast, s.sharpen + 150);
  // In full screen, or with a stored size outside 1 to 5, no window size is marked: -1 matches no
  // id.
  const bool sized = s.window_size >= 1 && s.window_size <= 5 && s.fullscreen == 0;
  radio(c, menu_id::kWindowSizeFirst, menu_id::kWindowSizeLast, sized ? s.window_size + 199 : -1);
  c.set(menu_id::kFullscreen, s.fullscreen != 0);
  c.set(menu_id::kShowFps, s.show_fps != 0);
  // Only a pace of 30 marks its own entry; every other value marks Off.
  radio(c, menu_id::kPaceOff, menu_id::kPace30, s.pace == 30 ? menu_id::kPace30 : menu_id::kPaceOff);
  return c;
}

MessageBoxText controlsBox() {
  return {"Controls",
          "Keyboard\n\nArrow keys / WASD\tMove\nX or Space\t\tCross (confirm)\nC or Esc\t\tCircle (cancel)\nZ\t\t\tSquare\n"
          "V\t\t\tTriangle\nQ / E\t\t\tL1 / R1\nLeft / Right Shift\tL2 / R2\nEnter\t\t\tStart\nTab\t\t\tSelect\n\n"
          "Alt+Enter or F11\tFull screen on/off"};
}

MessageBoxText aboutBox() {
  return {"About", std::string("Brookmead: Quiet Acres Special Edition\n"
                               "Native PC port (static recompilation of the PS2 version).\n"
                               "\n"
                               "Graphics are drawn with OpenGL at the internal resolution you pick;\n"
                               "music, voices and sound effects are played natively.\n"
                               "Settings are saved in \"") +
                       kSettingsFileName + "\" next to the game."};
}

WindowMenu::WindowMenu(PortSettingsStore& store, ShellRequests& requests) : store_(store), requests_(requests) {}

WindowMenu::~WindowMenu() {
  // The filter captures this object, so it is taken out before the object goes. The window is not
  // owned and must still exist here if one was remembered.
  if (window_ != nullptr && window_->isOpen() && ui_) window_->input().setKeyFilter({});
}

void WindowMenu::buildWindowMenu(kp::Window* window) {
  // A null window keeps the one remembered earlier. Once the menu is built, further calls return
  // below without growing the window again.
  if (window != nullptr) window_ = window;
  if (window_ == nullptr || !window_->isOpen() || ui_) return;
  // Held in a local until setup succeeds: on failure it is destroyed, built() stays false and a
  // later call tries again.
  auto ui = std::make_unique<kp::ImGuiBackend>(*window_);
  // The menu keeps no layout: its strip and boxes are placed every frame.
  if (!ui->setup({true, nullptr})) return;
  // The font and style read below belong to ImGui's current context, so this one has to be current
  // first.
  ui->makeCurrent();
  strip_ = menuStripHeight(ImGui::GetIO().Fonts->Fonts[0]->FontSize, ImGui::GetStyle().FramePadding.y);
  // From here built() is true, which updateMenuChecks at the end needs; before this it would
  // return without setting a mark.
  ui_ = std::move(ui);
  window_->input().setKeyFilter(
      [this](int key, bool down, bool repeat, const kp::InputState& before) {
        return filterKey(key, down, repeat, before);
      });
  // Attaching the strip keeps the picture area's size.
  if (!fullscreen_) window_->setClientSize(window_->screenWidth(), window_->screenHeight() + strip_);
  updateMenuChecks();
}

// Every branch that touches a setting falls through to the save and the new check marks. The boxes
// and unknown ids return early, so they write no file.
void WindowMenu::onMenuCommand(int id) {
  PortSettings& s = store_.settings();
  if (id >= menu_id::kResolutionFirst && id <= menu_id::kResolutionLast) {
    // The notice is posted only for a real change; picking id 102 while the resolution is already
    // 3 posts none.
    if (id - 99 != s.internal_resolution) {
      s.internal_resolution = id - 99;
      requests_.pendingNotice.exchange(1);
    }
  } else if (id >= menu_id::kAspectFirst && id <= menu_id::kAspectLast) {
    s.aspect = id - menu_id::kAspectFirst;
  } else if (id >= menu_id::kFilterFirst && id <= menu_id::kFilterLast) {
    s.filter = id - menu_id::kFilterFirst;
  } else if (id == menu_id::kFxaa) {
    s.fxaa = flipped(s.fxaa);
  } else if (id >= menu_id::kSharpenFirst && id <= menu_id::kSharpenLast) {
    s.sharpen = id - menu_id::kSharpenFirst;
  } else if (id == menu_id::kWidescreen) {
    // A new window size is requested only with full screen off in the settings and a stored size
    // above 0. Size 2 is 1280 wide in 4:3 and 1707 in 16:9, at the same 960 lines.
    s.widescreen = flipped(s.widescreen);
    requests_.pendingNotice.exchange(2);
    // The window takes the new width at once.
    if (s.fullscreen == 0 && s.window_size > 0) requests_.pendingWindowSize.exchange(s.window_size);
  } else if (id == menu_id::kDrawDistance) {
    s.draw_distance = flipped(s.draw_distance);
  } else if (id >= menu_id::kWindowSizeFirst && id <= menu_id::kWindowSizeLast) {
    s.window_size = id - 199;
    // Cleared along with the new size, because menuChecks marks a window size only while this is
    // 0.
    s.fullscreen = 0;
    requests_.pendingWindowSize.exchange(id - 199);
  } else if (id == menu_id::kFullscreen) {
    // Toggles from the window's actual state, not the stored setting. fullscreen_ changes only in
    // setFullscreen, so a second toggle before that call asks for the same state again.
    const int32_t on = fullscreen_ ? 0 : 1;
    s.fullscreen = on;
    requests_.pendingFullscreen.exchange(on);
    if (on == 1) requests_.pendingNotice.exchange(3);
  } else if (id == menu_id::kShowFps) {
    s.show_fps = flipped(s.show_fps);
  } else if (id == menu_id::kPaceOff) {
    s.pace = 0;
  } else if (id == menu_id::kPace60 || id == menu_id::kPace30) {
    s.pace = id == menu_id::kPace60 ? 60 : 30;
  } else if (id == menu_id::kControls) {
    box_ = controlsBox();
    return;
  } else if (id == menu_id::kAbout) {
    box_ = aboutBox();
    return;
  } else {
    return;
  }
  // Also when nothing changed (the resolution that is already set).
  store_.save();
  updateMenuChecks();
}

void WindowMenu::updateMenuChecks() {
  if (!built()) return;
  checks_ = menuChecks(store_.settings());
}

void WindowMenu::applyWindowScale(int n) {
  if (n < 1 || fullscreen_) return;
  // The size is for the picture alone; resizeWindow adds the strip.
  const PictureSize size = pictureSizeForWindowScale(n, store_.widescreenEnabled());
  resizeWindow(size.width, size.height);
}

void WindowMenu::resizeWindow(int pictureWidth, int pictureHeight) {
  if (window_ == nullptr || !window_->isOpen()) return;
  const int clientHeight = pictureHeight + stripHeight();
  // Centring works on the outer window, frame included, so the frame is added to the client size
  // here and its left and top are added to the corner again for setPosition. An outer size of 1300
  // x 1000 in a 1920 x 1040 work area at 0, 0 gives the corner 310, 20.
  const kp::FrameExtents frame = window_->frameExtents();
  const int outerWidth = pictureWidth + frame.left + frame.right;
  const int outerHeight = clientHeight + frame.top + frame.bottom;
  int x = 0, y = 0;
  centredWindowOrigin(window_->currentMonitor().workArea, outerWidth, outerHeight, x, y);
  window_->setClientSize(pictureWidth, clientHeight);
  window_->setPosition(x + frame.left, y + frame.top);
}

void WindowMenu::setFullscreen(bool on) {
  if (window_ == nullptr || !window_->isOpen() || on == fullscreen_) return;
  // The platform window keeps its placement (strip included) for the way back.
  window_->setBorderlessFullscreen(on);
  // From here stripHeight() gives 0 and drawFrame leaves the strip out, so the picture area covers
  // the whole window.
  fullscreen_ = on;
}

int WindowMenu::stripHeight() const { return built() && !fullscreen_ ? strip_ : 0; }

kp::RectI WindowMenu::pictureArea() const {
  if (window_ == nullptr) return {};
  const int strip = stripHeight();
  // With a strip of 19, a 1280 x 979 window gives a picture of 1280 x 960 at y = 19. A window
  // lower than the strip gives height 0, never a negative one.
  return {0, strip, window_->screenWidth(), std::max(0, window_->screenHeight() - strip)};
}

// Returning true takes the event out of the input. The full-screen keys are tested before the box,
// so they also work while one is shown.
bool WindowMenu::filterKey(int key, bool down, bool repeat, const kp::InputState& before) {
  const bool enter = key == kKeyEnter || key == kKeyKeypadEnter;
  if (key == kKeyF11) {
    // Repeats and the release are swallowed too, but only the first press toggles.
    if (down && !repeat) onMenuCommand(menu_id::kFullscreen);
    return true;
  }
  if (enter && down && (before.keyDown(kKeyLeftAlt) || before.keyDown(kKeyRightAlt))) {
    // Remembers that this press was swallowed, so that the release is swallowed as well, even when
    // Alt was let go first.
    enterTaken_ = true;
    if (!repeat) onMenuCommand(menu_id::kFullscreen);
    return true;
  }
  if (enter && !down && enterTaken_) {
    enterTaken_ = false;
    return true;
  }
  if (box_) {
    // The box is modal: its keys close it, none reach the game.
    if (down && !repeat && (enter || key == kKeySpace || key == kKeyEscape)) box_.reset();
    return true;
  }
  return false;
}

void WindowMenu::noteRect(const std::string& path) {
  // ImGui reports the rectangle of the last item submitted, so this has to be called directly
  // after the item it names.
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  rects_[path] = {min.x, min.y, max.x - min.x, max.y - min.y};
  if (ImGui::IsItemHovered()) hovered_.insert(path);
}

std::optional<kp::RectF> WindowMenu::entryRect(std::string_view path) const {
  const auto found = rects_.find(path);
  if (found == rects_.end()) return std::nullopt;
  return found->second;
}

void WindowMenu::drawEntries(const std::vector<MenuEntry>& entries, const std::string& path) {
  for (const MenuEntry& entry : entries) {
    // The path keeps the whole text, tab included: the full-screen entry is found under
    // "View/Fullscreen\tAlt+Enter", not under its visible label.
    const std::string here = path.empty() ? entry.text : path + "/" + entry.text;
    if (entry.id == 0) {
      const bool open = ImGui::BeginMenu(entry.text.c_str());
      // Recorded before the children are drawn, and also while the submenu is closed. EndMenu
      // belongs only to a BeginMenu that returned true.
      noteRect(here);
      if (open) {
        drawEntries(entry.entries, here);
        ImGui::EndMenu();
      }
      continue;
    }
    const size_t tab = entry.text.find('\t');
    // Without a tab, find gives npos and substr returns the whole text as the label.
    const std::string label = entry.text.substr(0, tab);
    const std::string shortcut = tab == std::string::npos ? std::string() : entry.text.substr(tab + 1);
    const bool chosen = ImGui::MenuItem(label.c_str(), shortcut.empty() ? nullptr : shortcut.c_str(),
                                        isChecked(entry.id));
    noteRect(here);
    // Runs in the middle of the ImGui frame; this works because a command changes settings, the
    // box and pending requests, but not the window itself.
    if (chosen) onMenuCommand(entry.id);
  }
}

// box_ says what should be shown, boxOpened_ whether ImGui has been told to open the popup. Each
// frame brings the second in line with the first.
void WindowMenu::drawBox() {
  if (!box_) {
    // Closed by a key: ImGui still has the popup open.
    if (boxOpened_ && ImGui::BeginPopupModal(kBoxPopupId)) {
      // Acts on the popup being drawn, so it has to stand between the Begin and End calls.
      ImGui::CloseCurrentPopup();
      ImGui::EndPopup();
    }
    boxOpened_ = false;
    return;
  }
  // One popup id for every box, so a box shown over another replaces it.
  const std::string title = box_->title + kBoxPopupId;
  if (!boxOpened_) {
    ImGui::OpenPopup(kBoxPopupId);
    boxOpened_ = true;
  }
  // With the pivot at 0.5, 0.5 the box stays centred at any size, also when another text changes
  // it.
  const ImVec2 centre(ImGui::GetIO().DisplaySize.x * 0.5f, ImGui::GetIO().DisplaySize.y * 0.5f);
  ImGui::SetNextWindowPos(centre, ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  if (!ImGui::BeginPopupModal(title.c_str(), nullptr,
                              ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
    return;
  }
  // Tabs line up the two columns of a line, as in a native message box.
  if (ImGui::BeginTable("##box", 2, ImGuiTableFlags_SizingFixedFit)) {
    const std::string& text = box_->text;
    size_t start = 0;
    // The `<=` gives an empty text, or one ending in a newline, its last blank row; after the last
    // line start is size + 1 and the loop ends.
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      const size_t tab = line.find('\t');
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      ImGui::TextUnformatted(line.substr(0, tab).c_str());
      // Skips a run of tabs: "Z\t\t\tSquare" becomes "Z" and "Square". A line without a tab fills
      // only the first column.
      const size_t second = tab == std::string::npos ? std::string::npos : line.find_first_not_of('\t', tab);
      if (second != std::string::npos) {
        ImGui::TableSetColumnIndex(1);
        ImGui::TextUnformatted(line.substr(second).c_str());
      }
      start = end + 1;
    }
    ImGui::EndTable();
  }
  ImGui::Separator();
  const bool ok = ImGui::Button(kBoxOk, ImVec2(80, 0));
  noteRect("box/OK");
  if (ok) {
    // boxOpened_ stays true until the next frame, which finds no box and clears it.
    box_.reset();
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void WindowMenu::drawFrame() {
  if (!built()) return;
  // Emptied every frame, so entries of a menu that has closed are no longer found.
  rects_.clear();
  hovered_.clear();
  drawnStripHeight_ = 0;
  ui_->frameBegin();
  if (!fullscreen_ && ImGui::BeginMainMenuBar()) {
    drawnStripHeight_ = ImGui::GetWindowHeight();
    drawEntries(windowMenuBar(), "");
    ImGui::EndMainMenuBar();
  }
  // Drawn outside the strip's block, so a box also appears in full screen.
  drawBox();
  ui_->frameEnd();
}
