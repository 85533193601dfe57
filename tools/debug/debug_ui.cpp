/*
 * Draws a small text panel over the window's picture with a title, the vertical-blank count and,
 * when enabled, four guest registers. Set-up and shut-down just flip `initialized`; drawing
 * returns at once until set-up has run.
 */
#include "debug_ui.h"

#include <cstdio>

#include "platform/window.h"
#include "ps2_runtime.h"

namespace {

constexpr int kKeyF1 = 290;
constexpr float kTextSize = 16.0f;
constexpr float kMargin = 8.0f;

}  // namespace

void debugUiSetup(DebugUiState& state) {
  if (state.initialized) return;
  state.initialized = true;
}

void drawRuntimeDebugger(DebugUiState& state, PS2Runtime& runtime) {
  if (!state.initialized) return;
  kiln::platform::Window& window = runtime.window();
  // The key is read before the visibility test, so F1 can bring a hidden panel back.
  if (window.input().current().keyPressed(kKeyF1)) state.visible = !state.visible;
  if (!state.visible) return;

  const GuestRegisterSnapshot regs = runtime.guestRegisterSnapshot;
  const uint64_t vblanks = runtime.scheduler() != nullptr ? runtime.scheduler()->vblankCount() : 0;
  char text[256];
  int length = std::snprintf(text, sizeof text, "Runtime Debugger (F1)\nvblanks %llu",
                             static_cast<unsigned long long>(vblanks));
  // snprintf returns the untruncated length, so this check keeps the append's offset and remaining
  // size inside the buffer.
  if (state.showRegisters && length > 0 && size_t(length) < sizeof text) {
    std::snprintf(text + length, sizeof text - size_t(length), "\npc %08x  ra %08x\nsp %08x  gp %08x", regs.pc,
                  regs.ra, regs.sp, regs.gp);
  }
  kiln::platform::Renderer2D& canvas = window.canvas();
  const float width = canvas.measureText("pc 00000000  ra 00000000", kTextSize) + 2 * kMargin;
  // The line count must match the text: 4 * 16 + 2 * 8 = 80 with registers, 48 without.
  const float height = (state.showRegisters ? 4 : 2) * kTextSize + 2 * kMargin;
  canvas.fillRect({kMargin, kMargin, width, height}, {0, 0, 0, 192});
  canvas.drawText(text, 2 * kMargin, 2 * kMargin, kTextSize, {230, 230, 230, 255});
}

void debugUiShutdown(DebugUiState& state) {
  if (!state.initialized) return;
  state.initialized = false;
}
