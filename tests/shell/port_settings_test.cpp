#include "port_settings.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>

#include "shell_test_support.h"

namespace fs = std::filesystem;
using namespace shell_test;

namespace {

std::vector<int32_t> fields(const PortSettings& s) {
  return {s.internal_resolution, s.aspect, s.filter, s.fxaa, s.sharpen, s.window_size,
          s.fullscreen, s.show_fps, s.widescreen, s.draw_distance, s.look_speed, s.pace};
}

PortSettings fromText(const std::string& text) {
  PortSettings s;
  applySettingsText(s, text);
  return s;
}

// A store over a file in a scratch folder, with the environment given.
struct Store {
  explicit Store(std::map<std::string, std::string> env = {}, const std::string& ini = "")
      : environment(std::move(env)) {
    if (!ini.empty()) writeText(dir / kSettingsFileName, ini);
    store = std::make_unique<PortSettingsStore>(dir / kSettingsFileName, [this](const char* name) {
      ++lookups[name];
      auto it = environment.find(name);
      return it == environment.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
  }
  ScratchDir dir;
  std::map<std::string, std::string> environment;
  std::map<std::string, int> lookups;
  std::unique_ptr<PortSettingsStore> store;
};

}  // namespace

TEST(PortSettings, DefaultsWithoutAFile) {
  Store s;
  EXPECT_EQ(fields(s.store->settings()), (std::vector<int32_t>{3, 0, 1, 0, 0, 2, 0, 0, 1, 1, 50, 0}));
  EXPECT_EQ(s.store->internalScale(), 3);
  EXPECT_TRUE(s.store->widescreenEnabled());
  EXPECT_TRUE(s.store->drawDistanceEnabled());
  EXPECT_EQ(s.store->lookSpeedPercent(), 50);
  EXPECT_EQ(s.store->paceSetting(), 0);
}

TEST(PortSettings, ValuesAreClampedAsRead) {
  struct Case {
    std::string line;
    std::vector<int32_t> expected;  // the twelve fields
  } cases[] = {
      {"internal_resolution=0", {1, 0, 1, 0, 0, 2, 0, 0, 1, 1, 50, 0}},
      {"internal_resolution=9", {6, 0, 1, 0, 0, 2, 0, 0, 1, 1, 50, 0}},
      {"look_speed=5", {3, 0, 1, 0, 0, 2, 0, 0, 1, 1, 10, 0}},
      {"look_speed=500", {3, 0, 1, 0, 0, 2, 0, 0, 1, 1, 200, 0}},
      {"aspect=-1\nfilter=7\nsharpen=4\nwindow_size=-3", {3, 0, 2, 0, 3, 0, 0, 0, 1, 1, 50, 0}},
      {"fxaa=5\nfullscreen=-2\nshow_fps=1\nwidescreen=0\ndraw_distance=0", {3, 0, 1, 1, 0, 2, 1, 1, 0, 0, 50, 0}},
      {"pace=30", {3, 0, 1, 0, 0, 2, 0, 0, 1, 1, 50, 30}},
      {"pace=60", {3, 0, 1, 0, 0, 2, 0, 0, 1, 1, 50, 0}},
      // Numbers beyond 32 bits saturate before they are clamped; one that
      // wraps to 30 modulo 2^32 is not taken for 30.
      {"internal_resolution=99999999999999999999", {6, 0, 1, 0, 0, 2, 0, 0, 1, 1, 50, 0}},
      {"look_speed=-99999999999999999999", {3, 0, 1, 0, 0, 2, 0, 0, 1, 1, 10, 0}},
      {"pace=4294967326\nfxaa=4294967296", {3, 0, 1, 1, 0, 2, 0, 0, 1, 1, 50, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(fields(fromText(c.line)), c.expected) << c.line;
}

TEST(PortSettings, LineSyntax) {
  // Blanks and a tab before "=", blanks before the value: read.
  EXPECT_EQ(fromText("fxaa \t = 1\n").fxaa, 1);
  // A blank before the key: not the key.
  EXPECT_EQ(fromText(" fxaa=1\n").fxaa, 0);
  // Comments, sections and lines without "=" are skipped; sections are not
  // tracked, so a key counts wherever it stands, and the last line wins.
  EXPECT_EQ(fromText("[controls]\ninternal_resolution=4\n;fxaa=1\n[fxaa=1\nfxaa\nsharpen=1\nsharpen=2\n").sharpen, 2);
  EXPECT_EQ(fromText("[controls]\ninternal_resolution=4\n").internal_resolution, 4);
  EXPECT_EQ(fromText(";fxaa=1\n[fxaa=1\nfxaa\n").fxaa, 0);
  // Carriage returns stay in the line and end the number; keys are exact.
  EXPECT_EQ(fromText("look_speed=120\r\nFXAA=1\r\nfilter=2x\r\nwindow_size=junk\n").look_speed, 120);
  EXPECT_EQ(fromText("FXAA=1\n").fxaa, 0);
  EXPECT_EQ(fromText("filter=2x\n").filter, 2);
  EXPECT_EQ(fromText("window_size=junk\n").window_size, 0);
  EXPECT_EQ(fromText("window_size=+4\n").window_size, 4);
}

TEST(PortSettings, LeadingIntegerReadsLikeAtoiWithinRange) {
  const std::pair<std::string, int32_t> cases[] = {
      {"42", 42}, {"  -7x", -7}, {"\t+5", 5}, {"", 0}, {"x1", 0}, {"- 1", 0},
      {"2147483647", INT32_MAX}, {"2147483648", INT32_MAX}, {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN}, {"000000000000000000000012", 12},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(leadingInteger(text), value) << text;
}

TEST(PortSettings, WriterWritesTheWholeFileWithoutPace) {
  Store s({}, "pace=30\nlook_speed=77\nfxaa=1\n");
  PortSettings& record = s.store->settings();
  EXPECT_EQ(record.pace, 30);
  record.internal_resolution = 5;
  ASSERT_TRUE(s.store->save());
  const std::string expected =
      "; Brookmead: Quiet Acres SE (PC) - settings, also changed from the window menu\n"
      "[video]\n"
      "; internal resolution: 1-6 x 640x448 (takes effect at the next start)\n"
      "internal_resolution=5\n"
      "; aspect: 0 4:3, 1 stretch to the window, 2 square pixels\n"
      "aspect=0\n"
      "; filter: 0 nearest, 1 bilinear, 2 sharp bilinear\n"
      "filter=1\n"
      "fxaa=1\n"
      "; sharpen (AMD CAS): 0 off, 1 low, 2 medium, 3 high\n"
      "sharpen=0\n"
      "; widescreen: 1 = hor+ 16:9 (wider 3D view; 2D is stretched)\n"
      "widescreen=1\n"
      "; draw_distance: 1 = full (grass and objects never vanish early), 0 = original PS2 limit\n"
      "draw_distance=1\n"
      "[window]\n"
      "; window_size: n x 480 lines, 4:3 or 16:9 wide (0 = keep)\n"
      "window_size=2\n"
      "fullscreen=0\n"
      "show_fps=0\n"
      "[controls]\n"
      "; look_speed: R1 look-around turn speed in percent of the original game (10-200)\n"
      "look_speed=77\n";
  EXPECT_EQ(readText(s.store->path()), expected);
  // The hand-written pace line is gone; the rest reads back the same.
  PortSettings reread;
  loadSettingsFile(reread, s.store->path());
  std::vector<int32_t> written = fields(record);
  written[11] = 0;
  EXPECT_EQ(fields(reread), written);
  EXPECT_FALSE(fs::exists(s.dir / (std::string(kSettingsFileName) + ".part")));
}

TEST(PortSettings, AFailedSaveKeepsTheOldFile) {
  Store s({}, "look_speed=77\n");
  s.store->settings().look_speed = 120;
  // The temporary file's place is taken by a folder: nothing can be written.
  fs::create_directories(s.dir / (std::string(kSettingsFileName) + ".part"));
  EXPECT_FALSE(s.store->save());
  EXPECT_EQ(readText(s.store->path()), "look_speed=77\n");
  EXPECT_EQ(s.store->settings().look_speed, 120);
}

TEST(PortSettings, LoadsOnceAndNeverAgain) {
  Store s({}, "sharpen=2\n");
  EXPECT_EQ(s.store->settings().sharpen, 2);
  writeText(s.store->path(), "sharpen=3\n");
  EXPECT_EQ(s.store->settings().sharpen, 2);
}

TEST(PortSettings, EnvironmentOverridesAreReadOnceAndWinOverTheMenu) {
  Store s({{"BMQAC_WIDESCREEN", "0"}, {"BMQAC_LOOKSPEED", "150"}, {"BMQAC_PACE", "60"}, {"BMQAC_SCALE", "5"}});
  PortSettings& record = s.store->settings();
  EXPECT_FALSE(s.store->widescreenEnabled());
  EXPECT_EQ(s.store->lookSpeedPercent(), 150);
  EXPECT_EQ(s.store->paceSetting(), 60);
  EXPECT_EQ(s.store->internalScale(), 5);
  // A menu change lands in the record, but the getters keep the variable's
  // answer, and the variable is not looked up again.
  record.widescreen = 1;
  record.look_speed = 20;
  s.environment["BMQAC_WIDESCREEN"] = "1";
  s.environment["BMQAC_SCALE"] = "2";
  EXPECT_FALSE(s.store->widescreenEnabled());
  EXPECT_EQ(s.store->lookSpeedPercent(), 150);
  EXPECT_EQ(s.store->internalScale(), 5);
  EXPECT_EQ(s.lookups["BMQAC_WIDESCREEN"], 1);
  EXPECT_EQ(s.lookups["BMQAC_SCALE"], 1);
  // Without a variable the getters follow the record at every call.
  EXPECT_TRUE(s.store->drawDistanceEnabled());
  record.draw_distance = 0;
  EXPECT_FALSE(s.store->drawDistanceEnabled());
}
