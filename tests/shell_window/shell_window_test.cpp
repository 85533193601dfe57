// The shell in a real window under the display (xvfb-run -a -s "-screen 0
// 1920x1080x24"): the run loop's drawing with the shell's hooks, a post chain
// that hands over a picture of four coloured quadrants, and input injected
// into the window as a player's would come. Screenshots of the open menu go
// to SHELL_WINDOW_SHOTS for a person to look at.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "frame_log.h"
#include "host_shell.h"
#include "perf_log.h"
#include "picture_in_window.h"
#include "platform/imgui_backend.h"
#include "platform/window.h"
#include "port_settings.h"
#include "run_loop_hooks.h"
#include "scratch_dir.h"
#include "shell_fakes.h"

namespace fs = std::filesystem;
namespace kp = kiln::platform;
using namespace shell_fakes;
using kiln_test::ScratchDir;

namespace {

constexpr kp::Rgba8 kRed{220, 0, 0, 255}, kGreen{0, 200, 0, 255}, kBlue{0, 0, 230, 255}, kWhite{255, 255, 255, 255};
constexpr int kF11 = 300, kEnter = 257, kLeftAlt = 342, kEscape = 256;
// One pass of the fake clock: 60 a second (500 ms is 30 passes).
constexpr int64_t kPassNs = 16'666'667;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int fileValue(const std::string& text, const std::string& key) {
  const size_t at = text.find("\n" + key + "=");
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + key.size() + 2);
}

kp::Rgba8 quadrantColour(float u, float v) {
  return v < 0.5f ? (u < 0.5f ? kRed : kGreen) : (u < 0.5f ? kBlue : kWhite);
}

// The shell the trampolines below reach (the run loop's hooks are plain functions).
HostShell* currentShell = nullptr;

bool presentTrampoline(int32_t w, int32_t h, uint32_t& id, int32_t& tw, int32_t& th, float (&rect)[4]) {
  return currentShell->presentFrame(w, h, id, tw, th, rect);
}
void overlayTrampoline() { currentShell->drawOverlay(); }
void pacingTrampoline() { currentShell->pacerTick(); }
void areaTrampoline(int32_t w, int32_t h, int32_t (&area)[4]) { currentShell->pictureArea(w, h, area); }

class ShellWindow : public ::testing::Test {
 protected:
  void SetUp() override { start({{"window_size", "1"}}, {}); }

  void start(const std::map<std::string, std::string>& settingsFile, std::map<std::string, std::string> env) {
    std::string text;
    for (const auto& [key, value] : settingsFile) text += key + "=" + value + "\n";
    std::ofstream(settingsPath_) << text;
    store_ = std::make_unique<PortSettingsStore>(settingsPath_, environmentOf({}));
    kp::WindowOptions options;
    options.title = "shell window test";
    options.inputHub = &hub_;
    ASSERT_TRUE(window_.open(options)) << "needs a display: run under xvfb-run -a -s \"-screen 0 1920x1080x24\"";
    window_.setTargetFrameRate(0);
    chain_.render = [this](int32_t w, int32_t h) { return pictureTexture(w, h); };
    perf_ = std::make_unique<PerfLog>(PerfLogLinks{&log_, &chain_, &frames_, [] { return 0.0; }, environmentOf({}), {}});
    HostShellLinks links;
    links.window = &window_;
    links.settings = store_.get();
    links.postChain = &chain_;
    links.perf = perf_.get();
    links.log = &log_;
    links.gameFrames = &frames_;
    links.environment = environmentOf(std::move(env));
    links.clock = &clock_;
    links.capturePath = dir_ / "framecap.bin";
    shell_ = std::make_unique<HostShell>(std::move(links));
    currentShell = shell_.get();
    hooks_.presentHook = presentTrampoline;
    hooks_.overlayHook = overlayTrampoline;
    hooks_.pacingHook = pacingTrampoline;
    hooks_.pictureAreaHook = areaTrampoline;
    const std::vector<uint32_t> black(640 * 512, 0xFF000000u);
    staging_ = kp::Texture::create(window_.gl(), 640, 512, kp::TextureFormat::Rgba8, black.data());
    window_.input().injectFocus(true);
  }

