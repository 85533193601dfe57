// The host pad sampler: keys and gamepads from the published input, stick
// shaping, scripted input on a clock, the input hook.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "pad_sampler.h"

namespace {

namespace kp = kiln::platform;

// A clock the test sets by hand.
int64_t fakeNanoseconds = 0;
// These two clocks count in seconds, unlike the nanosecond clock above.
double fakeVsync = 0;
double fakeFrame = 0;
int64_t readFakeNanoseconds() { return fakeNanoseconds; }
double readFakeVsync() { return fakeVsync; }
double readFakeFrame() { return fakeFrame; }

class PadSamplerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakeNanoseconds = 1'000'000'000'000;  // the first sample is the clock's zero
    fakeVsync = fakeFrame = 0;
  }

  // Built on first use, so a test can fill env beforehand, whether the constructor or the first
  // sample does the reading. Tests set variables before their first call to this.
  PadSampler& sampler() {
    if (!sampler_) {
      sampler_ = std::make_unique<PadSampler>(
          hub,
          [this](const char* name) -> const char* {
            ++environmentReads;
            const auto it = env.find(name);
            // The pointer refers to the string held in the map, so it stays good only while that
            // entry is unchanged. Null stands for an unset variable, as with getenv.
            return it == env.end() ? nullptr : it->second.c_str();
          },
          PadClockSources{readFakeNanoseconds, readFakeVsync, readFakeFrame});
    }
    return *sampler_;
  }

  void publish(const kp::InputState& s) { hub.publish(s); }
  // Starts from an empty state, so keys and gamepads from an earlier publish are gone.
  void holdKeys(std::initializer_list<int> keys) {
    kp::InputState s;
    for (int k : keys) s.keysDown.set(size_t(k));
    publish(s);
  }

  struct Sample {
    uint16_t buttons;
    uint8_t rx, ry, lx, ly;
  };
  Sample sample() {
    uint8_t block[32];
    // The block is filled with 0xCC so that a byte the sampler leaves unwritten fails the checks
    // below. That covers the 24 bytes after the sticks, which must be zeroed and not just skipped.
    std::memset(block, 0xCC, sizeof block);
    EXPECT_TRUE(sampler().sample(block, sizeof block));
    EXPECT_EQ(block[0], 0x01);
    EXPECT_EQ(block[1], 0x73);
    for (int i = 8; i < 32; ++i) EXPECT_EQ(block[i], 0) << i;
    return {uint16_t(block[2] | block[3] << 8), block[4], block[5], block[6], block[7]};
  }
  // Counts from the time set in SetUp. It matches script time only if the test's first sample is
  // taken at that point, because the first sample sets the zero.
  void atSeconds(double t) { fakeNanoseconds = 1'000'000'000'000 + int64_t(t * 1e9); }

  kp::InputHub hub;
  std::map<std::string, std::string> env;
  int environmentReads = 0;
  std::unique_ptr<PadSampler> sampler_;
};

// Buttons are active low: pressed(0x4000) is 0xBFFF, and pressed(0) is the neutral 0xFFFF.
uint16_t pressed(uint16_t bits) { return uint16_t(0xFFFF & ~bits); }

TEST_F(PadSamplerTest, NoInputIsNeutral) {
  const Sample s = sample();
  EXPECT_EQ(s.buttons, 0xFFFF);
  EXPECT_EQ(s.rx, 128);
  EXPECT_EQ(s.ry, 128);
  EXPECT_EQ(s.lx, 128);
  EXPECT_EQ(s.ly, 128);
}

TEST_F(PadSamplerTest, ShortOrMissingBlocksFail) {
  uint8_t block[32];
  std::memset(block, 0xCC, sizeof block);
  // One byte short is enough for a refusal, and a refused call leaves the block as it was.
  EXPECT_FALSE(sampler().sample(block, 31));
  EXPECT_FALSE(sampler().sample(nullptr, 32));
  for (uint8_t b : block) EXPECT_EQ(b, 0xCC);
}

