/*
 * Draws the debugger window each frame and carries register values from the game thread to it.
 * debugUiSetup must succeed before drawRuntimeDebugger does anything; each visible frame then runs
 * the body of the selected tab alone. The kernel tabs take a fresh EeKernelSnapshot through the
 * scheduler and draw from that copy. The DMA/IO tab instead talks to an IoRegisterMirror, where
 * one side raises a flag and the other answers at a vertical blank under a mutex. Several tabs are
 * split into a form that gathers data from the runtime and a form that draws what it is given.
 */
#include "runtime_debugger.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "context_words.h"
#include "debugger_gs_log_tabs.h"
#include "debugger_iop_tabs.h"
#include "debugger_names.h"
#include "debugger_widgets.h"
#include "ee_kernel.h"
#include "ee_scheduler.h"
#include "guest_pointer.h"
#include "platform/imgui_backend.h"
#include "platform/window.h"
#include "ps2_memory.h"
#include "ps2_runtime.h"

namespace {

constexpr int kKeyF1 = 290;
constexpr uint32_t kScratchpadMask = 0x3FFF;

// Without a scheduler the snapshot stays default-constructed, so callers need no null test of
// their own.
EeKernelSnapshot kernelSnapshot(PS2Runtime& runtime) {
  EeKernelSnapshot snapshot;
  if (EeScheduler* scheduler = eeKernelScheduler(runtime)) scheduler->copySnapshot(snapshot);
  return snapshot;
}

bool runningGuestCode(PS2Runtime& runtime) {
  EeScheduler* scheduler = eeKernelScheduler(runtime);
  return scheduler != nullptr && scheduler->isRunningGuestCode();
}

// The request goes out again on every frame this tab is drawn, so the registers are read only
// while someone looks at them. What latest returns normally answers an earlier frame's request;
// until the first copy arrives the table gets null.
void drawIoTab(DebuggerState& state) {
  state.ioMirror->request();
  std::array<uint32_t, 21> values{};
  const bool have = state.ioMirror->latest(values);
  drawIoRegisterTable(have ? &values : nullptr);
}

// BeginTabItem returns true just for the selected tab, so the other tabs cost no snapshot.
// EndTabItem and EndTabBar may be called only after their Begin returned true.
void drawTabs(DebuggerState& state, PS2Runtime& runtime) {
  if (!ImGui::BeginTabBar("debug-tabs")) return;
  if (ImGui::BeginTabItem("CPU")) {
    drawCpuTab(runtime, state.showRegisters);
    ImGui::EndTabItem();
  }
  if (ImGui::BeginTabItem("Threads")) {
    drawThreadsTab(runtime);
    ImGui::EndTabItem();
  }
  if (ImGui::BeginTabItem("Kernel")) {
    drawKernelTab(runtime);
    ImGui::EndTabItem();
  }
  if (ImGui::BeginTabItem("IOP/SIF")) {
    drawIopSifTab(runtime);
    ImGui::EndTabItem();
  }
  if (ImGui::BeginTabItem("RPC History")) {
    drawRpcHistoryTab(runtime);
    ImGui::EndTabItem();
  }
  if (ImGui::BeginTabItem("PAD")) {
    drawPadTab();
    ImGui::EndTabItem();
  }
  if (ImGui::BeginTabItem("File/CD")) {
    drawFileCdTab(runtime);
    ImGui::EndTabItem();
  }
  if (ImGui::BeginTabItem("GS")) {
    drawGsTab(runtime);
    ImGui::EndTabItem();
  }
  if (ImGui::BeginTabItem("DMA/IO")) {
    drawIoTab(state);
    ImGui::EndTabItem();
  }
  if (ImGui::BeginTabItem("Logs")) {
    drawRuntimeLogTab();
    ImGui::EndTabItem();
  }
  if (ImGui::BeginTabItem("Memory")) {
    drawMemoryTab(state, runtime.memory().rdram(), runtime.memory().scratchpad(), runtime.guestRegisterSnapshot);
    ImGui::EndTabItem();
  }
  ImGui::EndTabBar();
}

}  // namespace

