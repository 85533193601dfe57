/*
 * Builds the pad's 32-byte block from the host's keyboard and gamepads. PadSampler::sample drives
 * it: the first call parses the scripts and fixes the start of host time, then each call takes one
 * input snapshot, merges buttons and sticks, shapes the sticks and lays the scripts on top.
 * Buttons travel as one active-low word that starts at 0xFFFF and from which sources only clear
 * bits, so none undoes another's press. applyFallbackPadInput is a separate path that keeps no
 * state, with its own key table and no stick shaping.
 */
#include "pad_sampler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/process.h"

namespace kp = kiln::platform;

std::atomic<PadInputHook> padInputHook{nullptr};

namespace {

// The default sampler is given the two wrappers below rather than the sources themselves, so a
// source installed after the sampler exists still takes effect.
std::atomic<double (*)()> installedVsyncClock{nullptr};
std::atomic<double (*)()> installedFrameClock{nullptr};

double defaultVsyncSeconds() {
  const auto source = installedVsyncClock.load();
  return source ? source() : 0.0;
}
double defaultFrameSeconds() {
  const auto source = installedFrameClock.load();
  return source ? source() : 0.0;
}

struct ButtonMapping {
  int input;
  uint16_t bit;
};

// Gamepad buttons in GLFW's numbering, both triggers read as buttons.
constexpr ButtonMapping kGamepadButtons[] = {
    {kp::kPadDpadUp, pad_bits::kUp},          {kp::kPadDpadDown, pad_bits::kDown},
    {kp::kPadDpadLeft, pad_bits::kLeft},      {kp::kPadDpadRight, pad_bits::kRight},
    {kp::kPadA, pad_bits::kCross},            {kp::kPadB, pad_bits::kCircle},
    {kp::kPadX, pad_bits::kSquare},           {kp::kPadY, pad_bits::kTriangle},
    {kp::kPadLeftBumper, pad_bits::kL1},      {kp::kPadRightBumper, pad_bits::kR1},
    {kp::kPadLeftTrigger, pad_bits::kL2},     {kp::kPadRightTrigger, pad_bits::kR2},
    {kp::kPadStart, pad_bits::kStart},        {kp::kPadBack, pad_bits::kSelect},
    {kp::kPadLeftThumb, pad_bits::kL3},       {kp::kPadRightThumb, pad_bits::kR3},
};

// GLFW key codes.
constexpr int kKeySpace = 32, kKey1 = 49, kKey3 = 51;
constexpr int kKeyA = 65, kKeyC = 67, kKeyD = 68, kKeyE = 69, kKeyQ = 81, kKeyS = 83, kKeyV = 86, kKeyW = 87;
constexpr int kKeyX = 88, kKeyZ = 90, kKeyEscape = 256, kKeyEnter = 257, kKeyTab = 258;
constexpr int kKeyRight = 262, kKeyLeft = 263, kKeyDown = 264, kKeyUp = 265;
constexpr int kKeyKeypad0 = 320, kKeyKeypad1 = 321;
constexpr int kKeyLeftShift = 340, kKeyLeftControl = 341, kKeyRightShift = 344, kKeyRightControl = 345;

struct KeyRow {
  uint16_t bit;
  int key;
  int alternate;  // -1: none
};

// Arrows and WASD press the d-pad here and also push the left stick through keyboardStick. No row
// gives L3 or R3.
constexpr KeyRow kSamplerKeys[] = {
    {pad_bits::kUp, kKeyUp, kKeyW},         {pad_bits::kDown, kKeyDown, kKeyS},
    {pad_bits::kLeft, kKeyLeft, kKeyA},     {pad_bits::kRight, kKeyRight, kKeyD},
    {pad_bits::kCross, kKeyX, kKeySpace},   {pad_bits::kCircle, kKeyC, kKeyEscape},
    {pad_bits::kSquare, kKeyZ, kKeyKeypad0}, {pad_bits::kTriangle, kKeyV, kKeyKeypad1},
    {pad_bits::kL1, kKeyQ, -1},             {pad_bits::kR1, kKeyE, -1},
    {pad_bits::kL2, kKeyLeftShift, -1},     {pad_bits::kR2, kKeyRightShift, -1},
    {pad_bits::kStart, kKeyEnter, -1},      {pad_bits::kSelect, kKeyTab, -1},
};

constexpr KeyRow kFallbackKeys[] = {
    {pad_bits::kUp, kKeyUp, -1},          {pad_bits::kDown, kKeyDown, -1},
    {pad_bits::kLeft, kKeyLeft, -1},      {pad_bits::kRight, kKeyRight, -1},
    {pad_bits::kSquare, kKeyZ, -1},       {pad_bits::kCross, kKeyX, -1},
    {pad_bits::kCircle, kKeyC, -1},       {pad_bits::kTriangle, kKeyV, -1},
    {pad_bits::kL1, kKeyQ, -1},           {pad_bits::kR1, kKeyE, -1},
    {pad_bits::kL2, kKey1, -1},           {pad_bits::kR2, kKey3, -1},
    {pad_bits::kStart, kKeyEnter, -1},    {pad_bits::kSelect, kKeyRightShift, -1},
    {pad_bits::kL3, kKeyLeftControl, -1}, {pad_bits::kR3, kKeyRightControl, -1},
};

template <size_t N>
void pressKeys(const kp::InputState& input, const KeyRow (&rows)[N], uint16_t& buttons) {
  for (const KeyRow& row : rows)
    if (input.keyDown(row.key) || (row.alternate >= 0 && input.keyDown(row.alternate)))
      buttons &= uint16_t(~row.bit);
}

void pressGamepadButtons(const kp::GamepadState& pad, uint16_t& buttons) {
  for (const ButtonMapping& m : kGamepadButtons)
    if (pad.down.test(size_t(m.input))) buttons &= uint16_t(~m.bit);
}

// X, Y as a byte: 0 below -1, else 127.5 min(v, 1) + 128 truncated, in 0..255.
uint8_t shapedAxisByte(float v) {
  if (v < -1.0f) return 0;
  // At -1 this gives 0.5, which truncates to 0; 0 gives 128 and 1 gives 255.5, cut to 255.
  const float scaled = 127.5f * std::min(v, 1.0f) + 128.0f;
  return uint8_t(std::clamp(static_cast<int>(scaled), 0, 255));
}

void keyboardStick(const kp::InputState& input, float& x, float& y) {
  const auto held = [&](int a, int b) { return input.keyDown(a) || input.keyDown(b); };
  x = float(held(kKeyRight, kKeyD)) - float(held(kKeyLeft, kKeyA));
  y = float(held(kKeyDown, kKeyS)) - float(held(kKeyUp, kKeyW));
}

}  // namespace