TEST_F(PadSamplerTest, KeyboardButtonsAndStick) {
  // Direction keys press the direction button and push the left stick too. Opposite keys, such as
  // D with A, press both buttons while their stick pushes cancel out to 128.
  struct Case {
    std::initializer_list<int> keys;
    uint16_t buttons;
    uint8_t lx, ly;
  } cases[] = {
      {{68}, pressed(pad_bits::kRight), 255, 128},                     // D
      {{262}, pressed(pad_bits::kRight), 255, 128},                    // Right arrow
      {{65}, pressed(pad_bits::kLeft), 0, 128},                        // A
      {{87}, pressed(pad_bits::kUp), 128, 0},                          // W
      {{68, 83}, pressed(pad_bits::kRight | pad_bits::kDown), 234, 234},  // diagonal: 0.832 per axis
      {{65, 87}, pressed(pad_bits::kLeft | pad_bits::kUp), 21, 21},
      {{68, 65}, pressed(pad_bits::kRight | pad_bits::kLeft), 128, 128},
      {{88}, pressed(pad_bits::kCross), 128, 128},
      {{32}, pressed(pad_bits::kCross), 128, 128},
      {{256}, pressed(pad_bits::kCircle), 128, 128},
      {{320, 321}, pressed(pad_bits::kSquare | pad_bits::kTriangle), 128, 128},
      {{81, 69, 340, 344}, pressed(pad_bits::kL1 | pad_bits::kR1 | pad_bits::kL2 | pad_bits::kR2), 128, 128},
      {{257, 258}, pressed(pad_bits::kStart | pad_bits::kSelect), 128, 128},
  };
  for (const Case& c : cases) {
    holdKeys(c.keys);
    const Sample s = sample();
    EXPECT_EQ(s.buttons, c.buttons) << *c.keys.begin();
    EXPECT_EQ(s.lx, c.lx) << *c.keys.begin();
    EXPECT_EQ(s.ly, c.ly) << *c.keys.begin();
    EXPECT_EQ(s.rx, 128);
    EXPECT_EQ(s.ry, 128);
  }
}

// The values fit a dead zone of 0.15 with the remaining range stretched to full: 0.5 gives 0.35 /
// 0.85 = 0.412, and 127.5 + 0.412 * 127.5 is 180. The two axes are shaped together, so a push of
// (1, 1) gives 234 on each and not 255.
TEST_F(PadSamplerTest, StickShaping) {
  struct Case {
    float x, y;
    uint8_t bx, by;
  } cases[] = {
      {0.0f, 0.0f, 128, 128},  {0.1f, 0.1f, 128, 128},  {0.14f, 0.0f, 128, 128},
      {0.5f, 0.0f, 180, 128},  {0.0f, -0.6f, 128, 60},  {1.0f, 0.0f, 255, 128},
      {-1.0f, 0.0f, 0, 128},   {0.0f, 1.0f, 128, 255},  {1.0f, 1.0f, 234, 234},
  };
  for (const Case& c : cases) {
    uint8_t out[2];
    shapePadStick(c.x, c.y, out);
    EXPECT_EQ(out[0], c.bx) << c.x << "," << c.y;
    EXPECT_EQ(out[1], c.by) << c.x << "," << c.y;
  }
}

