#pragma once
// The developer's runtime window (BMQAC_DEBUGUI): the program entry owns one
// DebugUiState and hands it to the runtime's developer hooks, which call the
// three functions below on the main thread: set-up after the window opens,
// one draw per displayed frame, shut-down before the window closes.
//
// What is drawn so far is a panel over the picture with the guest registers
// last published for display and the vertical-blank count; F1 shows and
// hides it.

#include <cstdint>

class PS2Runtime;

struct DebugUiState {
  bool initialized = false;    // the set-up has run
  bool visible = true;         // the window is shown
  bool showRegisters = true;   // the register panel is shown
  uint32_t memoryAddress = 0x100000;  // first guest address of the memory view
  uint32_t memoryBytes = 256;         // bytes the memory view shows
};

// Sets up the window's drawing when it has not been set up.
void debugUiSetup(DebugUiState& state);
// Draws the window for the current frame; F1 toggles `visible`.
void drawRuntimeDebugger(DebugUiState& state, PS2Runtime& runtime);
// Undoes the set-up when it ran.
void debugUiShutdown(DebugUiState& state);