  void TearDown() override {
    currentShell = nullptr;
    shell_.reset();
    pictures_.clear();
    staging_.release();
    window_.close();
  }

  // The picture the post chain hands over, at exactly the size asked.
  uint32_t pictureTexture(int32_t w, int32_t h) {
    kp::Texture& t = pictures_[{w, h}];
    if (!t.valid()) {
      kp::Image image(w, h, kp::PixelFormat::Rgba8);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const kp::Rgba8 c = quadrantColour((x + 0.5f) / w, (y + 0.5f) / h);
          uint8_t* p = image.row(y) + 4 * x;
          p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
        }
      t = kp::Texture::fromImage(window_.gl(), image);
    }
    return t.id();
  }

  // One pass as the run loop makes it; the frame's picture is kept.
  void frame() {
    ASSERT_TRUE(window_.beginFrame());
    window_.canvas().clear(kp::kOpaqueBlack);
    drawRunLoopPicture(window_, hooks_, staging_.ref(), 640, 448);
    shot_ = window_.readScreen();
    hooks_.pacingHook();
    window_.endFrame();
    // The input every reader saw after this poll: the full-screen keys never.
    const kp::InputState seen = hub_.snapshot();
    for (int key : {kF11, kEnter, kEscape}) keysSeen_ += seen.keyDown(key) || seen.keyPressed(key);
    clock_.advance(kPassNs);
    if (++passes_ % 2 == 0) frames_.fetch_add(1);
  }
  // Frames until the window has that client size (resizes arrive with the events).
  bool framesUntilSize(int w, int h, int limit = 120) {
    for (int i = 0; i < limit; ++i) {
      frame();
      if (window_.screenWidth() == w && window_.screenHeight() == h) return true;
    }
    return false;
  }
  // Injected input arrives with the poll at the end of a frame, so ImGui sees
  // it in the frame after; a new popup settles its place one frame later.
  void click(std::string_view entry) {
    hover(entry);
    // The press waits until ImGui sees the mouse over the entry: on a loaded
    // machine a popup can still move, or a neighbour's submenu hold the
    // mouse, for a few frames more.
    for (int i = 0; i < 60 && !shell_->menu.entryHovered(entry); ++i) hover(entry);
    ASSERT_TRUE(shell_->menu.entryHovered(entry)) << "never under the mouse: " << entry;
    window_.input().injectMouseButton(0, true);
    frame();
    window_.input().injectMouseButton(0, false);
    for (int i = 0; i < 3; ++i) frame();
  }
  void hover(std::string_view entry) {
    const std::optional<kp::RectF> r = shell_->menu.entryRect(entry);
    ASSERT_TRUE(r.has_value()) << "not drawn: " << entry;
    window_.input().injectMouseMove(r->x + r->width / 2, r->y + r->height / 2);
    for (int i = 0; i < 3; ++i) frame();
  }
  void tap(int key) {
    window_.input().injectKey(key, true);
    frame();
    window_.input().injectKey(key, false);
    frame();
  }
  void saveShot(const std::string& name) {
    fs::create_directories(SHELL_WINDOW_SHOTS);
    EXPECT_TRUE(kp::writePng((fs::path(SHELL_WINDOW_SHOTS) / name).string(), shot_));
  }
  // The picture's quadrants where the presentation put them.
  void expectPictureBelowTheStrip(const std::string& when, bool fullscreen = false) {
    SCOPED_TRACE(when);
    const PortSettings& s = store_->settings();
    const kiln_test::PicturePlacement placement{true, s.aspect, s.widescreen != 0};
    const struct {
      float u, v;
    } probes[] = {{0.1f, 0.1f}, {0.9f, 0.1f}, {0.1f, 0.9f}, {0.9f, 0.9f}, {0.45f, 0.02f}, {0.97f, 0.99f}};
    // (Notices sit at the bottom centre, over the picture.)
    for (const auto& p : probes) {
      EXPECT_EQ(kiln_test::picturePixel(shot_, p.u * 100, p.v * 100, 100, 100, placement, fullscreen),
                quadrantColour(p.u, p.v))
          << p.u << "," << p.v;
    }
    const int strip = fullscreen ? 0 : kiln_test::menuStripPixels();
    EXPECT_EQ(shell_->menu.stripHeight(), strip);
    // The strip is the menu's, not the picture's: its background where no
    // title is, and no colour of the picture anywhere in it.
    if (strip > 0) {
      const ImVec4 bar = ImGuiStyle().Colors[ImGuiCol_MenuBarBg];
      EXPECT_EQ(shot_.at(shot_.width - 4, strip / 2),
                (kp::Rgba8{uint8_t(bar.x * 255 + 0.5f), uint8_t(bar.y * 255 + 0.5f), uint8_t(bar.z * 255 + 0.5f), 255}));
    }
    for (int y = 0; y < strip; ++y) {
      for (int x = 0; x < shot_.width; x += 7) {
        const kp::Rgba8 c = shot_.at(x, y);
        ASSERT_TRUE(c != kRed && c != kGreen && c != kBlue) << x << "," << y;
      }
    }
  }

  ScratchDir dir_;
  fs::path settingsPath_ = dir_ / kSettingsFileName;
  std::unique_ptr<PortSettingsStore> store_;
  kp::InputHub hub_;
  kp::Window window_;
  FakePostChain chain_;
  FakeClock clock_;
  FrameLog log_;
  std::atomic<uint64_t> frames_{0};
  std::unique_ptr<PerfLog> perf_;
  std::unique_ptr<HostShell> shell_;
  RunLoopHooks hooks_;
  kp::Texture staging_;
  std::map<std::pair<int, int>, kp::Texture> pictures_;
  kp::Image shot_;
  int passes_ = 0;
  int keysSeen_ = 0;
};

}  // namespace