// The position in this table is the only link between a register and its value: serve fills and
// drawIoRegisterTable reads by the same index. A new row also means changing the 21 in every array
// that holds the values.
const std::array<IoRegisterRow, 21> kDebuggerIoRegisters = {{
    {"D_STAT", 0x1000E010},    {"VIF0_STAT", 0x10003800}, {"VIF0_FBRST", 0x10003810}, {"VIF0_ERR", 0x10003830},
    {"VIF1_STAT", 0x10003C00}, {"VIF1_FBRST", 0x10003C10}, {"VIF1_ERR", 0x10003C30},  {"VIF0_CHCR", 0x10008000},
    {"VIF0_MADR", 0x10008010}, {"VIF0_QWC", 0x10008020},  {"VIF0_TADR", 0x10008030},  {"VIF1_CHCR", 0x10009000},
    {"VIF1_MADR", 0x10009010}, {"VIF1_QWC", 0x10009020},  {"VIF1_TADR", 0x10009030},  {"GIF_CHCR", 0x1000A000},
    {"GIF_MADR", 0x1000A010},  {"GIF_QWC", 0x1000A020},   {"GIF_TADR", 0x1000A030},   {"IPU_FROM_CHCR", 0x1000B000},
    {"IPU_TO_CHCR", 0x1000B400},
}};

// The flag is cleared before the registers are read, so a request arriving during the reads stays
// set for the next blank. The reads go into a local array outside the lock, so latest waits at
// most for one array copy. Relaxed ordering is enough because the flag carries no data; the mutex
// publishes the values.
void IoRegisterMirror::serve(PS2Memory& memory) {
  if (!wanted_.load(std::memory_order_relaxed)) return;
  wanted_.store(false, std::memory_order_relaxed);
  std::array<uint32_t, 21> values{};
  for (size_t i = 0; i < values.size(); ++i) values[i] = memory.readIORegister(kDebuggerIoRegisters[i].address);
  std::lock_guard<std::mutex> lock(mutex_);
  values_ = values;
  valid_ = true;
}

// Overwrites the caller's array even when it returns false, then with zeros, so the result must be
// checked before the values are used.
bool IoRegisterMirror::latest(std::array<uint32_t, 21>& values) const {
  std::lock_guard<std::mutex> lock(mutex_);
  values = values_;
  return valid_;
}

// Both are defined here because the header only forward-declares ImGuiBackend, and the unique_ptr
// member needs the complete type to delete it.
DebuggerState::DebuggerState() = default;
DebuggerState::~DebuggerState() = default;

void debugUiSetup(PS2Runtime& runtime, DebuggerState& state) {
  if (state.backendReady) return;
  auto backend = std::make_unique<kiln::platform::ImGuiBackend>(runtime.window());
  kiln::platform::ImGuiBackendOptions options;
  options.dark = true;
  // On failure the local backend is destroyed and backendReady stays false, so drawing and
  // shutdown return at once and a later call tries again.
  if (!backend->setup(options)) {
    std::fputs("[debugui] the ImGui backend could not be set up; no debugger window\n", stderr);
    return;
  }
  state.backend = std::move(backend);
  if (EeScheduler* scheduler = eeKernelScheduler(runtime)) {
    // Assigning the link replaces whatever was there, so the old handler is copied first and
    // called ahead of the mirror. The lambda shares ownership of the mirror, which may therefore
    // outlive the DebuggerState, but holds PS2Memory as a plain pointer, so the runtime must
    // outlive the link.
    auto previous = scheduler->links().onVblankStart;
    std::shared_ptr<IoRegisterMirror> mirror = state.ioMirror;
    PS2Memory* memory = &runtime.memory();
    scheduler->links().onVblankStart = [previous, mirror, memory](uint64_t count) {
      if (previous) previous(count);
      mirror->serve(*memory);
    };
  }
  state.backendReady = true;
}

void debugUiShutdown(PS2Runtime&, DebuggerState& state) {
  if (!state.backendReady) return;
  state.backend->shutdown();
  state.backend.reset();
  state.backendReady = false;
}

