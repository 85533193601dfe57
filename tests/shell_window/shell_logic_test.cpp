// The shell's window logic without a window: the picture fit through a fake
// post chain, window sizes and centring, menu commands and check marks against
// the settings file, frame pacing on a fake clock, the performance logs and
// the core placement.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "frame_log.h"
#include "frame_pacer.h"
#include "perf_log.h"
#include "performance_cores.h"
#include "picture_fit.h"
#include "port_settings.h"
#include "presentation.h"
#include "scratch_dir.h"
#include "shell_fakes.h"
#include "shell_requests.h"
#include "window_menu.h"
#include "window_sizing.h"

namespace fs = std::filesystem;
using namespace shell_fakes;
using kiln_test::ScratchDir;

namespace {

// Binary mode keeps the bytes as they are, so line endings compare exactly. A file that can't be
// opened gives an empty string rather than an error.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream is closed at the end of the statement, so the text is on disk before the
// caller's next line reads it.
void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The value of a key in a settings file's text; -1 when it has none.
int fileValue(const std::string& text, const std::string& key) {
  // The leading newline keeps a key from matching the tail of a longer one, and it also means a
  // key on the text's very first line is not found. The 2 added below steps over that newline and
  // the equals sign.
  const size_t at = text.find("\n" + key + "=");
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + key.size() + 2);
}

// A settings store over a scratch file, without environment overrides.
struct SettingsFixture {
  // The order of these members matters: the file path is built from the directory and the store
  // from the path. Destruction runs the other way, so the directory outlives the store.
  ScratchDir dir;
  fs::path file = dir / kSettingsFileName;
  PortSettingsStore store{file, environmentOf({})};
};

}  // namespace

