// The process-wide getters in a child process: its settings file lies beside
// the program, and each variable is given only in the child's environment.
#include <gtest/gtest.h>

#include <map>

#include "port_settings.h"
#include "shell_test_support.h"

using namespace shell_test;

namespace {

// Runs the installed probe once and returns the first line of its output, the one with the
// getters' values; the "record" line after it is cut off. A ScratchDir of its own keeps the
// settings file of one case from reaching the next.
std::string probeSettings(const std::string& ini, const std::map<std::string, std::optional<std::string>>& env) {
  ScratchDir dir;
  const auto probe = installProgram(kShellProbe, dir.path());
  // An empty ini writes no file at all, so such a case starts from the built-in defaults.
  if (!ini.empty()) writeText(dir / kSettingsFileName, ini);
  // Each variable starts as nullopt, which runProcess takes as "remove", so a value set in the
  // tester's own shell cannot change a result. The case's entries are laid over this afterwards
  // and win.
  std::map<std::string, std::optional<std::string>> full = {
      {"BMQAC_SCALE", std::nullopt}, {"BMQAC_WIDESCREEN", std::nullopt}, {"BMQAC_DRAWDIST", std::nullopt},
      {"BMQAC_LOOKSPEED", std::nullopt}, {"BMQAC_PACE", std::nullopt}};
  for (const auto& [name, value] : env) full[name] = value;
  const ProcessResult r = runProcess(probe, {"settings"}, full);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out.substr(0, r.out.find('\n'));
}

}  // namespace

// A variable that is given wins over the file even when its text is no usable number: with
// internal_resolution=5 in the file, BMQAC_SCALE=letters gives 1, not 5. Scale 12 comes back as 6,
// look speed 3 as 10 and 99999999999 as 200. Pace is not moved to a near value: 45 gives 0, not
// the file's 30. For widescreen "1yes" counts as on, while "on" and the empty string count as off.
TEST(SettingsEnvironment, GettersInAFreshProcess) {
  struct Case {
    std::string ini;
    std::map<std::string, std::optional<std::string>> env;
    std::string expected;
  } cases[] = {
      {"", {}, "scale=3 widescreen=1 drawdist=1 look=50 pace=0"},
      {"internal_resolution=2\nwidescreen=0\ndraw_distance=0\nlook_speed=80\npace=30\n", {},
       "scale=2 widescreen=0 drawdist=0 look=80 pace=30"},
      {"widescreen=0\n", {{"BMQAC_WIDESCREEN", "1yes"}}, "scale=3 widescreen=1 drawdist=1 look=50 pace=0"},
      {"", {{"BMQAC_WIDESCREEN", "0"}}, "scale=3 widescreen=0 drawdist=1 look=50 pace=0"},
      {"", {{"BMQAC_WIDESCREEN", "on"}}, "scale=3 widescreen=0 drawdist=1 look=50 pace=0"},
      {"", {{"BMQAC_WIDESCREEN", ""}}, "scale=3 widescreen=0 drawdist=1 look=50 pace=0"},
      {"", {{"BMQAC_DRAWDIST", "0"}}, "scale=3 widescreen=1 drawdist=0 look=50 pace=0"},
      {"draw_distance=0\n", {{"BMQAC_DRAWDIST", "1"}}, "scale=3 widescreen=1 drawdist=1 look=50 pace=0"},
      {"internal_resolution=5\n", {{"BMQAC_SCALE", "letters"}}, "scale=1 widescreen=1 drawdist=1 look=50 pace=0"},
      {"", {{"BMQAC_SCALE", "12"}}, "scale=6 widescreen=1 drawdist=1 look=50 pace=0"},
      {"", {{"BMQAC_LOOKSPEED", "3"}}, "scale=3 widescreen=1 drawdist=1 look=10 pace=0"},
      {"", {{"BMQAC_LOOKSPEED", "99999999999"}}, "scale=3 widescreen=1 drawdist=1 look=200 pace=0"},
      {"", {{"BMQAC_PACE", "60"}}, "scale=3 widescreen=1 drawdist=1 look=50 pace=60"},
      {"pace=30\n", {{"BMQAC_PACE", "45"}}, "scale=3 widescreen=1 drawdist=1 look=50 pace=0"},
  };
  for (const Case& c : cases) {
    std::string label = c.ini;
    for (const auto& [name, value] : c.env) label += " " + name + "=" + value.value_or("(unset)");
    EXPECT_EQ(probeSettings(c.ini, c.env), c.expected) << label;
  }
}

TEST(SettingsEnvironment, TheFileBesideTheProgramIsRead) {
  ScratchDir dir;
  const auto probe = installProgram(kShellProbe, dir.path());
  writeText(dir / kSettingsFileName, "aspect=2\nfilter=0\nfxaa=1\nsharpen=3\nwindow_size=4\nfullscreen=1\nshow_fps=1\n");
  // Run from another folder: the program's own folder counts, not the current one.
  const ProcessResult r = runProcess("/bin/sh", {"-c", "cd / && exec '" + probe.string() + "' settings"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The numbers follow the order in which printSettings prints the record. The file sets the
  // second to the eighth (2 0 1 3 4 1 1); the leading 3 and the closing 1 1 50 0 are the defaults
  // of settings it leaves out.
  EXPECT_NE(r.out.find("record 3 2 0 1 3 4 1 1 1 1 50 0"), std::string::npos) << r.out;
}
