// The host side of the pad: keyboard and gamepads merged into one pad state
// each time the guest reads a port, with scripted input laid over it.
//
// Input comes only from the platform layer's published copy of the main
// thread's input (InputHub); the sampler runs on the game thread and never
// asks the window system itself. Key and gamepad numbers are GLFW's.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include "pad_script.h"
#include "platform/input.h"
#include "ps2_recompiled.h"

// Bits of the pad's button word (active low: 0 while pressed).
namespace pad_bits {
inline constexpr uint16_t kSelect = 1u << 0, kL3 = 1u << 1, kR3 = 1u << 2, kStart = 1u << 3;
inline constexpr uint16_t kUp = 1u << 4, kRight = 1u << 5, kDown = 1u << 6, kLeft = 1u << 7;
inline constexpr uint16_t kL2 = 1u << 8, kR2 = 1u << 9, kL1 = 1u << 10, kR1 = 1u << 11;
inline constexpr uint16_t kTriangle = 1u << 12, kCircle = 1u << 13, kCross = 1u << 14, kSquare = 1u << 15;
}  // namespace pad_bits

inline constexpr size_t kPadBlockSize = 32;
inline constexpr float kPadStickDeadzone = 0.15f;

// Sees the final button word of every sample, on the game thread. Null: none.
using PadInputHook = void (*)(uint16_t buttons);
extern std::atomic<PadInputHook> padInputHook;

// Where the pad clock's time comes from. A null source reads as 0 seconds.
struct PadClockSources {
  int64_t (*hostNanoseconds)() = nullptr;
  double (*vsyncSeconds)() = nullptr;
  double (*frameSeconds)() = nullptr;
};

// The vertical-blank and game-frame clocks of the default sampler; the kernel
// and the GS front end install theirs. Until then both read 0.
void setPadClockSources(double (*vsyncSeconds)(), double (*frameSeconds)());

// One stick vector shaped into two bytes: a radial deadzone of 0.15, the rest
// rescaled to 0..1, lengths above 1 scaled to 1/0.85 before each axis is cut
// at +-1. out[0] is X, out[1] is Y; the centre is 128.
void shapePadStick(float x, float y, uint8_t out[2]);

class PadSampler {
 public:
  // Reads a variable of the environment; null when unset.
  using Environment = std::function<const char*(const char* name)>;

  PadSampler(const kiln::platform::InputHub& input, Environment environment, PadClockSources clock);
  static PadSampler& processDefault();

  // Fills a 32-byte sampler block: 0x01, 0x73, buttons (low byte first), RX,
  // RY, LX, LY, zeros. False, writing nothing, for no block or a short one.
  bool sample(uint8_t* block, size_t size);

 private:
  void readGamepads(const kiln::platform::InputState& input, uint16_t& buttons, float left[2], float right[2]);
  double clockSeconds();

  const kiln::platform::InputHub& input_;
  Environment environment_;
  PadClockSources clock_;
  std::once_flag firstSample_;
  PadScripts scripts_;
  int64_t startNanoseconds_ = 0;
  std::array<bool, kiln::platform::kGamepadSlots> seen_{};
};

// The pad library's entry into the default sampler. Every port and slot gets
// the same host input; ctx, port and slot are not used.
bool samplePad(R5900Context* ctx, int port, int slot, uint8_t* block, size_t size);

// The pad library's own, simpler mapping, used only when the sampler is not at
// hand: the first connected gamepad and a fixed key set, no deadzone. Applied
// to buttons and sticks (RX, RY, LX, LY) while a window has published input.
void applyFallbackPadInput(const kiln::platform::InputState& input, bool analog, uint16_t& buttons,
                           uint8_t sticks[4]);

// A [-1, 1] axis as a stick byte: -1 -> 0, 0 -> 128, 1 -> 255.
uint8_t axisToByte(float value);
