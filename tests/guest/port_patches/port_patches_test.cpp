// The guest program port_patches.c as generated code: its calls of the five
// replaced game routines reach the port patches through the binding
// wrappers, with the arguments where the game's calls leave them. Every
// case the guest prints is checked bit for bit against the routines'
// arithmetic worked out here from the inputs the guest printed with it.
//
// The guest runs in the game thread's rounding mode: toward zero, which the
// loop poll keeps, or the host's nearest when BMQAC_EECHOP=0 lets the thread
// keep its own. The projection is worked out toward zero either way, the
// other routines in the thread's mode. BMQAC_CULLWIDE and BMQAC_ZONESTATS
// are read at the handlers' first call; other registrations of these cases
// set them.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "guest_runner.h"
#include "handler_registers.h"
#include "port_patches.h"
#include "port_settings.h"
#include "ps2_runtime.h"
#include "scripted_scheduler.h"

// The guest's settings call: what the menu would change between two frames.
namespace port_patch_guest {
void setPortSettings(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  PortSettings& s = settings();
  s.widescreen = int32_t(ps2_stubs::argU32(ctx, 0));
  s.draw_distance = int32_t(ps2_stubs::argU32(ctx, 1));
  s.look_speed = int32_t(ps2_stubs::argU32(ctx, 2));
}
}  // namespace port_patch_guest

namespace {

using Words = std::vector<uint32_t>;

// "name w w | w w | ..." as the groups of words between the bars.
struct CaseLine {
  std::string name;
  std::vector<Words> groups;
};

std::vector<CaseLine> parseLines(const std::string& output) {
  std::vector<CaseLine> lines;
  std::istringstream in(output);
  std::string text;
  while (std::getline(in, text)) {
    std::istringstream fields(text);
    CaseLine line;
    fields >> line.name;
    line.groups.emplace_back();
    std::string field;
    while (fields >> field) {
      if (field == "|") {
        line.groups.emplace_back();
      } else {
        line.groups.back().push_back(uint32_t(std::stoul(field, nullptr, 16)));
      }
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

float f32(uint32_t w) { return std::bit_cast<float>(w); }
uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

bool cullingKeptNarrow() {
  const char* v = std::getenv("BMQAC_CULLWIDE");
  return v && v[0] == '0';
}
bool zoneStatsCounted() { return std::getenv("BMQAC_ZONESTATS") != nullptr; }

// The rounding mode of the game thread once it has gone round a loop.
int threadRounding() {
  const char* v = std::getenv("BMQAC_EECHOP");
  return v && v[0] == '0' ? FE_TONEAREST : FE_TOWARDZERO;
}

// A rounding mode for the scope's lifetime.
class ScopedRounding {
 public:
  explicit ScopedRounding(int mode) : saved_(std::fegetround()) { std::fesetround(mode); }
  ~ScopedRounding() { std::fesetround(saved_); }
  ScopedRounding(const ScopedRounding&) = delete;
  ScopedRounding& operator=(const ScopedRounding&) = delete;

 private:
  int saved_;
};

template <typename Body>
auto inRounding(int mode, Body&& body) {
  ScopedRounding rounding(mode);
  return body();
}

class GuestPortPatchesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings the guest sets are the ones that count.
    for (const char* name : {"BMQAC_WIDESCREEN", "BMQAC_DRAWDIST", "BMQAC_LOOKSPEED"}) unsetenv(name);
    ASSERT_TRUE(kiln_test::loadGuestProgram(runtime, KILN_GUEST_ELF));
    zoneCountsBefore = port_patches::zoneTestCounts();
    ScriptedScheduler scheduler = ScriptedScheduler::seededRandom(11, 0.05);
    kiln_test::GuestRunner runner(runtime, scheduler);
    // The game thread starts in nearest; its first loop poll takes it to
    // toward zero unless BMQAC_EECHOP says no. The test's own mode comes back.
    const kiln_test::GuestRunResult r =
        inRounding(FE_TONEAREST, [&] { return runner.run(runtime.mainContext, 5'000'000); });
    ASSERT_TRUE(r.exited) << r.describe() << "\n" << r.output;
    ASSERT_EQ(r.exitCode, 0) << r.output;
    output = r.output;
    lines = parseLines(r.output);
  }

  // The lines of one kind; the count the guest's table has.
  std::vector<CaseLine> cases(const std::string& name, size_t expectedCount, size_t groups) {
    std::vector<CaseLine> out;
    for (const CaseLine& l : lines) {
      if (l.name == name) out.push_back(l);
    }
    EXPECT_EQ(out.size(), expectedCount) << name << " lines in\n" << output;
    for (const CaseLine& l : out) EXPECT_EQ(l.groups.size(), groups) << name;
    return out;
  }

  PS2Runtime runtime;
  std::string output;
  std::vector<CaseLine> lines;
  port_patches::ZoneTestCounts zoneCountsBefore;  // the process's counts go on from run to run
};

// ---- projection ------------------------------------------------------------------

// The product of the rows (s,0,0,0), (0,s,0,0), (0,0,0,1), (0,0,1,0) with the
// rows (ax,0,0,0), (0,ay,0,0), (0,0,az,0), (cx,cy,cz,1), every term of every
// entry evaluated, in the rounding mode in force. Inputs come through
// volatile so that nothing is folded at compile time in another mode.
[[gnu::noinline]] Words projectionProduct(const Words& in, bool widescreen) {
  volatile float v[9];
  for (int i = 0; i < 9; ++i) v[i] = f32(in[i]);
  const float s = v[0], ay = v[2], cx = v[3], cy = v[4], zmin = v[5], zmax = v[6], nearz = v[7], farz = v[8];
  float ax = v[1];
  if (widescreen) ax = ax * 0.75f;
  const float depth = farz - nearz;
  const float az = ((farz * nearz) * (zmax - zmin)) / depth;
  const float cz = (farz * zmin - nearz * zmax) / depth;
  const float a[4][4] = {{s, 0, 0, 0}, {0, s, 0, 0}, {0, 0, 0, 1}, {0, 0, 1, 0}};
  const float b[4][4] = {{ax, 0, 0, 0}, {0, ay, 0, 0}, {0, 0, az, 0}, {cx, cy, cz, 1}};
  Words m;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      float sum = a[i][0] * b[0][j];
      for (int k = 1; k < 4; ++k) sum = sum + a[i][k] * b[k][j];
      m.push_back(bits(sum));
    }
  }
  return m;
}