void drawRuntimeDebugger(DebuggerState& state, PS2Runtime& runtime) {
  if (!state.backendReady) return;
  // Tested before the visibility check, or a hidden window could not be brought back.
  if (runtime.window().input().current().keyPressed(kKeyF1)) state.visible = !state.visible;
  if (!state.visible) return;
  state.backend->frameBegin();
  ImGui::SetNextWindowSize(ImVec2(780, 620), ImGuiCond_FirstUseEver);
  if (ImGui::Begin("Runtime Debugger", &state.visible, ImGuiWindowFlags_MenuBar)) {
    if (ImGui::BeginMenuBar()) {
      if (ImGui::MenuItem("Registers", nullptr, state.showRegisters)) state.showRegisters = !state.showRegisters;
      ImGui::EndMenuBar();
    }
    drawTabs(state, runtime);
  }
  // ImGui wants End after every Begin, even one that returned false for a collapsed window, so
  // this stands outside the if.
  ImGui::End();
  state.backend->frameEnd();
}

// --- CPU ------------------------------------------------------------------------------

CpuTabView chooseCpuTabView(const EeKernelSnapshot& snapshot, bool guestCode, const GuestRegisterSnapshot& published) {
  CpuTabView view;
  view.runningGuestCode = guestCode;
  view.pc = published.pc;
  view.ra = published.ra;
  view.sp = published.sp;
  view.gp = published.gp;
  // While guest code runs, the published registers set above are kept and no thread is named.
  if (guestCode || snapshot.threads.empty()) return view;
  // The current thread's row wins, then the first row whose state is not 5, then the first row.
  // With currentThreadId 7 and rows 1 (state 5) and 2 (state 4), nothing matches 7, row 1 is
  // passed over and thread 2 is shown.
  const EeThreadRow* row = nullptr;
  for (const EeThreadRow& t : snapshot.threads) {
    if (t.id == snapshot.currentThreadId) row = &t;
  }
  if (row == nullptr) {
    for (const EeThreadRow& t : snapshot.threads) {
      if (t.state != 5) {
        row = &t;
        break;
      }
    }
  }
  if (row == nullptr) row = &snapshot.threads.front();
  // Points into snapshot.threads, so the snapshot must stay alive and unchanged as long as the
  // view is used.
  view.thread = row;
  view.pc = row->pc;
  view.ra = row->ra;
  view.sp = row->sp;
  view.gp = row->gp;
  return view;
}

void drawCpuTab(const CpuTabView& view, const R5900Context& ctx, bool showRegisters) {
  ImGui::Text("Runtime: %s", view.stopRequested ? "stop requested" : "running");
  ImGui::Text("EE executor: %s", view.runningGuestCode ? "guest" : "scheduler");
  if (view.thread != nullptr) {
    ImGui::SameLine();
    ImGui::TextDisabled("(thread %d: %s/%s)", view.thread->id, threadStatusName(view.thread->state),
                        waitKindName(view.thread->waitKind));
  }
  ImGui::Separator();
  ImGui::Text("%s: 0x%08X", "PC", view.pc);
  ImGui::SameLine();
  ImGui::Text("%s: 0x%08X", "RA", view.ra);
  ImGui::Text("%s: 0x%08X", "SP", view.sp);
  ImGui::SameLine();
  ImGui::Text("%s: 0x%08X", "GP", view.gp);
  if (ImGui::Button("Copy PC/RA/SP/GP")) {
    char text[256];
    std::snprintf(text, sizeof text, "pc=0x%08X ra=0x%08X sp=0x%08X gp=0x%08X", view.pc, view.ra, view.sp, view.gp);
    ImGui::SetClipboardText(text);
  }
  ImGui::TextDisabled("full context snapshot is best-effort while guest is running");
  if (!showRegisters) return;
  if (beginDebuggerTable("gpr", 4)) {
    setupColumns({"Reg", "Lo32", "Hi32[1]", "Hi64[2:3]"});
    for (int r = 0; r < 32; ++r) {
      uint32_t w[4];
      // Word 0 holds the low 32 bits on a little-endian host. Words 0x11111111, 0x22222222,
      // 0x33333333, 0x44444444 show the last column as 0x44444444_33333333, high word first.
      std::memcpy(w, &ctx.gpr[r], sizeof w);
      ImGui::TableNextRow();
      cellText("r%d", r);
      cellText("0x%08X", w[0]);
      cellText("0x%08X", w[1]);
      cellText("0x%08X_%08X", w[3], w[2]);
    }
    ImGui::EndTable();
  }
  titledSeparator("COP0");
  ImGui::Text("Status=0x%08X Cause=0x%08X EPC=0x%08X Count=0x%08X Compare=0x%08X BadVAddr=0x%08X", ctx.cop0Status,
              ctx.cop0Cause, ctx.cop0Epc, ctx.cop0Count, ctx.cop0Compare, ctx.cop0BadVAddr);
}