TEST(PictureFit, PresentFrameFitsThePictureAndAsksThePostChainForThatSize) {
  // The expected places follow from centring with the halves rounded down. In the 4:3 row, 1080
  // lines give 1440 columns and (1920 - 1440) / 2 = 240. At 640:448 the width is 1542.86, taken as
  // 1543, and the 188.5 left on each side becomes 188. The empty area still asks for 1 x 1, so its
  // offset of -0.5 becomes -1.
  struct Row {
    const char* what;
    int32_t areaW, areaH, aspect, widescreen, filter, fxaa, sharpen;
    PostRequest request;
    float x, y;
  } rows[] = {
      {"16:9 fills a 16:9 area", 1920, 1080, 0, 1, 1, 0, 0, {1920, 1080, 1, false, 0.0f}, 0, 0},
      {"4:3", 1920, 1080, 0, 0, 0, 1, 1, {1440, 1080, 0, true, 0.3f}, 240, 0},
      {"square pixels, 640:448", 1920, 1080, 2, 0, 2, 0, 2, {1543, 1080, 2, false, 0.6f}, 188, 0},
      {"stretch fills the area", 1920, 1080, 1, 0, 1, 0, 3, {1920, 1080, 1, false, 1.0f}, 0, 0},
      {"widescreen wins over square pixels", 1920, 1080, 2, 1, 1, 0, 0, {1920, 1080, 1, false, 0.0f}, 0, 0},
      {"a tall area letterboxes 16:9", 800, 1000, 0, 1, 1, 0, 0, {800, 450, 1, false, 0.0f}, 0, 275},
      {"one pixel wide still gets a picture", 1, 1000, 0, 1, 1, 0, 0, {1, 1, 1, false, 0.0f}, 0, 499},
      {"an empty area", 0, 0, 0, 0, 1, 0, 0, {1, 1, 1, false, 0.0f}, -1, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A new store, menu and chain for each row, so that no setting or recorded request carries
    // over from the row before.
    SettingsFixture f;
    PortSettings& s = f.store.settings();
    s.aspect = row.aspect;
    s.widescreen = row.widescreen;
    s.filter = row.filter;
    s.fxaa = row.fxaa;
    s.sharpen = row.sharpen;
    ShellRequests requests;
    WindowMenu menu(f.store, requests);
    FakePostChain chain;
    Presenter presenter({nullptr, &menu, &f.store, &requests, nullptr, nullptr, &chain, environmentOf({}), {}});
    uint32_t texture = 0;
    int32_t w = 0, h = 0;
    float rect[4] = {};
    ASSERT_TRUE(presenter.presentFrame(row.areaW, row.areaH, texture, w, h, rect));
    // This has to be an assertion that stops the test, because the next line indexes the first
    // request. It also fails if one present asks the chain twice.
    ASSERT_EQ(chain.requests.size(), 1u);
    const PostRequest& asked = chain.requests[0];
    EXPECT_EQ(asked.width, row.request.width);
    EXPECT_EQ(asked.height, row.request.height);
    EXPECT_EQ(asked.filter, row.request.filter);
    EXPECT_EQ(asked.fxaa, row.request.fxaa);
    EXPECT_FLOAT_EQ(asked.sharpen, row.request.sharpen);
    EXPECT_EQ(texture, chain.texture);
    EXPECT_EQ(w, row.request.width);
    EXPECT_EQ(h, row.request.height);
    EXPECT_EQ(rect[0], row.x);
    EXPECT_EQ(rect[1], row.y);
    // The rectangle has the texture's own size, so the picture the post chain scaled is drawn one
    // to one and not scaled a second time.
    EXPECT_EQ(rect[2], float(w));
    EXPECT_EQ(rect[3], float(h));
  }
}

TEST(PictureFit, WithoutAPictureFromThePostChainTheRunLoopShowsItsOwn) {
  SettingsFixture f;
  ShellRequests requests;
  WindowMenu menu(f.store, requests);
  FakePostChain chain;
  // The fake still records the request but returns false and leaves the output texture untouched.
  chain.answer = false;
  ScratchDir dir;
  FrameLog log;
  ASSERT_TRUE(log.open((dir / "frames.csv").string()));
  PerfLog perf({&log, &chain, nullptr, [] { return 5.0; }, environmentOf({}), {}});
  Presenter presenter({nullptr, &menu, &f.store, &requests, nullptr, &perf, &chain, environmentOf({}), {}});
  uint32_t texture = 0;
  int32_t w = 0, h = 0;
  float rect[4] = {};
  EXPECT_FALSE(presenter.presentFrame(640, 448, texture, w, h, rect));
  // The log buffers its lines, so without this flush a wrongly logged present could stay in memory
  // and the file comparison below would miss it.
  log.flush();
  EXPECT_EQ(readFile(dir / "frames.csv"), "t_ms,kind,a,b,dur_ms\n") << "no present is logged without a picture";

  // The absent chain of a build without the OpenGL backend answers no to all.
  AbsentPostChain absent;
  uint32_t out = 0;
  // Four bytes are one RGBA pixel, which is all the 1 x 1 read-back below asks for.
  uint8_t thumb[4] = {};
  EXPECT_FALSE(absent.postProcessDisplayedFrame(640, 448, 1, false, 0, out));
  EXPECT_FALSE(absent.readbackTexture(1, 640, 448, thumb, 1, 1));
  EXPECT_EQ(absent.displayedFbp(), -1);
}

// What the process's chain hands out follows later installs: a presentation
// made before the OpenGL backend was installed still reaches its chain.
TEST(PictureFit, TheProcessChainAnswersWithTheChainInstalledAtTheTime) {
  PostChain& process = postChain();
  // The answer of -1 depends on no chain being installed at this point, so a test that installs
  // one has to take it out again.
  EXPECT_EQ(process.displayedFbp(), -1);
  FakePostChain chain;
  installPostChain(&chain);
  EXPECT_EQ(process.displayedFbp(), 0x1A0);
  uint32_t texture = 0;
  EXPECT_TRUE(process.postProcessDisplayedFrame(320, 240, 2, true, 0.6f, texture));
  EXPECT_EQ(texture, 77u);
  ASSERT_EQ(chain.requests.size(), 1u);
  EXPECT_EQ(chain.requests[0].filter, 2);
  // Taking the fake out brings back the refusing answers through the same reference. The request
  // count checked last stays at 1, which shows that the second call no longer reached the fake.
  installPostChain(nullptr);
  EXPECT_EQ(process.displayedFbp(), -1);
  EXPECT_FALSE(process.postProcessDisplayedFrame(320, 240, 2, true, 0.6f, texture));
  EXPECT_EQ(chain.requests.size(), 1u);
}

// Heights are 480 lines per step. The wide width is 16:9 of that rounded up, so 853.33 becomes 854
// and 3413.33 becomes 3414, while the narrow width is a plain 640 per step. A scale of 0 or below
// gives an empty size.
TEST(WindowSizing, SizesForEveryWindowScale) {
  const struct {
    int n;
    PictureSize wide, narrow;
  } rows[] = {
      {1, {854, 480}, {640, 480}},     {2, {1707, 960}, {1280, 960}},   {3, {2560, 1440}, {1920, 1440}},
      {4, {3414, 1920}, {2560, 1920}}, {5, {4267, 2400}, {3200, 2400}}, {6, {5120, 2880}, {3840, 2880}},
      {0, {}, {}},                     {-1, {}, {}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(pictureSizeForWindowScale(row.n, true), row.wide) << row.n;
    EXPECT_EQ(pictureSizeForWindowScale(row.n, false), row.narrow) << row.n;
  }
  // The origin is the work area's corner plus half the spare room, rounded down: in the second row
  // x = 100 + (1920 - 1280) / 2 = 420 and y = 30 + 71 / 2 = 65. Each axis is limited on its own,
  // so the last row, too wide for its monitor, starts at the left edge 1920 yet is still centred
  // vertically at 262.
  const struct {
    kiln::platform::RectI work;
    int w, h, x, y;
  } centring[] = {
      {{0, 0, 1920, 1080}, 854, 499, 533, 290},
      {{100, 30, 1920, 1050}, 1280, 979, 420, 65},
      {{0, 0, 1920, 1080}, 2560, 1459, 0, 0},     // bigger than the work area: its top left corner
      {{1920, 0, 1280, 1024}, 1707, 500, 1920, 262},
  };
  for (const auto& c : centring) {
    // No row expects -1, so an output the function fails to write shows up as a mismatch.
    int x = -1, y = -1;
    centredWindowOrigin(c.work, c.w, c.h, x, y);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
  }
  // The strip is the font size plus the padding above and below, in whole pixels: 13 + 2 * 3 = 19,
  // and 19.5 + 6 = 25.5 becomes 26.
  EXPECT_EQ(menuStripHeight(13.0f, 3.0f), 19);
  EXPECT_EQ(menuStripHeight(19.5f, 3.0f), 26);
}

// Each command's effect on the settings, the file, the requests and the marks.
TEST(WindowMenuCommands, EveryCommandAgainstTheSettingsFile) {
  // In the requests, a window size of 0, a full-screen value of -1 and a notice of 0 mean that
  // nothing is pending. Turning widescreen off in a window asks for the current size 2 again,
  // because the width for that size has changed. Choosing a window size in full screen leaves just
  // the size request, while the saved full-screen setting goes to 0.
  struct Row {
    const char* what;
    std::string before;  // settings file before the command
    int id;
    // A value of -1 here means the key must be absent, since that is what fileValue returns for a
    // missing key. The pacing rows use it to show that the file was saved without a pace line.
    std::map<std::string, int> file;  // values in the file after; empty map: file not written
    int32_t windowSize, fullscreen, notice;  // requests left
    int32_t pace;
    std::vector<int> checked, unchecked;
  } rows[] = {
      {"resolution 5", "", 104, {{"internal_resolution", 5}}, 0, -1, 1, 0, {104}, {102}},
      {"the resolution already set still saves, without a notice", "", 102, {{"internal_resolution", 3}}, 0, -1, 0, 0,
       {102}, {}},
      {"aspect square", "", 122, {{"aspect", 2}}, 0, -1, 0, 0, {122}, {120, 121}},
      {"filter nearest", "", 130, {{"filter", 0}}, 0, -1, 0, 0, {130}, {131}},
      {"FXAA on", "", 140, {{"fxaa", 1}}, 0, -1, 0, 0, {140}, {}},
      {"FXAA off", "fxaa=1\n", 140, {{"fxaa", 0}}, 0, -1, 0, 0, {}, {140}},
      {"sharpen high", "", 153, {{"sharpen", 3}}, 0, -1, 0, 0, {153}, {150}},
      {"widescreen off resizes the window", "", 160, {{"widescreen", 0}}, 2, -1, 2, 0, {}, {160}},
      {"widescreen in full screen: no resize", "fullscreen=1\n", 160, {{"widescreen", 0}}, 0, -1, 2, 0, {210}, {}},
      {"widescreen with window size 0: no resize", "window_size=0\n", 160, {{"widescreen", 0}}, 0, -1, 2, 0, {},
       {200, 201, 202, 203, 204}},
      {"draw distance off", "", 161, {{"draw_distance", 0}}, 0, -1, 0, 0, {}, {161}},
      {"window size 4 leaves full screen", "fullscreen=1\n", 203, {{"window_size", 4}, {"fullscreen", 0}}, 4, -1, 0,
       0, {203}, {202, 210}},
      {"full screen on", "", 210, {{"fullscreen", 1}}, 0, 1, 3, 0, {210}, {200, 201, 202, 203, 204}},
      {"show FPS", "", 211, {{"show_fps", 1}}, 0, -1, 0, 0, {211}, {}},
      {"pacing even 30 is kept out of the file", "", 222, {{"pace", -1}}, 0, -1, 0, 30, {222}, {220}},
      {"pacing even 60 (no menu item)", "", 221, {{"pace", -1}}, 0, -1, 0, 60, {220}, {222}},
      {"pacing off", "pace=30\n", 220, {{"pace", -1}}, 0, -1, 0, 0, {220}, {222}},
      {"controls", "", 300, {}, 0, -1, 0, 0, {}, {}},
      {"about", "", 301, {}, 0, -1, 0, 0, {}, {}},
      {"an unknown id", "", 999, {}, 0, -1, 0, 0, {}, {}},
      {"an id between groups", "", 106, {}, 0, -1, 0, 0, {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SettingsFixture f;
    // The store already exists when its file is written. The rows with earlier settings work
    // because the store reads the file later than its construction, so loading it in the
    // constructor would break them.
    if (!row.before.empty()) writeFile(f.file, row.before);
    ShellRequests requests;
    WindowMenu menu(f.store, requests);
    menu.onMenuCommand(row.id);
    if (row.file.empty()) {
      // A missing file counts as empty text, so this one comparison covers both a file that was
      // created and one whose contents changed.
      EXPECT_EQ(fs::exists(f.file) ? readFile(f.file) : std::string(), row.before) << "the file was rewritten";
    } else {
      const std::string text = readFile(f.file);
      // Comparing the whole text with what the current settings serialize to catches a save made
      // before the setting changed, and any other key that went wrong along the way.
      ASSERT_EQ(text, settingsFileText(f.store.settings()));
      for (const auto& [key, value] : row.file) EXPECT_EQ(fileValue(text, key), value) << key;
    }
    EXPECT_EQ(requests.pendingWindowSize.load(), row.windowSize);
    EXPECT_EQ(requests.pendingFullscreen.load(), row.fullscreen);
    EXPECT_EQ(requests.pendingNotice.load(), row.notice);
    // The pacing mode is checked in memory because the file does not carry it after a command.
    EXPECT_EQ(f.store.settings().pace, row.pace);
    const MenuChecks checks = menuChecks(f.store.settings());
    for (int id : row.checked) EXPECT_TRUE(checks.test(size_t(id))) << id;
    for (int id : row.unchecked) EXPECT_FALSE(checks.test(size_t(id))) << id;
    EXPECT_EQ(menu.shownBox().has_value(), row.id == 300 || row.id == 301);
  }
}

TEST(WindowMenuCommands, CheckMarksFollowTheStoredSettings) {
  // Ids run upwards within a group: resolution n is 99 + n and window size n is 199 + n, up to 204
  // for size 5. Size 6 is a valid setting without an item, hence no mark. The last row shows that
  // a pace line in the file is read, although menu commands do not write one.
  struct Row {
    const char* what;
    std::string file;
    std::vector<int> checked;
  } rows[] = {
      {"defaults", "", {102, 120, 131, 150, 160, 161, 201, 220}},
      {"every switch on", "internal_resolution=6\naspect=1\nfilter=2\nfxaa=1\nsharpen=2\nwindow_size=5\nshow_fps=1\n",
       {105, 121, 132, 140, 152, 160, 161, 204, 211, 220}},
      {"window size 6 has no mark", "window_size=6\nwidescreen=0\ndraw_distance=0\n", {102, 120, 131, 150, 220}},
      {"window size 0 has no mark", "window_size=0\n", {102, 120, 131, 150, 160, 161, 220}},
      {"full screen: no window size", "fullscreen=1\nwindow_size=3\n", {102, 120, 131, 150, 160, 161, 210, 220}},
      {"even 30 from the file", "pace=30\n", {102, 120, 131, 150, 160, 161, 201, 222}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SettingsFixture f;
    writeFile(f.file, row.file);
    const MenuChecks checks = menuChecks(f.store.settings());
    std::vector<int> on;
    // Scanning ids upwards yields a sorted list, so the rows must list their marks in ascending
    // order. Comparing whole lists also catches marks that should not be set.
    for (int id = 0; id < menu_id::kCount; ++id) {
      if (checks.test(size_t(id))) on.push_back(id);
    }
    EXPECT_EQ(on, row.checked);
  }
}

TEST(WindowMenuCommands, TheBarHoldsEveryCommandOnce) {
  std::vector<int> ids;
  // The walk calls itself for submenus, which is why it is a std::function captured by reference.
  // Ids come out in menu order, each entry before its children.
  std::function<void(const std::vector<MenuEntry>&)> walk = [&](const std::vector<MenuEntry>& entries) {
    for (const MenuEntry& e : entries) {
      // Entries with id 0 run no command, so they are left out while their children are still
      // visited.
      if (e.id != 0) ids.push_back(e.id);
      walk(e.entries);
    }
  };
  walk(windowMenuBar());
  EXPECT_EQ(ids, (std::vector<int>{100, 101, 102, 103, 104, 105, 160, 161, 120, 121, 122, 130, 131, 132, 140, 150,
                                   151, 152, 153, 200, 201, 202, 203, 204, 210, 211, 220, 222, 300, 301}));
  ASSERT_EQ(windowMenuBar().size(), 3u);
  // The resolution label multiplies 640 x 448, so 3x reads 1920x1344, while the window size label
  // below counts 480 lines a step.
  EXPECT_EQ(windowMenuBar()[0].entries[0].entries[2].text, "3x  (1920x1344)");
  EXPECT_EQ(windowMenuBar()[1].entries[0].entries[1].text, "2x  (960 lines)");
  EXPECT_EQ(windowMenuBar()[1].entries[1].text, "Fullscreen\tAlt+Enter");
  EXPECT_NE(aboutBox().text.find("Settings are saved in \"Brookmead QAC.ini\" next to the game."), std::string::npos);
  EXPECT_EQ(controlsBox().title, "Controls");
}

// --- frame pacing -------------------------------------------------------------

namespace {

// The pacer comes last because it holds pointers to the clock and the frame counter and callbacks
// into this rig. The mode is read through a callback, so a test changes it by assigning to pace
// between ticks.
struct PacerRig {
  FakeClock clock;
  int32_t pace = 0;
  std::vector<int> targetRates;
  std::vector<std::pair<std::string, uint32_t>> events;
  std::atomic<uint64_t> frames{0};
  FramePacer pacer{{&clock, [this] { return pace; }, [this](int fps) { targetRates.push_back(fps); }, &frames,
                    [this](const char* kind, uint32_t a) { events.emplace_back(kind, a); }}};
};

}  // namespace

TEST(FramePacing, OffLogsTheModeAndLeavesTimeToTheWindow) {
  PacerRig rig;
  rig.pacer.pacerTick();
  // A second tick in the same mode must add neither a target rate nor an event, as both are sent
  // on a change of mode.
  rig.pacer.pacerTick();
  EXPECT_EQ(rig.targetRates, std::vector<int>{60});
  ASSERT_EQ(rig.events.size(), 1u);
  EXPECT_EQ(rig.events[0], (std::pair<std::string, uint32_t>{"pace", 0}));
  EXPECT_TRUE(rig.clock.sleeps.empty());
  EXPECT_EQ(rig.clock.pauses, 0);
}

TEST(FramePacing, EvenSixtyHoldsFixedDeadlinesAndReanchorsWhenLate) {
  PacerRig rig;
  rig.pace = 60;
  const int64_t anchor = rig.clock.now;
  rig.pacer.pacerTick();  // the change: anchor, then the first deadline
  EXPECT_EQ(rig.targetRates, std::vector<int>{0}) << "no window limiter under even pacing";
  EXPECT_GE(rig.clock.now, anchor + FramePacer::kFrameNs);
  // The spin moves the fake clock by one pause step at a time, so the wait may overshoot its
  // deadline by less than one step.
  EXPECT_LT(rig.clock.now, anchor + FramePacer::kFrameNs + rig.clock.pauseStep);
  // Sleeps of 1 ms while more than 1.5 ms remain, then the spin.
  ASSERT_FALSE(rig.clock.sleeps.empty());
  EXPECT_EQ(rig.clock.sleeps[0], anchor + 1'000'000);
  EXPECT_GT(rig.clock.pauses, 0);
  for (size_t i = 1; i < rig.clock.sleeps.size(); ++i) EXPECT_EQ(rig.clock.sleeps[i] - rig.clock.sleeps[i - 1], 1'000'000);

  // A frame that took 5 ms ends at the second deadline.
  rig.clock.advance(5'000'000);
  rig.pacer.pacerTick();
  // The second deadline is counted from the anchor and not from where the first wait ended. Small
  // overshoots therefore don't add up over many frames.
  EXPECT_GE(rig.clock.now, anchor + 2 * FramePacer::kFrameNs);
  EXPECT_LT(rig.clock.now, anchor + 2 * FramePacer::kFrameNs + rig.clock.pauseStep);

  // 20 ms late: no wait, and the next deadline counts from here.
  rig.clock.advance(FramePacer::kFrameNs + 20'000'000);
  const int64_t late = rig.clock.now;
  const size_t sleeps = rig.clock.sleeps.size();
  rig.pacer.pacerTick();
  // An unchanged clock rules out spinning as well as sleeping, since each pause would have moved
  // it.
  EXPECT_EQ(rig.clock.now, late);
  EXPECT_EQ(rig.clock.sleeps.size(), sleeps);
  // Without a new anchor the next deadline would already have passed and this tick would return at
  // once, giving a burst of short frames to catch up.
  rig.pacer.pacerTick();
  EXPECT_GE(rig.clock.now, late + FramePacer::kFrameNs);
  EXPECT_LT(rig.clock.now, late + FramePacer::kFrameNs + rig.clock.pauseStep);

  // Back to off: the window's limiter again, and a "pace" event per change.
  rig.pace = 0;
  rig.pacer.pacerTick();
  // Five ticks have run by now but just two rates were sent, one for each change of mode.
  EXPECT_EQ(rig.targetRates, (std::vector<int>{0, 60}));
  ASSERT_EQ(rig.events.size(), 2u);
  EXPECT_EQ(rig.events[1].second, 0u);
}

TEST(FramePacing, EvenThirtyWaitsForANewFrameAndAVerticalBlank) {
  PacerRig rig;
  rig.pace = 30;
  // The count starts at 100 instead of 0, so a wait that compared it with a fixed number instead
  // of the count at its start would fail.
  uint64_t vblanks = 100;
  const int64_t start = rig.clock.now;
  // A vertical blank every 16.68 ms of the fake clock.
  rig.clock.onAdvance = [&] { vblanks = 100 + uint64_t((rig.clock.now - start) / 16'683'350); };
  rig.pacer.pace30Wait();  // no vertical-blank source yet: nothing
  EXPECT_TRUE(rig.clock.sleeps.empty());
  rig.pacer.setVblankSource([&] { return vblanks; });

  // The game stops finishing frames: at most two vertical blanks a wait.
  rig.pacer.pace30Wait();
  EXPECT_EQ(vblanks, 102u);
  const int64_t afterFirst = rig.clock.now;
  // The bound is two vertical-blank periods plus one polling step of 250 microseconds, because the
  // wait can notice a blank that much late.
  EXPECT_LT(afterFirst - start, 2 * 16'683'350 + 250'000 + 1);
  for (size_t i = 1; i < rig.clock.sleeps.size(); ++i) EXPECT_LE(rig.clock.sleeps[i] - rig.clock.sleeps[i - 1], 250'000);

  // A new game frame: the next vertical blank ends the wait.
  rig.frames = 1;
  // The frame counter has moved since the last wait, so one blank is enough here, where the wait
  // before needed two.
  rig.pacer.pace30Wait();
  EXPECT_EQ(vblanks, 103u);

  // Vertical blanks that stop: never more than 100 ms.
  rig.clock.onAdvance = nullptr;
  // With no callback the blank count stays at 103 while sleeps still move the clock, so the time
  // limit is what ends the wait.
  const int64_t frozen = rig.clock.now;
  rig.pacer.pace30Wait();
  EXPECT_GE(rig.clock.now - frozen, FramePacer::kPace30LimitNs);
  EXPECT_LE(rig.clock.now - frozen, FramePacer::kPace30LimitNs + FramePacer::kPace30PollNs);

  // Another mode: no wait at all.
  rig.pace = 60;
  // The vertical-blank source is still set, so it is the mode alone that makes this call return
  // without sleeping.
  const size_t sleeps = rig.clock.sleeps.size();
  rig.pacer.pace30Wait();
  EXPECT_EQ(rig.clock.sleeps.size(), sleeps);
}

// --- performance logs -----------------------------------------------------------

namespace {

struct PerfRig {
  // The members declared below are already constructed when this body runs, so it can use the
  // directory and pass out their addresses. The log perf opens takes its path from the
  // environment, which is why the variable is added before the map is handed over.
  explicit PerfRig(std::map<std::string, std::string> env) {
    env["BMQAC_FRAMELOG"] = (dir / "frames.csv").string();
    perf = std::make_unique<PerfLog>(PerfLogLinks{&log, &chain, &frames, [this] { return now; }, environmentOf(env),
                                                  [this] { ++hookInstalls; }});
    perf->initPerfLog();
  }
  // Flushes first, then drops the header and the leading time column, so expectations don't depend
  // on when a line was logged.
  std::vector<std::string> lines() {
    log.flush();
    std::vector<std::string> out;
    std::istringstream in(readFile(dir / "frames.csv"));
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) out.push_back(line.substr(line.find(',') + 1));  // without the time
    return out;
  }
  // The entry point called once per present. It logs the present and, with latency on, reads back
  // the given texture.
  void present() { perf->measureInputLatency(5, 640, 448); }

  ScratchDir dir;
  FrameLog log;
  FakePostChain chain;
  std::atomic<uint64_t> frames{0};
  double now = 0;
  int hookInstalls = 0;
  // Declared last so that it is destroyed first, while the log, chain and counter it points to
  // still exist.
  std::unique_ptr<PerfLog> perf;
};

}  // namespace

TEST(PerfLog, PresentsFramesAndInputChangesGoToTheFrameLog) {
  PerfRig rig({});
  EXPECT_EQ(rig.hookInstalls, 1);
  EXPECT_FALSE(rig.perf->latencyOn());
  rig.now = 10;
  rig.present();
  rig.now = 26;
  rig.frames = 1;
  rig.present();
  rig.now = 43;
  rig.present();
  rig.perf->onPadInput(0xBFFF);
  rig.perf->onPadInput(0xBFFF);  // no change, no event
  rig.perf->onPadInput(0xFFFF);
  // A present line holds the game's frame counter, a 1 if it moved since the last present, and the
  // milliseconds since then: 26 - 10 = 16, then 43 - 26 = 17. An input line holds the new pad word
  // and the old one in decimal, 0xBFFF being 49151. The first change is from 65535, so the pad
  // word starts with all bits set.
  EXPECT_EQ(rig.lines(), (std::vector<std::string>{"present,0,0,0.000", "present,1,1,16.000", "frame,1,0,0.000",
                                                    "present,1,0,17.000", "input,49151,65535,0.000",
                                                    "input,65535,49151,0.000"}));
  EXPECT_EQ(rig.chain.readbacks, 0) << "no thumbnails without the latency measurement";
}

TEST(PerfLog, PresentsFlushTheLogAtMostOnceASecond) {
  PerfRig rig({});
  rig.now = 500;
  rig.present();
  // The file is read directly because the rig's lines() would flush the log and hide what is being
  // tested.
  EXPECT_EQ(readFile(rig.dir / "frames.csv").find("present"), std::string::npos) << "buffered";
  // This is 700 ms after the first present but more than a second after the clock's start at 0, so
  // the flush interval isn't measured from the last present.
  rig.now = 1200;
  rig.present();
  EXPECT_NE(readFile(rig.dir / "frames.csv").find("present,0,0,700.000"), std::string::npos);
}

TEST(PerfLog, APressIsTimedToTheFirstChangedPicture) {
  PerfRig rig(std::map<std::string, std::string>{{"BMQAC_LATENCY", "1"}});
  EXPECT_TRUE(rig.perf->latencyOn());
  // Presents every 16 ms; each read-back shows the previous present's picture.
  const auto presentWith = [&](uint8_t level) {
    // One thumbnail is queued for one read-back, which keeps the fake's queue in step with the
    // presents.
    rig.chain.thumbnails.push_back(flatThumbnail(level));
    rig.present();
    rig.now += 16;
  };
  rig.present();  // the first read-back has nothing yet
  rig.now += 16;
  presentWith(40);
  rig.perf->onPadInput(0xFFFF);  // the same word: nothing
  rig.perf->onPadInput(0xFFFE);  // a release would be 0 -> 1; this is a press
  const double pressedAt = rig.now;
  presentWith(40);  // the press is taken at the picture presented after it
  presentWith(41);  // a change of 1: not enough
  presentWith(90);  // changed
  const std::vector<std::string> lines = rig.lines();
  ASSERT_FALSE(lines.empty());
  const std::string& last = lines.back();
  // The line carries the pad word of the press, 0xFFFE or 65534, and a 1 for a change that was
  // found. The duration is cut off here and checked on its own.
  EXPECT_EQ(last.substr(0, last.rfind(',')), "latency,65534,1") << last;
  const double measured = std::atof(last.c_str() + last.rfind(',') + 1);
  EXPECT_GT(measured, 0.0);
  // The helper adds 16 after its last present, so now - 16 is when that present happened. The
  // press came at 32 and the last present at 64, which allows at most 32 ms.
  EXPECT_LE(measured, (rig.now - 16) - pressedAt);
}

TEST(PerfLog, AReleaseStartsNothingAndAStillPictureGivesUpAfterTwoSeconds) {
  PerfRig rig(std::map<std::string, std::string>{{"BMQAC_LATENCY", "1"}});
  rig.present();
  rig.now += 16;
  rig.perf->onPadInput(0xFFFE);  // press
  rig.chain.thumbnails.push_back(flatThumbnail(10));
  rig.present();
  rig.now += 16;
  rig.perf->onPadInput(0xFFFF);  // release: logged, not measured
  // 140 presents at 16 ms cover 2240 ms, enough to pass the two-second limit with the picture
  // unchanged.
  for (int i = 0; i < 140; ++i) {
    rig.chain.thumbnails.push_back(flatThumbnail(10));
    rig.present();
    rig.now += 16;
  }
  int latency = 0;
  for (const std::string& line : rig.lines()) {
    if (line.rfind("latency,", 0) == 0) {
      ++latency;
      // The 0 in the third column marks a measurement given up, against the 1 of a change that was
      // seen.
      EXPECT_EQ(line.substr(0, line.rfind(',')), "latency,65534,0") << line;
      EXPECT_GT(std::atof(line.c_str() + line.rfind(',') + 1), 2000.0);
    }
  }
  // Exactly one line shows that the release began no measurement and that the press was not
  // reported again after it was given up.
  EXPECT_EQ(latency, 1);
}

TEST(PerfLog, LatencyWithoutAFrameLogStillMeasures) {
  ScratchDir dir;
  FrameLog log;
  FakePostChain chain;
  std::atomic<uint64_t> frames{0};
  double now = 0;
  int installs = 0;
  PerfLog perf({&log, &chain, &frames, [&] { return now; }, environmentOf({{"BMQAC_LATENCY", "1"}}),
                [&] { ++installs; }});
  perf.initPerfLog();
  EXPECT_EQ(installs, 1);
  EXPECT_FALSE(log.enabled());
  // The read-back is asked for even with the log closed, so measuring must not hang on
  // log.enabled().
  perf.measureInputLatency(5, 64, 64);
  EXPECT_EQ(chain.readbacks, 1);

  // It shares the install counter with the first log, so an unchanged count of 1 means this one
  // installed nothing.
  PerfLog quiet({&log, &chain, &frames, [&] { return now; }, environmentOf({}), [&] { ++installs; }});
  quiet.initPerfLog();
  EXPECT_EQ(installs, 1) << "neither a log nor latency: no pad hook";
}

// --- performance cores ----------------------------------------------------------

TEST(PerformanceCores, CpuLists) {
  // Ranges include both ends, and a trailing newline is accepted because the lists are read from
  // files that end in one. Empty text is a valid empty list, distinct from the nullopt given for a
  // reversed range, letters or an empty item.
  const struct {
    const char* text;
    std::optional<std::vector<int>> cpus;
  } rows[] = {
      {"0-3", std::vector<int>{0, 1, 2, 3}},
      {"0-1,4,6-7\n", std::vector<int>{0, 1, 4, 6, 7}},
      {"5", std::vector<int>{5}},
      {"", std::vector<int>{}},
      {"3-1", std::nullopt},
      {"a-b", std::nullopt},
      {"1,,2", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(parseCpuList(row.text), row.cpus) << row.text;
}

TEST(PerformanceCores, OnlyHiddenOrAskedRunsOnHybridProcessorsMove) {
  // What makes a machine hybrid here is having both core directories. The second tree has cpu_core
  // alone, so even an explicit request doesn't move the process.
  ScratchDir hybrid, single;
  fs::create_directories(hybrid / "cpu_core");
  fs::create_directories(hybrid / "cpu_atom");
  writeFile(hybrid / "cpu_core" / "cpus", "0-7\n");
  writeFile(hybrid / "cpu_atom" / "cpus", "8-15\n");
  fs::create_directories(single / "cpu_core");
  writeFile(single / "cpu_core" / "cpus", "0-7\n");
  // An explicit BMQAC_PCORES of 0 wins over a hidden run, and KILN_HIDDEN counts when it is 1, not
  // merely when it is set.
  const struct {
    const char* what;
    std::map<std::string, std::string> env;
    bool hybridMachine;
    bool moved;
  } rows[] = {
      {"hidden", {{"KILN_HIDDEN", "1"}}, true, true},
      {"asked", {{"BMQAC_PCORES", "1"}}, true, true},
      {"refused even when hidden", {{"KILN_HIDDEN", "1"}, {"BMQAC_PCORES", "0"}}, true, false},
      {"neither", {}, true, false},
      {"hidden set to something else", {{"KILN_HIDDEN", "yes"}}, true, false},
      {"one kind of core", {{"BMQAC_PCORES", "1"}}, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<int> set;
    // The callback records the list and reports success in place of a real affinity call, so the
    // test process keeps its own placement.
    PerformanceCoreLinks links{environmentOf(row.env), row.hybridMachine ? hybrid.path() : single.path(),
                               [&](const std::vector<int>& cpus) {
                                 set = cpus;
                                 return true;
                               }};
    EXPECT_EQ(keepOnPerformanceCores(links), row.moved);
    // The moved rows expect cores 0 to 7, the list in cpu_core. In the other rows the set stays as
    // empty as it began.
    const std::vector<int> expected = row.moved ? std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7} : std::vector<int>{};
    EXPECT_EQ(set, expected);
  }
}
