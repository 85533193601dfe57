#pragma once
// The developer's "Runtime Debugger" window (BMQAC_DEBUGUI), drawn with Dear
// ImGui over the game picture. The program entry owns one DebuggerState and
// hands it to the runtime's developer hooks, which call the three functions
// below on the main thread: set-up once the window exists, one draw per pass
// of the run loop, shut-down after the game thread has ended. The window only
// reads: it copies each unit's state through the unit's snapshot operation or
// under its lock, and changes the running system only by clearing or pausing
// the GS history ring and the runtime log ring (GS and Logs tabs).
//
// The DMA/IO tab's register values come from the game thread: the tab asks
// for them, and the next vertical blank (a scheduler link, on the game
// thread) reads them through PS2Memory::readIORegister as a guest read would,
// so the register map is never touched from the main thread and the game
// thread's register path stays as it is. The shown values are at most one
// blank old.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ee_kernel_snapshot.h"

class PS2Runtime;
class PS2Memory;
struct GuestRegisterSnapshot;
struct R5900Context;
namespace kiln::platform {
class ImGuiBackend;
}

// The 21 DMA/VIF/GIF registers of the DMA/IO tab, in their shown order.
struct IoRegisterRow {
  const char* name;
  uint32_t address;
};
extern const std::array<IoRegisterRow, 21> kDebuggerIoRegisters;

// The game thread's copy of the tab's registers for the main thread.
class IoRegisterMirror {
 public:
  // Main thread: asks for a fresh copy at the next serve.
  void request() { wanted_.store(true, std::memory_order_relaxed); }
  // Game thread: reads the registers when they were asked for.
  void serve(PS2Memory& memory);
  // The last copy; false while none was made.
  bool latest(std::array<uint32_t, 21>& values) const;

 private:
  std::atomic<bool> wanted_{false};
  mutable std::mutex mutex_;
  bool valid_ = false;
  std::array<uint32_t, 21> values_{};
};

struct DebuggerState {
  bool backendReady = false;
  bool visible = true;
  bool showRegisters = true;
  uint32_t memoryAddress = 0x100000;
  uint32_t memoryBytes = 256;  // kept within 16..4096
  std::unique_ptr<kiln::platform::ImGuiBackend> backend;
  std::shared_ptr<IoRegisterMirror> ioMirror = std::make_shared<IoRegisterMirror>();

  DebuggerState();
  ~DebuggerState();
};

// Sets up the ImGui backend (dark style) on the runtime's window and links
// the register mirror to the vertical blank, unless already set up.
void debugUiSetup(PS2Runtime& runtime, DebuggerState& state);
// One frame: F1 toggles the window; nothing runs while hidden or not set up.
void drawRuntimeDebugger(DebuggerState& state, PS2Runtime& runtime);
void debugUiShutdown(PS2Runtime& runtime, DebuggerState& state);

// --- the tabs, each inside an ImGui window; the data forms serve tests ----------------
// The registers the CPU tab shows, and the thread they belong to (none while
// generated code runs, or with no thread rows).
struct CpuTabView {
  bool stopRequested = false;
  bool runningGuestCode = false;
  uint32_t pc = 0, ra = 0, sp = 0, gp = 0;
  const EeThreadRow* thread = nullptr;
};
CpuTabView chooseCpuTabView(const EeKernelSnapshot& snapshot, bool runningGuestCode,
                            const GuestRegisterSnapshot& published);
void drawCpuTab(const CpuTabView& view, const R5900Context& mainContext, bool showRegisters);
void drawCpuTab(PS2Runtime& runtime, bool showRegisters);
void drawThreadsTab(const EeKernelSnapshot& snapshot);
void drawThreadsTab(PS2Runtime& runtime);
void drawKernelTab(const EeKernelSnapshot& snapshot);
void drawKernelTab(PS2Runtime& runtime);
// Values null: none copied yet (shown as "-").
void drawIoRegisterTable(const std::array<uint32_t, 21>* values);
void drawMemoryTab(DebuggerState& state, uint8_t* rdram, uint8_t* scratchpad, const GuestRegisterSnapshot& published);

// The host bytes of the hex-view row at a 16-byte aligned guest address, by
// the handlers' guest-pointer rule; null where no memory backs it.
const uint8_t* hexViewRowBytes(uint8_t* rdram, uint8_t* scratchpad, uint32_t rowAddress);
// The row addresses of a view of `count` bytes (clamped to 16..4096) from `address`.
std::vector<uint32_t> hexViewRowAddresses(uint32_t address, uint32_t count);
uint32_t clampMemoryBytes(int64_t bytes);
void drawMemoryView(uint8_t* rdram, uint8_t* scratchpad, uint32_t address, uint32_t count);