// The snapshot is a named local because the view keeps a pointer into it until drawing ends. The
// executor flag and the snapshot are taken one after the other, so they can describe slightly
// different moments.
void drawCpuTab(PS2Runtime& runtime, bool showRegisters) {
  const bool guestCode = runningGuestCode(runtime);
  const EeKernelSnapshot snapshot = kernelSnapshot(runtime);
  CpuTabView view = chooseCpuTabView(snapshot, guestCode, runtime.guestRegisterSnapshot);
  view.stopRequested = runtime.stopRequested();
  drawCpuTab(view, runtime.mainContext, showRegisters);
}

// --- Threads and Kernel -----------------------------------------------------------------

void drawThreadsTab(const EeKernelSnapshot& s) {
  ImGui::Text("Threads: %zu running=%d", s.threads.size(), s.currentThreadId);
  ImGui::Text("EE cycle: %llu  slice end: %llu  next event: %llu", (unsigned long long)s.clock,
              (unsigned long long)s.sliceEnd, (unsigned long long)s.nextEventCycle);
  // The column count, the header names and the cellText calls of a row must agree in number and
  // order.
  if (!beginDebuggerTable("threads", 15, kScrollY, 320)) return;
  setupColumns({"ID", "Status", "Wait", "WaitId", "PC", "RA", "SP", "Ctx GP", "Entry", "Stack", "GP", "Prio", "Wake",
                "Susp", "Inv"});
  for (const EeThreadRow& t : s.threads) {
    ImGui::TableNextRow();
    cellText("%d", t.id);
    cellText("%s", threadStatusName(t.state));
    cellText("%s", waitKindName(t.waitKind));
    cellText("%d", t.waitObject);
    cellText("0x%08X", t.pc);
    cellText("0x%08X", t.ra);
    cellText("0x%08X", t.sp);
    cellText("0x%08X", t.gp);
    cellText("0x%08X", t.entry);
    cellText("0x%08X/%u", t.stack, unsigned(t.stackSize));
    cellText("0x%08X", t.threadGp);
    cellText("%d/%d", t.priority, t.initialPriority);
    cellText("%u", unsigned(t.wakeupCount));
    cellText("%d", t.suspendCount);
    cellText("%u", t.invocationDepth);
  }
  ImGui::EndTable();
}

void drawThreadsTab(PS2Runtime& runtime) { drawThreadsTab(kernelSnapshot(runtime)); }

void drawKernelTab(const EeKernelSnapshot& s) {
  titledSeparator("Semaphores");
  if (beginDebuggerTable("semas", 7)) {
    setupColumns({"ID", "Count", "Max", "Init", "Waiters", "Attr", "Deleted"});
    for (const EeSemaRow& r : s.semaphores) {
      ImGui::TableNextRow();
      cellText("%d", r.id);
      cellText("%d", r.count);
      cellText("%d", r.maxCount);
      // Fixed text, like the Attr and Deleted cells below: none of it comes from the row.
      cellText("%s", "-");
      cellText("%u", r.waiters);
      cellText("%s", "-");
      cellText("%s", "0");
    }
    ImGui::EndTable();
  }
  titledSeparator("Event flags");
  if (beginDebuggerTable("evf", 6)) {
    setupColumns({"ID", "Bits", "Init", "Waiters", "Attr", "Deleted"});
    for (const EeEventFlagRow& r : s.eventFlags) {
      ImGui::TableNextRow();
      cellText("%d", r.id);
      cellText("0x%08X", r.bits);
      cellText("0x%08X", r.initialBits);
      cellText("%u", r.waiters);
      cellText("0x%08X", r.attr);
      cellText("%s", "0");
    }
    ImGui::EndTable();
  }
}