// Each stick is taken whole from the device that pushes it furthest, while buttons from all of
// them are combined. Pad 1's left push of 0.6 beats pad 0's 0.3, so LX is 128 and nothing of pad
// 0's push remains.
TEST_F(PadSamplerTest, GamepadsMergeWithTheStrongestStick) {
  kp::InputState s;
  s.gamepads[0].connected = true;
  s.gamepads[0].axes = {0.3f, 0.0f, 0.0f, 0.0f, -1, -1};
  s.gamepads[1].connected = true;
  s.gamepads[1].axes = {0.0f, -0.6f, 0.0f, 0.5f, -1, -1};
  s.gamepads[0].down.set(kp::kPadA);
  s.gamepads[1].down.set(kp::kPadLeftTrigger);
  publish(s);
  // Newly connected pads are announced on stderr; the text is captured only to keep it out of the
  // test output.
  testing::internal::CaptureStderr();
  Sample out = sample();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.lx, 128);
  EXPECT_EQ(out.ly, 60);
  EXPECT_EQ(out.rx, 128);
  EXPECT_EQ(out.ry, 180);
  EXPECT_EQ(out.buttons, pressed(pad_bits::kCross | pad_bits::kL2));

  // A keyboard push longer than the pads' wins the left stick.
  s.keysDown.set(68);
  publish(s);
  out = sample();
  EXPECT_EQ(out.lx, 255);
  // The key's push has length 1 against 0.6, and it replaces the pad's vertical push as well.
  EXPECT_EQ(out.ly, 128);
}

TEST_F(PadSamplerTest, GamepadButtonMapping) {
  struct Case {
    int button;
    uint16_t bit;
  } cases[] = {
      {kp::kPadDpadUp, pad_bits::kUp},        {kp::kPadDpadDown, pad_bits::kDown},
      {kp::kPadDpadLeft, pad_bits::kLeft},    {kp::kPadDpadRight, pad_bits::kRight},
      {kp::kPadA, pad_bits::kCross},          {kp::kPadB, pad_bits::kCircle},
      {kp::kPadX, pad_bits::kSquare},         {kp::kPadY, pad_bits::kTriangle},
      {kp::kPadLeftBumper, pad_bits::kL1},    {kp::kPadRightBumper, pad_bits::kR1},
      {kp::kPadLeftTrigger, pad_bits::kL2},   {kp::kPadRightTrigger, pad_bits::kR2},
      {kp::kPadStart, pad_bits::kStart},      {kp::kPadBack, pad_bits::kSelect},
      {kp::kPadLeftThumb, pad_bits::kL3},     {kp::kPadRightThumb, pad_bits::kR3},
      {kp::kPadGuide, 0},
  };
  testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    kp::InputState s;
    s.gamepads[3].connected = true;
    s.gamepads[3].down.set(size_t(c.button));
    publish(s);
    EXPECT_EQ(sample().buttons, pressed(c.bit)) << c.button;
  }
  testing::internal::GetCapturedStderr();
}

// Sampling twice with the same pad prints one line. The empty state in between makes the sampler
// forget the pad, so its return prints a second.
TEST_F(PadSamplerTest, ControllersAreAnnouncedEachTimeTheyAppear) {
  kp::InputState s;
  s.gamepads[1].connected = true;
  std::strcpy(s.gamepads[1].name.data(), "Test Pad");
  testing::internal::CaptureStderr();
  publish(s);
  sample();
  sample();
  publish(kp::InputState{});
  sample();
  publish(s);
  sample();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[pad] controller 1: Test Pad\n[pad] controller 1: Test Pad\n");
}

TEST_F(PadSamplerTest, PadScriptHoldsButtonsForFourTenths) {
  // Entries are time:mask pairs with the mask in hex, with or without 0x. The first one holds
  // Cross from 2.0 to 2.4, so it is down at 2.39 and up at 2.41.
  env["BMQAC_PADSCRIPT"] = "2.0:4000,3:0x10";
  struct Case {
    double t;
    uint16_t buttons;
  } cases[] = {{0.0, 0xFFFF},  {1.99, 0xFFFF}, {2.01, pressed(pad_bits::kCross)}, {2.39, pressed(pad_bits::kCross)},
               {2.41, 0xFFFF},  {3.1, pressed(pad_bits::kUp)}, {3.5, 0xFFFF}};
  for (const Case& c : cases) {
    atSeconds(c.t);
    EXPECT_EQ(sample().buttons, c.buttons) << c.t;
  }
}