[[gnu::noinline]] uint32_t oneThird() {
  volatile float one = 1.0f, three = 3.0f;
  return bits(one / three);
}

TEST_F(GuestPortPatchesTest, ProjectionMatricesAreTheProductTakenTowardZero) {
  const std::vector<CaseLine> projections = cases("projection", 6, 3);
  const uint32_t third = inRounding(threadRounding(), oneThird);
  int towardZeroShows = 0;
  for (const CaseLine& c : projections) {
    ASSERT_EQ(c.groups[0].size(), 10u);
    ASSERT_EQ(c.groups[1].size(), 16u);
    ASSERT_EQ(c.groups[2].size(), 2u);
    const bool widescreen = c.groups[0][0] != 0;
    const Words in(c.groups[0].begin() + 1, c.groups[0].end());
    const Words expected = inRounding(FE_TOWARDZERO, [&] { return projectionProduct(in, widescreen); });
    EXPECT_EQ(c.groups[1], expected) << "widescreen " << widescreen << " s " << f32(in[0]);
    if (inRounding(FE_TONEAREST, [&] { return projectionProduct(in, widescreen); }) != expected) ++towardZeroShows;
    // The guest's own division rounds in the thread's mode before and after.
    EXPECT_EQ(c.groups[2], (Words{third, third}));
  }
  EXPECT_GE(towardZeroShows, 2) << "the cases must tell the rounding modes apart";
  // The worked example: rows (1,0,0,0), (0,1,0,0), (0,0,-1,1), (0,0,2,0), and
  // 0.75 in front in widescreen.
  ASSERT_GE(projections.size(), 2u);
  auto asFloats = [](const Words& w) {
    std::vector<float> f;
    for (uint32_t x : w) f.push_back(f32(x));
    return f;
  };
  EXPECT_EQ(asFloats(projections[0].groups[1]), (std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 1, 0, 0, 2, 0}));
  EXPECT_EQ(asFloats(projections[1].groups[1]),
            (std::vector<float>{0.75f, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 1, 0, 0, 2, 0}));
}

// ---- culling volume ------------------------------------------------------------------

struct Point {
  float x, y, z;
};