void setPadClockSources(double (*vsyncSeconds)(), double (*frameSeconds)()) {
  installedVsyncClock.store(vsyncSeconds);
  installedFrameClock.store(frameSeconds);
}

void shapePadStick(float x, float y, uint8_t out[2]) {
  const float q = x * x + y * y;
  const float length = std::sqrt(q);
  // Written as a negated >= so that a NaN length also lands on the centre.
  if (!(length >= kPadStickDeadzone)) {
    out[0] = out[1] = 128;
    return;
  }
  // Both axes share one factor, which keeps the direction. A push of (0.5, 0) has m = 0.35 and s
  // near 0.8235, so X is about 0.412 and its byte 180. For (1, 1) m is 1 and s near 0.832, so both
  // bytes are 234.
  const float m = q > 1.0f ? 1.0f : length - kPadStickDeadzone;
  const float s = m * 1.1764705f / length;
  out[0] = shapedAxisByte(s * x);
  out[1] = shapedAxisByte(s * y);
}

uint8_t axisToByte(float value) {
  // NaN and infinities become the centre. lround takes halves away from zero, so 0 gives 127.5 and
  // then 128; 0.5 gives 191.25 and then 191.
  const float v = std::isfinite(value) ? std::clamp(value, -1.0f, 1.0f) : 0.0f;
  return uint8_t(std::lround(127.5 * double(v) + 127.5));
}

// input is kept by reference and must outlive the sampler. The environment is not read here but in
// the first accepted sample().
PadSampler::PadSampler(const kp::InputHub& input, Environment environment, PadClockSources clock)
    : input_(input), environment_(std::move(environment)), clock_(clock) {}

PadSampler& PadSampler::processDefault() {
  static PadSampler sampler(kp::InputHub::processDefault(), [](const char* name) { return std::getenv(name); },
                            PadClockSources{kp::steadyNanoseconds, defaultVsyncSeconds, defaultFrameSeconds});
  return sampler;
}

// Host time counts from the first accepted sample, while the vsync and frame sources are used as
// they come, with no start subtracted. It relies on scripts_ and startNanoseconds_, so sample()
// calls it only after its call_once.
double PadSampler::clockSeconds() {
  switch (scripts_.clock) {
    case PadClockMode::Vsync: return clock_.vsyncSeconds ? clock_.vsyncSeconds() : 0.0;
    case PadClockMode::Frame: return clock_.frameSeconds ? clock_.frameSeconds() : 0.0;
    case PadClockMode::Host: break;
  }
  const int64_t now = clock_.hostNanoseconds ? clock_.hostNanoseconds() : 0;
  return double(now - startNanoseconds_) * 1e-9;
}