TEST_F(ShellWindow, ThePictureStaysBelowTheMenuStripForEveryFrame) {
  // Window size 1, widescreen: an 854 x 480 picture area under the strip.
  const int strip = kiln_test::menuStripPixels();
  ASSERT_TRUE(framesUntilSize(854, 480 + strip));
  for (int i = 0; i < 120; ++i) {
    frame();
    ASSERT_EQ(shot_.width, 854);
    ASSERT_EQ(shot_.height, 480 + strip);
    expectPictureBelowTheStrip("frame " + std::to_string(i));
    if (HasFatalFailure() || HasFailure()) break;
  }
  EXPECT_EQ(shell_->menu.drawnStripHeight(), float(strip)) << "ImGui's menu bar is as high as the strip";
  EXPECT_EQ(chain_.requests.back().width, 853) << "16:9 of 854 x 480";
  EXPECT_EQ(chain_.requests.back().height, 480);
  int x = 0, y = 0;
  window_.position(x, y);
  const kp::MonitorInfo monitor = window_.currentMonitor();
  const kp::FrameExtents frame = window_.frameExtents();
  EXPECT_EQ(x - frame.left, monitor.workArea.x + (monitor.workArea.width - 854 - frame.left - frame.right) / 2)
      << "centred";
}

TEST_F(ShellWindow, MenuCommandsResizeTheWindowAndRewriteTheSettingsFile) {
  const int strip = kiln_test::menuStripPixels();
  ASSERT_TRUE(framesUntilSize(854, 480 + strip));
  click("View");
  ASSERT_TRUE(shell_->menu.entryRect("View/Window Size").has_value()) << "the View menu is open";
  hover("View/Window Size");
  ASSERT_TRUE(shell_->menu.entryRect("View/Window Size/2x  (960 lines)").has_value());
  saveShot("menu-view-window-size.png");
  click("View/Window Size/2x  (960 lines)");
  EXPECT_EQ(fileValue(readFile(settingsPath_), "window_size"), 2);
  ASSERT_TRUE(framesUntilSize(1707, 960 + strip)) << window_.screenWidth() << "x" << window_.screenHeight();
  frame();
  expectPictureBelowTheStrip("window size 2");
  EXPECT_TRUE(shell_->menu.isChecked(201));
  EXPECT_FALSE(shell_->menu.isChecked(200));

  click("Video");
  hover("Video/Aspect Ratio (4:3 mode)");
  saveShot("menu-video-aspect.png");
  click("Video/Widescreen (16:9)");
  EXPECT_EQ(fileValue(readFile(settingsPath_), "widescreen"), 0);
  ASSERT_TRUE(framesUntilSize(1280, 960 + strip)) << "widescreen off takes the 4:3 width at once";
  frame();
  expectPictureBelowTheStrip("4:3");
  EXPECT_EQ(chain_.requests.back().width, 1280);

  // A command from outside the menu (the same path a native menu's message takes).
  shell_->menu.onMenuCommand(menu_id::kWindowSizeFirst);
  ASSERT_TRUE(framesUntilSize(640, 480 + strip));
  EXPECT_EQ(fileValue(readFile(settingsPath_), "window_size"), 1);
  shell_->menu.onMenuCommand(menu_id::kFilterFirst);
  frame();
  EXPECT_EQ(chain_.requests.back().filter, 0);
  EXPECT_EQ(fileValue(readFile(settingsPath_), "filter"), 0);
}