TEST_F(GuestPortPatchesTest, CullingVolumesFollowTheGamesArithmetic) {
  const bool narrow = cullingKeptNarrow();
  // The builder keeps the thread's rounding mode.
  ScopedRounding rounding(threadRounding());
  for (const CaseLine& c : cases("cull", 4, 5)) {
    ASSERT_EQ(c.groups[0].size(), 6u);
    ASSERT_EQ(c.groups[1].size(), 18u);
    const bool widescreen = c.groups[0][0] != 0;
    const float n = f32(c.groups[0][1]), k = f32(c.groups[0][2]), e = f32(c.groups[0][3]);
    const float angle = f32(c.groups[0][4]), factor = f32(c.groups[0][5]);
    const Words& index = c.groups[1];

    float h = factor;
    if (widescreen && !narrow) h = h * 1.3333334f;
    const float t = tanf((angle * 0.5f) * k);
    const float th = t * h;
    // Near corners at depth n, far ones at 1024: left/right by th, top/bottom by t.
    Point corner[8];
    for (int i = 0; i < 8; ++i) {
      const float depth = i < 4 ? n : 1024.0f;
      const float x = th * depth, y = t * depth;
      corner[i] = {(i & 1) ? x : -x, (i & 2) ? -y : y, -depth};
    }
    Words corners;
    for (const Point& p : corner) corners.insert(corners.end(), {bits(p.x), bits(p.y), bits(p.z)});
    EXPECT_EQ(c.groups[2], corners) << "widescreen " << widescreen;

    const float cz = -(n + 1024.0f) * 0.5f;
    const float dx = t * n, dy = th * n, dz = -n - cz;
    EXPECT_EQ(c.groups[3], (Words{0, 0, bits(cz), bits(sqrtf((dx * dx + dy * dy) + dz * dz))}));

    Words planes;
    for (int p = 0; p < 6; ++p) {
      const Point a = corner[index[3 * p] & 7], b = corner[index[3 * p + 1] & 7], q = corner[index[3 * p + 2] & 7];
      const Point u{b.x - a.x, b.y - a.y, b.z - a.z}, v{q.x - a.x, q.y - a.y, q.z - a.z};
      Point m{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
      const float length = sqrtf((m.y * m.y + m.x * m.x) + m.z * m.z);
      m = {m.x / length, m.y / length, m.z / length};
      if (((0.0f - a.y) * m.y + (0.0f - a.x) * m.x) + (e - a.z) * m.z >= 0.0f) m = {-m.x, -m.y, -m.z};
      planes.insert(planes.end(), {bits(a.x), bits(a.y), bits(a.z), bits(m.x), bits(m.y), bits(m.z)});
    }
    EXPECT_EQ(c.groups[4], planes) << "widescreen " << widescreen;
  }
}

// ---- look rates -----------------------------------------------------------------------

TEST_F(GuestPortPatchesTest, LookRatesFollowTheSquareRootOfTheSpeed) {
  // The handlers keep the thread's rounding mode, in double as in single.
  ScopedRounding rounding(threadRounding());
  for (const CaseLine& c : cases("look", 34, 2)) {
    ASSERT_EQ(c.groups[0].size(), 3u);
    ASSERT_EQ(c.groups[1].size(), 1u);
    const int32_t percent = int32_t(c.groups[0][0]);
    const int32_t stored = int32_t(c.groups[0][1]);
    const int32_t expected = percent == 100 ? stored : int32_t(std::llround(std::sqrt(percent / 100.0) * stored));
    EXPECT_EQ(int32_t(c.groups[1][0]), expected) << percent << "% of " << stored << " byte " << c.groups[0][2];
  }
}

// ---- zones ----------------------------------------------------------------------------

// The game's test on the printed inputs: settings and the two table words,
// the record, and the limit bytes of zones 0-7 of the current row.
bool gameShowsZone(uint32_t table, uint32_t row, const Words& record, const Words& limitWords) {
  if (table == 0 || row == 0xFFFFFFFFu || record[4] == 0) return true;
  uint8_t limits[8];
  std::memcpy(limits, limitWords.data(), 8);
  const float distance = std::max(f32(record[5]), 0.0f);
  const uint32_t ids = std::min<uint32_t>(record[4], 4);
  for (uint32_t i = 0; i < ids; ++i) {
    const uint32_t zone = record[i] & 0xFF;
    EXPECT_LT(zone, 8u) << "the case reads a limit the guest did not print";
    if (zone < 8 && distance >= float(limits[zone]) / 10.0f) return true;
  }
  return false;
}

TEST_F(GuestPortPatchesTest, ZoneTestsFollowTheGamesDistanceLimit) {
  // limit / 10 rounds in the thread's mode: 64 / 10 toward zero is the
  // guest's own 6.4f, which is then far enough.
  ScopedRounding rounding(threadRounding());
  uint64_t hidden = 0;
  const std::vector<CaseLine> zones = cases("zone", 13, 4);
  int visibleCases = 0;
  for (const CaseLine& c : zones) {
    ASSERT_EQ(c.groups[0].size(), 3u);
    ASSERT_EQ(c.groups[1].size(), 6u);
    ASSERT_EQ(c.groups[2].size(), 2u);
    ASSERT_EQ(c.groups[3].size(), 1u);
    const bool fullDistance = c.groups[0][0] != 0;
    const bool shown = gameShowsZone(c.groups[0][1], c.groups[0][2], c.groups[1], c.groups[2]);
    if (!shown) ++hidden;
    const uint32_t expected = fullDistance || shown ? 1 : 0;
    EXPECT_EQ(c.groups[3][0], expected) << "count " << c.groups[1][4] << " distance " << f32(c.groups[1][5]);
    visibleCases += expected;
  }
  // Both answers occur.
  EXPECT_GT(visibleCases, 0);
  EXPECT_LT(visibleCases, int(zones.size()));

  const port_patches::ZoneTestCounts counts = port_patches::zoneTestCounts();
  if (zoneStatsCounted()) {
    EXPECT_EQ(counts.tests - zoneCountsBefore.tests, zones.size());
    EXPECT_EQ(counts.hidden - zoneCountsBefore.hidden, hidden);
  } else {
    EXPECT_EQ(counts.tests, 0u);
  }
}

}  // namespace