void PadSampler::readGamepads(const kp::InputState& input, uint16_t& buttons, float left[2], float right[2]) {
  for (int i = 0; i < kp::kGamepadSlots; ++i) {
    const kp::GamepadState& pad = input.gamepads[size_t(i)];
    if (!pad.connected) {
      // Forgetting a pad that went away lets its next connection be logged again.
      seen_[size_t(i)] = false;
      continue;
    }
    if (!seen_[size_t(i)]) {
      seen_[size_t(i)] = true;
      std::fprintf(stderr, "[pad] controller %d: %.*s\n", i, int(pad.name.size()), pad.name.data());
    }
    pressGamepadButtons(pad, buttons);
    const float lx = pad.axes[0], ly = pad.axes[1], rx = pad.axes[2], ry = pad.axes[3];
    // The strongest push of each stick over all pads wins; ties keep the first.
    if (lx * lx + ly * ly > left[0] * left[0] + left[1] * left[1]) left[0] = lx, left[1] = ly;
    if (rx * rx + ry * ry > right[0] * right[0] + right[1] * right[1]) right[0] = rx, right[1] = ry;
  }
}

bool PadSampler::sample(uint8_t* block, size_t size) {
  // A rejected call returns before call_once, so it neither reads the environment nor starts host
  // time.
  if (!block || size < kPadBlockSize) return false;
  // Later changes to the variables have no effect. The parsed scripts hold numbers only, so the
  // strings need to last no longer than this block.
  std::call_once(firstSample_, [this] {
    const auto env = [this](const char* name) { return environment_ ? environment_(name) : nullptr; };
    scripts_ = parsePadScripts(env("BMQAC_AUTOSTART"), env("BMQAC_PADSCRIPT"), env("BMQAC_STICKSCRIPT"),
                               env("BMQAC_PADCLOCK"));
    startNanoseconds_ = clock_.hostNanoseconds ? clock_.hostNanoseconds() : 0;
  });

  std::memset(block, 0, kPadBlockSize);
  block[0] = 0x01;
  block[1] = 0x73;
  const kp::InputState input = input_.snapshot();
  uint16_t buttons = 0xFFFF;
  float left[2] = {0, 0}, right[2] = {0, 0};
  readGamepads(input, buttons, left, right);

  float kx = 0, ky = 0;
  keyboardStick(input, kx, ky);
  // The keyboard replaces the left stick only when strictly longer: a single key, of squared
  // length 1, loses the tie against a pad pushed to exactly 1.
  if (kx * kx + ky * ky > left[0] * left[0] + left[1] * left[1]) left[0] = kx, left[1] = ky;

  uint8_t sticks[4];  // RX, RY, LX, LY: bytes 4..7
  shapePadStick(left[0], left[1], sticks + 2);
  shapePadStick(right[0], right[1], sticks);
  pressKeys(input, kSamplerKeys, buttons);

  // Comes last so that scripted stick bytes replace the shaped ones and go out without deadzone or
  // rescaling.
  applyPadScripts(scripts_, clockSeconds(), buttons, sticks);

  // With only Cross held the word is 0xBFFF, so byte 2 is 0xFF and byte 3 is 0xBF.
  block[2] = uint8_t(buttons);
  block[3] = uint8_t(buttons >> 8);
  std::memcpy(block + 4, sticks, 4);
  if (const PadInputHook hook = padInputHook.load(std::memory_order_relaxed)) hook(buttons);
  return true;
}

bool samplePad(R5900Context*, int, int, uint8_t* block, size_t size) {
  return PadSampler::processDefault().sample(block, size);
}

void applyFallbackPadInput(const kp::InputState& input, bool analog, uint16_t& buttons, uint8_t sticks[4]) {
  if (input.sequence == 0) return;  // no window has published input yet
  for (const kp::GamepadState& pad : input.gamepads) {
    if (!pad.connected) continue;
    pressGamepadButtons(pad, buttons);
    sticks[2] = axisToByte(pad.axes[0]);
    sticks[3] = axisToByte(pad.axes[1]);
    sticks[0] = axisToByte(pad.axes[2]);
    sticks[1] = axisToByte(pad.axes[3]);
    // Only the first connected pad counts, unlike readGamepads, which merges them all.
    break;
  }
  pressKeys(input, kFallbackKeys, buttons);
  if (analog) {
    const float x = float(input.keyDown(kKeyD)) - float(input.keyDown(kKeyA));
    const float y = float(input.keyDown(kKeyS)) - float(input.keyDown(kKeyW));
    // A net WASD push replaces both left stick bytes, even over a gamepad: D alone gives LX 255
    // and LY 128. When the keys cancel out or none is held, the earlier bytes stay.
    if (x != 0 || y != 0) {
      sticks[2] = axisToByte(x);
      sticks[3] = axisToByte(y);
    }
  }
}