TEST_F(ShellWindow, F11AndAltEnterToggleFullScreenOncePerPressWithoutReachingTheGame) {
  const int strip = kiln_test::menuStripPixels();
  ASSERT_TRUE(framesUntilSize(854, 480 + strip));
  int x0 = 0, y0 = 0;
  window_.position(x0, y0);
  const kp::MonitorInfo monitor = window_.currentMonitor();

  window_.input().injectKey(kF11, true);
  frame();
  // Held: the system's repeats, as the window's key callback hands them on.
  window_.input().onKey(kF11, true, true);
  window_.input().onKey(kF11, true, true);
  frame();
  window_.input().injectKey(kF11, false);
  ASSERT_TRUE(framesUntilSize(monitor.bounds.width, monitor.bounds.height));
  int x = 0, y = 0;
  window_.position(x, y);
  EXPECT_EQ(x, monitor.bounds.x);
  EXPECT_EQ(y, monitor.bounds.y);
  EXPECT_TRUE(shell_->menu.isFullscreen());
  EXPECT_EQ(fileValue(readFile(settingsPath_), "fullscreen"), 1);
  frame();
  expectPictureBelowTheStrip("full screen", true);
  EXPECT_FALSE(shell_->menu.entryRect("View").has_value()) << "no strip in full screen";
  saveShot("fullscreen.png");

  tap(kF11);
  ASSERT_TRUE(framesUntilSize(854, 480 + strip));
  window_.position(x, y);
  EXPECT_EQ(x, x0);
  EXPECT_EQ(y, y0);
  EXPECT_FALSE(shell_->menu.isFullscreen());

  // Alt+Enter does the same; Enter alone is the game's.
  window_.input().injectKey(kLeftAlt, true);
  frame();
  tap(kEnter);
  window_.input().injectKey(kLeftAlt, false);
  ASSERT_TRUE(framesUntilSize(monitor.bounds.width, monitor.bounds.height));
  window_.input().injectKey(kLeftAlt, true);
  frame();
  tap(kEnter);
  window_.input().injectKey(kLeftAlt, false);
  ASSERT_TRUE(framesUntilSize(854, 480 + strip));
  EXPECT_EQ(keysSeen_, 0) << "a full-screen key reached the input readers";

  window_.input().injectKey(kEnter, true);
  frame();
  EXPECT_TRUE(hub_.snapshot().keyDown(kEnter));
  window_.input().injectKey(kEnter, false);
  frame();
}

