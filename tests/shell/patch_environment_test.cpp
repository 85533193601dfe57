// BMQAC_CULLWIDE and BMQAC_ZONESTATS are read once per process, at the
// handler's first call: each case runs in a child process.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>

#include "shell_test_support.h"

using namespace shell_test;

namespace {

using Environment = std::map<std::string, std::optional<std::string>>;

// The environment is taken by value and emplace adds only names the case has not given, so the
// case's own values stand. A missing name goes in as nullopt, which is distinct from the empty
// string one case passes.
ProcessResult probe(const std::vector<std::string>& args, Environment env) {
  for (const char* name : {"BMQAC_CULLWIDE", "BMQAC_ZONESTATS", "BMQAC_WIDESCREEN", "BMQAC_DRAWDIST"}) {
    env.emplace(name, std::nullopt);
  }
  ScratchDir dir;  // no settings file: the defaults hold
  const ProcessResult r = runProcess(installProgram(kShellProbe, dir.path()), args, env);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r;
}

// Prints bit patterns, so the comparison is exact; regrouping the products could change the last
// bit. Width factor 1.0 gives x of about 0.5463 x 1.25 x 2 = 1.366, and 1.3333334 gives about
// 1.821; y stays near 1.093.
std::string corner1(float widthFactor) {
  // The probe's camera: near distance 2, angle factor 1, view angle 1.0,
  // horizontal factor 1.25.
  const float t = tanf((1.0f * 0.5f) * 1.0f);
  char line[64];
  std::snprintf(line, sizeof(line), "corner1 %08x %08x\n", std::bit_cast<uint32_t>(t * (1.25f * widthFactor) * 2.0f),
                std::bit_cast<uint32_t>(t * 2.0f));
  return line;
}

}  // namespace

TEST(PatchEnvironment, CullWideZeroKeepsTheGamesVolumeInWidescreen) {
  const std::vector<std::string> args{"cull", "1.0", "1.25"};
  EXPECT_EQ(probe(args, {{"BMQAC_WIDESCREEN", "1"}}).out, corner1(1.3333334f));
  EXPECT_EQ(probe(args, {{"BMQAC_WIDESCREEN", "1"}, {"BMQAC_CULLWIDE", "0"}}).out, corner1(1.0f));
  EXPECT_EQ(probe(args, {{"BMQAC_WIDESCREEN", "1"}, {"BMQAC_CULLWIDE", "1"}}).out, corner1(1.3333334f));
  EXPECT_EQ(probe(args, {{"BMQAC_WIDESCREEN", "0"}}).out, corner1(1.0f));
}

TEST(PatchEnvironment, ZoneStatsCountWhatTheGamesLimitWouldHide) {
  // With full draw distance the zones stay visible while hidden still counts what the limit would
  // take. Totals are running, so 40000 tests report twice.
  const ProcessResult counted = probe({"zones", "40000"}, {{"BMQAC_ZONESTATS", "1"}, {"BMQAC_DRAWDIST", "1"}});
  EXPECT_EQ(counted.out, "visible 40000 tests 40000 hidden 40000\n");
  EXPECT_EQ(counted.err,
            "[zone] 20000 tests, 20000 hidden by the original limit\n"
            "[zone] 40000 tests, 40000 hidden by the original limit\n");
  // An empty value still turns counting on.
  const ProcessResult limited = probe({"zones", "100"}, {{"BMQAC_ZONESTATS", ""}, {"BMQAC_DRAWDIST", "0"}});
  EXPECT_EQ(limited.out, "visible 0 tests 100 hidden 100\n");
  const ProcessResult quiet = probe({"zones", "100"}, {{"BMQAC_DRAWDIST", "1"}});
  EXPECT_EQ(quiet.out, "visible 100 tests 0 hidden 0\n");
  EXPECT_EQ(quiet.err, "");
}