TEST_F(PadSamplerTest, ScriptTimesCountFromTheFirstSample) {
  env["BMQAC_PADSCRIPT"] = "1:4000";
  // The first sample makes 50 s the zero. The next is 1.1 s later, inside the window from 1.0 to
  // 1.4.
  fakeNanoseconds = 50'000'000'000;
  EXPECT_EQ(sample().buttons, 0xFFFF);
  fakeNanoseconds += 1'100'000'000;
  EXPECT_EQ(sample().buttons, pressed(pad_bits::kCross));
}

TEST_F(PadSamplerTest, StickScriptReplacesTheSticks) {
  // The eight hex digits are RX, RY, LX and LY in block order, so 11223344 puts 0x11 in RX and
  // 0x44 in LY.
  env["BMQAC_STICKSCRIPT"] = "1:80800000,1.5:11223344";
  holdKeys({68});
  // The values do not matter here; this sample fixes the zero that the later times count from.
  Sample s = sample();
  atSeconds(0.5);
  s = sample();
  EXPECT_EQ(s.lx, 255);
  atSeconds(1.2);
  s = sample();
  EXPECT_EQ(s.rx, 0x80);
  EXPECT_EQ(s.ry, 0x80);
  EXPECT_EQ(s.lx, 0x00);
  EXPECT_EQ(s.ly, 0x00);
  EXPECT_EQ(s.buttons, pressed(pad_bits::kRight));  // buttons stay
  atSeconds(1.6);  // overlapping windows: the later entry wins
  s = sample();
  EXPECT_EQ(s.rx, 0x11);
  EXPECT_EQ(s.ly, 0x44);
  atSeconds(2.2);
  EXPECT_EQ(sample().rx, 0x11);
  // One second after the second entry its window is over, and the stick follows the held D key
  // again.
  atSeconds(2.5);
  EXPECT_EQ(sample().lx, 255);
}

// A lone number is a period in seconds: Start is down for the first half second of each, so "10"
// presses at 0, 10 and 20. The longer form adds a start time, a hex mask and an end time:
// "10,30,4000,60" presses Cross at 30 and 50 but nothing at 10 or 60. Zero and negative periods
// press nothing.
TEST_F(PadSamplerTest, AutostartPresses) {
  struct Case {
    const char* value;
    double t;
    uint16_t buttons;
  } cases[] = {
      {"10", 0.0, pressed(pad_bits::kStart)},  {"10", 0.499, pressed(pad_bits::kStart)},
      {"10", 0.5, 0xFFFF},                     {"10", 10.2, pressed(pad_bits::kStart)},
      {"10,30,4000,60", 10.2, 0xFFFF},         {"10,30,4000,60", 30.1, pressed(pad_bits::kCross)},
      {"10,30,4000,60", 50.4, pressed(pad_bits::kCross)}, {"10,30,4000,60", 60.1, 0xFFFF},
      {" +10x,junk", 20.3, pressed(pad_bits::kStart)},  {"0", 0.1, 0xFFFF}, {"-5", 0.1, 0xFFFF},
  };
  for (const Case& c : cases) {
    PadScripts scripts = parsePadScripts(c.value, nullptr, nullptr, nullptr);
    // The script clears bits in a word that starts neutral, so this must be reset for each case.
    uint16_t buttons = 0xFFFF;
    uint8_t sticks[4] = {};
    applyPadScripts(scripts, c.t, buttons, sticks);
    EXPECT_EQ(buttons, c.buttons) << c.value << " at " << c.t;
  }
}