TEST_F(ShellWindow, BoxesNoticesAndTheFpsCounter) {
  const int strip = kiln_test::menuStripPixels();
  ASSERT_TRUE(framesUntilSize(854, 480 + strip));
  click("Help");
  saveShot("menu-help.png");
  click("Help/Controls");
  ASSERT_TRUE(shell_->menu.shownBox().has_value());
  EXPECT_EQ(shell_->menu.shownBox()->title, "Controls");
  frame();
  saveShot("controls-box.png");
  const std::string before = readFile(settingsPath_);
  tap(kEscape);
  EXPECT_FALSE(shell_->menu.shownBox().has_value()) << "Escape closes the box";
  EXPECT_EQ(keysSeen_, 0) << "the box's keys stay with the box";
  EXPECT_EQ(readFile(settingsPath_), before) << "the boxes change no setting";
  click("Help");
  click("Help/About");
  frame();
  ASSERT_TRUE(shell_->menu.entryRect("box/OK").has_value());
  saveShot("about-box.png");
  click("box/OK");
  EXPECT_FALSE(shell_->menu.shownBox().has_value());

  // The counter counts the game's frames: 30 a second at 60 host frames.
  shell_->menu.onMenuCommand(menu_id::kShowFps);
  for (int i = 0; i < 70; ++i) frame();
  EXPECT_EQ(shell_->overlay.shownFps(), 30);
  int yellow = 0;
  for (int y = strip + 8; y < strip + 30; ++y)
    for (int x = 10; x < 100; ++x) yellow += shot_.at(x, y) == kp::Rgba8{253, 249, 0, 255};
  EXPECT_GT(yellow, 20) << "the FPS text below the strip";

  // A notice shows for four seconds; a second one replaces it.
  shell_->menu.onMenuCommand(menu_id::kResolutionFirst + 4);
  frame();
  EXPECT_EQ(shell_->overlay.shownNotice(), 1);
  for (int i = 0; i < 120; ++i) frame();
  shell_->menu.onMenuCommand(menu_id::kWidescreen);
  frame();
  EXPECT_EQ(shell_->overlay.shownNotice(), 2);
  for (int i = 0; i < 230; ++i) frame();
  EXPECT_EQ(shell_->overlay.shownNotice(), 2) << "a full four seconds from the second notice";
  for (int i = 0; i < 15; ++i) frame();
  EXPECT_EQ(shell_->overlay.shownNotice(), 0);
}

class ShellWindowCapture : public ShellWindow {
 protected:
  void SetUp() override { start({{"window_size", "1"}}, {{"BMQAC_FRAMECAP", "0,0.5"}}); }
};

TEST_F(ShellWindowCapture, FrameCapturesHoldThePictureAreaAt160x90) {
  for (int i = 0; i < 45; ++i) frame();  // 0.75 s of the fake clock: the capture closed after 0.5 s
  const std::string bytes = readFile(dir_ / "framecap.bin");
  ASSERT_EQ(bytes.size() % Overlay::kCaptureRecordBytes, 0u);
  const size_t records = bytes.size() / Overlay::kCaptureRecordBytes;
  EXPECT_EQ(records, 30u) << "the frames of seconds 0 to 0.5";
  const auto word = [&](size_t record, size_t offset) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + record * Overlay::kCaptureRecordBytes + offset);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  };
  for (size_t r = 0; r < records; ++r) {
    EXPECT_EQ(word(r, 0), r + 1) << "call counter";
    EXPECT_EQ(word(r, 4), r / 2) << "game frames";
    EXPECT_EQ(word(r, 8), 0x1A0u) << "displayed frame buffer";
    EXPECT_EQ(word(r, 12), uint32_t(r * kPassNs / 1'000'000)) << "milliseconds";
  }
  // The last record's picture: the quadrants, with no strip in it.
  const auto* last = reinterpret_cast<const uint8_t*>(bytes.data() + (records - 1) * Overlay::kCaptureRecordBytes + 16);
  const auto pixel = [&](int x, int y) {
    const uint8_t* p = last + (y * Overlay::kCaptureWidth + x) * 3;
    return kp::Rgba8{p[0], p[1], p[2], 255};
  };
  EXPECT_EQ(pixel(20, 2), kRed);
  EXPECT_EQ(pixel(140, 2), kGreen);
  EXPECT_EQ(pixel(20, 87), kBlue);
  EXPECT_EQ(pixel(140, 87), kWhite);
}