void drawKernelTab(PS2Runtime& runtime) { drawKernelTab(kernelSnapshot(runtime)); }

// --- DMA/IO -------------------------------------------------------------------------------

void drawIoRegisterTable(const std::array<uint32_t, 21>* values) {
  titledSeparator("DMA/VIF/GIF IO registers");
  if (!beginDebuggerTable("ioregs", 3)) return;
  setupColumns({"Name", "Addr", "Value"});
  for (size_t i = 0; i < kDebuggerIoRegisters.size(); ++i) {
    ImGui::TableNextRow();
    cellText("%s", kDebuggerIoRegisters[i].name);
    cellText("0x%08X", kDebuggerIoRegisters[i].address);
    if (values != nullptr) {
      cellText("0x%08X", (*values)[i]);
    } else {
      cellText("%s", "-");
    }
  }
  ImGui::EndTable();
}

// --- Memory ---------------------------------------------------------------------------------

uint32_t clampMemoryBytes(int64_t bytes) { return uint32_t(std::clamp<int64_t>(bytes, 16, 4096)); }

// The count runs from the aligned-down address, not from the address itself. Address 0x100008 with
// count 20 gives rows 0x100000 and 0x100010. Additions wrap at 32 bits, so a view starting at
// 0xFFFFFFF0 continues at 0.
std::vector<uint32_t> hexViewRowAddresses(uint32_t address, uint32_t count) {
  count = clampMemoryBytes(count);
  std::vector<uint32_t> rows;
  for (uint32_t offset = 0; offset < count; offset += 16) rows.push_back((address & ~0xFu) + offset);
  return rows;
}

// Bit 31 is ignored when looking for the scratchpad: 0xF0000010 becomes 0x70000010, falls in the
// window and yields scratchpad + 0x10.
const uint8_t* hexViewRowBytes(uint8_t* rdram, uint8_t* scratchpad, uint32_t row) {
  const uint32_t window = row & 0x7FFFFFFFu;
  if (window >= 0x70000000u && window <= 0x70003FFFu) {
    return scratchpad != nullptr ? scratchpad + (row & kScratchpadMask) : nullptr;
  }
  return guestPointer(rdram, row);
}

void drawMemoryView(uint8_t* rdram, uint8_t* scratchpad, uint32_t address, uint32_t count) {
  for (uint32_t row : hexViewRowAddresses(address, count)) {
    // TextUnformatted takes the row as it is, so a percent sign in it is not read as a format.
    ImGui::TextUnformatted(hexViewRow(row, hexViewRowBytes(rdram, scratchpad, row)).c_str());
  }
}

void drawMemoryTab(DebuggerState& state, uint8_t* rdram, uint8_t* scratchpad, const GuestRegisterSnapshot& published) {
  ImGui::InputScalar("Address", ImGuiDataType_U32, &state.memoryAddress, nullptr, nullptr, "%08X",
                     ImGuiInputTextFlags_CharsHexadecimal);
  // Edited in a local and clamped before it is stored, so typing 5 leaves 16 and typing 100000
  // leaves 4096.
  uint32_t bytes = state.memoryBytes;
  ImGui::InputScalar("Bytes", ImGuiDataType_U32, &bytes, nullptr, nullptr, "%u");
  state.memoryBytes = clampMemoryBytes(bytes);
  ImGui::SameLine();
  // The buttons change the address before drawMemoryView runs, so the new place shows in the same
  // frame.
  if (ImGui::Button("PC")) state.memoryAddress = published.pc;
  ImGui::SameLine();
  if (ImGui::Button("SP")) state.memoryAddress = published.sp;
  ImGui::SameLine();
  if (ImGui::Button("GP")) state.memoryAddress = published.gp;
  ImGui::Separator();
  drawMemoryView(rdram, scratchpad, state.memoryAddress, state.memoryBytes);
}