TEST_F(PadSamplerTest, MalformedScriptsKeepTheEntriesBefore) {
  // "bad" has no colon, so parsing stops there and 3:40 is lost although it is well formed.
  const PadScripts s = parsePadScripts(nullptr, "1:10,2:20,bad,3:40", "x", "vsync");
  ASSERT_EQ(s.buttons.size(), 2u);
  EXPECT_EQ(s.buttons[1].time, 2.0);
  EXPECT_EQ(s.buttons[1].value, 0x20u);
  EXPECT_TRUE(s.sticks.empty());
  EXPECT_EQ(s.clock, PadClockMode::Vsync);
  // An entry with a colon is kept even if a part of it cannot be read: "zz" becomes mask 0 and the
  // missing time becomes 0.0. The trailing comma adds no third entry.
  const PadScripts t = parsePadScripts(nullptr, "1.25:zz,:4000,", nullptr, "Vsync");
  ASSERT_EQ(t.buttons.size(), 2u);
  EXPECT_EQ(t.buttons[0].time, 1.25);
  EXPECT_EQ(t.buttons[0].value, 0u);
  EXPECT_EQ(t.buttons[1].time, 0.0);
  EXPECT_EQ(t.clock, PadClockMode::Host);
  EXPECT_EQ(parsePadScripts(nullptr, nullptr, nullptr, "frame").clock, PadClockMode::Frame);
  // Clock names must match exactly, including case; other text falls back to the host clock.
  EXPECT_EQ(parsePadScripts(nullptr, nullptr, nullptr, "vsync2").clock, PadClockMode::Host);
}

TEST_F(PadSamplerTest, PadClockPicksTheTimeSource) {
  env["BMQAC_PADCLOCK"] = "vsync";
  env["BMQAC_PADSCRIPT"] = "2:4000";
  atSeconds(2.1);  // the host clock does not count here
  EXPECT_EQ(sample().buttons, 0xFFFF);
  // Only the vsync clock moves between the two samples, so the press at 2.1 must come from it.
  fakeVsync = 2.1;
  EXPECT_EQ(sample().buttons, pressed(pad_bits::kCross));
}

TEST_F(PadSamplerTest, FrameClock) {
  env["BMQAC_PADCLOCK"] = "frame";
  env["BMQAC_PADSCRIPT"] = "2:4000";
  // The very first sample already presses Cross, so frame time is used as it stands and not
  // counted from the first sample as host time is.
  fakeFrame = 2.2;
  EXPECT_EQ(sample().buttons, pressed(pad_bits::kCross));
}

TEST_F(PadSamplerTest, TheEnvironmentIsReadOnce) {
  env["BMQAC_PADSCRIPT"] = "0:4000";
  sample();
  const int reads = environmentReads;
  EXPECT_GT(reads, 0);
  env["BMQAC_PADSCRIPT"] = "0:10";
  // Still Cross from the old script; the new value would have pressed Up.
  EXPECT_EQ(sample().buttons, pressed(pad_bits::kCross));
  EXPECT_EQ(environmentReads, reads);
}

uint16_t hookSeen = 0;
// The fixture does not reset this counter. Another test that installs recordHook has to compare
// against the value it found.
int hookCalls = 0;
void recordHook(uint16_t buttons) {
  hookSeen = buttons;
  ++hookCalls;
}

TEST_F(PadSamplerTest, InputHookSeesTheFinalButtons) {
  // Start comes from the script and Cross from the held key, so seeing both shows that the hook
  // runs after scripts are applied.
  env["BMQAC_PADSCRIPT"] = "0:8";
  holdKeys({88});
  padInputHook = recordHook;
  sample();
  // The hook is global, so it is removed at once to keep later samples from reaching recordHook.
  padInputHook = nullptr;
  EXPECT_EQ(hookCalls, 1);
  EXPECT_EQ(hookSeen, pressed(pad_bits::kCross | pad_bits::kStart));
  uint8_t shortBlock[16];
  padInputHook = recordHook;
  // A refused block returns before the hook is called, so the count stays at 1.
  EXPECT_FALSE(sampler().sample(shortBlock, sizeof shortBlock));
  padInputHook = nullptr;
  EXPECT_EQ(hookCalls, 1);
}

}  // namespace
