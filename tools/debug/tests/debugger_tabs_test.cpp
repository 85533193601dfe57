// Every tab of the debugger rendered headless (an ImGui context without a
// window) over fixture snapshots, with ImGui's own text log capturing what
// each tab shows. An ImGui assert aborts the process, failing the test.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>

#include "cd_state.h"
#include "debugger_gs_log_tabs.h"
#include "debugger_iop_tabs.h"
#include "ee_kernel.h"
#include "gs_frontend_fixture.h"
#include "memory_card_store.h"
#include "open_file_table.h"
#include "pad_library.h"
#include "ps2_runtime.h"
#include "runtime_debugger.h"
#include "runtime_log.h"
#include "runtime_paths.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;
using ps2_syscalls::SifRpcEvent;

namespace {

// One ImGui context for one test; frames draw into a big window so that
// nothing a tab submits is clipped away from the log.
class HeadlessImGui {
 public:
  // Sets up by hand what a platform backend would otherwise supply before NewFrame can run: a
  // display size, a time step and a built font atlas. CreateContext makes the new context current
  // only when there is none yet, so one object must be gone before the next is made, or the
  // settings below would land in the older context.
  HeadlessImGui() {
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Without an ini file name ImGui neither loads nor saves window settings, so a run leaves no
    // file behind and cannot pick up the layout of an earlier one.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(3000, 3000);
    io.DeltaTime = 1.0f / 60;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // Asking for the pixels is what builds the font atlas. The pixels themselves go unused because
    // nothing is uploaded to a GPU.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  ~HeadlessImGui() { ImGui::DestroyContext(context_); }

  // The text the body shows in one frame.
  std::string frame(const std::function<void()>& body) {
    // The order matters. Logging starts once the window is open, so that the body's items are what
    // it records, and the text is copied into a string before LogFinish, which empties the buffer.
    // End and Render then close the frame so that the next call can begin a new one.
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(2990, 2990));
    ImGui::Begin("test window");
    ImGui::LogToBuffer();
    body();
    std::string text = GImGui->LogBuffer.c_str();
    ImGui::LogFinish();
    ImGui::End();
    ImGui::Render();
    return text;
  }

 private:
  ImGuiContext* context_;
};

// A plain, case-sensitive substring search over the whole frame. It does not tell which row or
// column the piece stands in, so a piece has to be distinctive enough to mean something by itself.
bool shows(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// Three rows in a deliberate order: a dormant thread first, so that choosing the first row would
// be wrong, then a waiting one, then one whose state has no name. Several tests below expect
// exactly these numbers in the drawn text, so a change here has to be carried over to them.
EeKernelSnapshot kernelFixture() {
  EeKernelSnapshot s;
  s.clock = 1000;
  s.sliceEnd = 2000;
  s.nextEventCycle = 1500;
  s.currentThreadId = 9;  // not a row: the first non-dormant one is chosen
  EeThreadRow dormant;
  dormant.id = 1;
  dormant.state = 5;
  dormant.pc = 0x100000;
  EeThreadRow waiting;
  waiting.id = 2;
  // State 2 with wait kind 4 is what the CPU tab test expects to read as WAIT/VSYNC.
  waiting.state = 2;
  waiting.waitKind = 4;
  waiting.pc = 0x101B08;
  waiting.ra = 0x100CB0;
  waiting.sp = 0x1FFF90;
  waiting.gp = 0x12340;
  waiting.stack = 0x1F0000;
  // The threads tab prints the size in decimal after the hexadecimal base, so 0x4000 has to appear
  // as 0x001F0000/16384.
  waiting.stackSize = 0x4000;
  // The current and initial priorities differ so that the text 3/4 also proves their order.
  waiting.priority = 3;
  waiting.initialPriority = 4;
  EeThreadRow odd;
  odd.id = 3;
  odd.state = 7;
  s.threads = {dormant, waiting, odd};
  // By position: id 1, count 0, maximum 1, two waiters.
  s.semaphores = {{1, 0, 1, 2}};
  // Flag 2 holds the bits 0x81 and has one waiter. 0x81 and 0x200 are the two values the kernel
  // tab is checked for.
  s.eventFlags = {{2, 0x81, 0x1, 0x200, 1}};
  return s;
}

// The choice is tested on its own first, without ImGui, and the view it returned for the waiting
// thread is then drawn.
TEST(DebuggerTabs, CpuTabChoosesTheRunningThreadElseTheFirstAwakeOne) {
  const EeKernelSnapshot s = kernelFixture();
  // Each published register has its own pattern, unlike the pc of any row, so the pc alone shows
  // which source was used.
  GuestRegisterSnapshot published{0xAAAA0000, 0xBBBB0000, 0xCCCC0000, 0xDDDD0000};
  // The flag wins over the rows: thread 2 is awake, yet the view has no thread and takes the
  // published pc.
  CpuTabView guest = chooseCpuTabView(s, true, published);
  EXPECT_EQ(guest.thread, nullptr) << "inside generated code: the published registers";
  EXPECT_EQ(guest.pc, 0xAAAA0000u);
  // With the flag off, id 9 matches no row and row 1 is dormant, so the search ends at thread 2.
  CpuTabView waiting = chooseCpuTabView(s, false, published);
  ASSERT_NE(waiting.thread, nullptr);
  EXPECT_EQ(waiting.thread->id, 2);
  EXPECT_EQ(waiting.pc, 0x101B08u);
  // Thread 3 is not the first awake row, so getting it back proves that a matching current id is
  // preferred to the search.
  EeKernelSnapshot current = s;
  current.currentThreadId = 3;
  EXPECT_EQ(chooseCpuTabView(current, false, published).thread->id, 3);
  EXPECT_EQ(chooseCpuTabView(EeKernelSnapshot{}, false, published).pc, 0xAAAA0000u) << "no rows";

  HeadlessImGui ui;
  R5900Context ctx;
  // _mm_set_epi32 takes the highest word first, so word 3 is 0x44444444. The tab prints the upper
  // half in the same order, as 0x44444444_33333333.
  ctx.gpr[5] = _mm_set_epi32(0x44444444, 0x33333333, 0x22222222, 0x11111111);
  ctx.cop0Status = 0x70030C13;
  const std::string text = ui.frame([&] { drawCpuTab(waiting, ctx, true); });
  EXPECT_TRUE(shows(text, "EE executor: scheduler")) << text;
  EXPECT_TRUE(shows(text, "(thread 2: WAIT/VSYNC)")) << text;
  EXPECT_TRUE(shows(text, "PC: 0x00101B08")) << text;
  EXPECT_TRUE(shows(text, "0x44444444_33333333")) << "word 3 first\n" << text;
  EXPECT_TRUE(shows(text, "Status=0x70030C13")) << text;
  // The same view again with the last argument off: the upper 64 bits and their column heading
  // must be gone.
  const std::string hidden = ui.frame([&] { drawCpuTab(waiting, ctx, false); });
  EXPECT_FALSE(shows(hidden, "Hi64[2:3]")) << hidden;
}

TEST(DebuggerTabs, ThreadAndKernelTablesShowEveryRow) {
  HeadlessImGui ui;
  const EeKernelSnapshot s = kernelFixture();
  // The running id is printed as the snapshot gives it, so 9 appears although no row has that id.
  const std::string threads = ui.frame([&] { drawThreadsTab(s); });
  EXPECT_TRUE(shows(threads, "Threads: 3 running=9")) << threads;
  EXPECT_TRUE(shows(threads, "EE cycle: 1000  slice end: 2000  next event: 1500")) << threads;
  EXPECT_TRUE(shows(threads, "DORMANT")) << threads;
  EXPECT_TRUE(shows(threads, "0x001F0000/16384")) << threads;
  EXPECT_TRUE(shows(threads, "3/4")) << threads;
  EXPECT_TRUE(shows(threads, "?")) << "state 7\n" << threads;
  const std::string kernel = ui.frame([&] { drawKernelTab(s); });
  EXPECT_TRUE(shows(kernel, "Semaphores")) << kernel;
  EXPECT_TRUE(shows(kernel, "0x00000081")) << kernel;
  EXPECT_TRUE(shows(kernel, "0x00000200")) << kernel;
}

TEST(DebuggerTabs, IoAndMemoryTabs) {
  HeadlessImGui ui;
  // A null array still lists the register names, which is what the tab has to show before any
  // values exist.
  const std::string none = ui.frame([] { drawIoRegisterTable(nullptr); });
  EXPECT_TRUE(shows(none, "IPU_TO_CHCR")) << none;
  std::array<uint32_t, 21> values{};
  values[0] = 0xDEAD0001;
  const std::string some = ui.frame([&] { drawIoRegisterTable(&values); });
  EXPECT_TRUE(shows(some, "0xDEAD0001")) << some;

  // The real sizes, 32 MiB of RDRAM and 16 KiB of scratchpad, since addresses are masked to
  // offsets within them.
  std::vector<uint8_t> rdram(32u << 20), scratchpad(16u << 10);
  // Both strings are exactly 16 characters, one full row of the view. The terminating zero is not
  // copied.
  std::memcpy(rdram.data() + 0x100000, "Hello, debugger!", 16);
  std::memcpy(scratchpad.data() + 0x10, "scratchpad bytes", 16);
  DebuggerState state;
  // The address is rounded down to its row before the bytes are counted. 0x0010000F becomes
  // 0x00100000, and 20 bytes from there need the rows 0x00100000 and 0x00100010. Counted from the
  // unrounded address they would reach 0x00100022 and need a third row.
  state.memoryAddress = 0x0010000F;
  state.memoryBytes = 20;
  GuestRegisterSnapshot published{};
  const std::string view = ui.frame([&] { drawMemoryTab(state, rdram.data(), scratchpad.data(), published); });
  EXPECT_TRUE(shows(view, "00100000: 48 65 6C 6C")) << view;
  EXPECT_TRUE(shows(view, "|Hello, debugger!|")) << view;
  EXPECT_TRUE(shows(view, "00100010: 00")) << view;
  EXPECT_FALSE(shows(view, "00100020:")) << "20 bytes are two rows\n" << view;
  // A scratchpad address, offset 0x10. Without a scratchpad pointer the row is still listed but
  // marked invalid; with one it shows the string placed there above.
  state.memoryAddress = 0x70000010;
  EXPECT_TRUE(shows(ui.frame([&] { drawMemoryTab(state, rdram.data(), nullptr, published); }), "70000010: <invalid>"));
  EXPECT_TRUE(shows(ui.frame([&] { drawMemoryTab(state, rdram.data(), scratchpad.data(), published); }),
                    "|scratchpad bytes|"));
}

TEST(DebuggerTabs, GsTabShowsRegistersContextsAndTheFilteredHistory) {
  gs_test::FrontEnd f;
  // Capture starts paused, so it is switched on before the packet; otherwise the history would
  // miss it.
  f.gs.setHistoryPaused(false);
  // Wider than 32 bits on purpose: the low word 0x23456789 and the high word 0x00000001 have to
  // show up separately.
  f.privileged.words[GsPrivilegedRegisters::DISPFB1] = 0x123456789ull;
  // A sprite needs two vertices, so the second XYZ2 write completes the draw. Its bounds are x 10
  // to 20 and y 10 to 30.
  f.write({{kGsPRIM, gs_test::prim(kGsSprite)}, {kGsXYZ2, gs_test::xyz(10, 10)}, {kGsXYZ2, gs_test::xyz(20, 30)}});
  // Recorded directly rather than sent in a packet. Register 0x3F has no name, so the row has to
  // fall back to a question mark with the number.
  GsHistoryEntry odd;
  odd.kind = kGsHistoryRegisterWrite;
  odd.registerNumber = 0x3F;
  odd.registerValue = 0x55;
  f.gs.recordHistory(odd);
  GsHistoryEntry present;
  present.kind = kGsHistoryDisplayRefresh;
  present.width = 640;
  present.height = 448;
  present.displayFBP = 7;
  f.gs.recordHistory(present);

  HeadlessImGui ui;
  // The settings are one object for the whole process, and other tests use it too. Whatever a
  // check depends on is set here explicitly, and drawsOnly is put back to false after use.
  GsLogTabSettings& s = GsLogTabSettings::instance();
  s.drawsOnly = false;
  const std::string all = ui.frame([&] { drawGsTab(f.gs, f.privileged); });
  EXPECT_TRUE(shows(all, "0x0000000123456789")) << all;
  EXPECT_TRUE(shows(all, "lo=0x23456789 hi=0x00000001")) << all;
  EXPECT_TRUE(shows(all, "PRIM type=SPRITE")) << all;
  EXPECT_TRUE(shows(all, "?(0x3F)=0x0000000000000055")) << all;
  EXPECT_TRUE(shows(all, "640x448 display=7 source=0 pref=0")) << all;
  EXPECT_TRUE(shows(all, "10.0..20.0 / 10.0..30.0")) << all;
  // The filter has to drop the register write and the GIF tag while keeping the sprite from the
  // same packet.
  s.drawsOnly = true;
  const std::string draws = ui.frame([&] { drawGsTab(f.gs, f.privileged); });
  EXPECT_TRUE(shows(draws, "10.0..20.0 / 10.0..30.0")) << draws;
  EXPECT_FALSE(shows(draws, "?(0x3F)")) << draws;
  EXPECT_FALSE(shows(draws, "PACKED nloop")) << draws;
  s.drawsOnly = false;

  // Pausing from elsewhere shows here; the dump button writes a numbered file.
  f.gs.setHistoryPaused(true);
  EXPECT_TRUE(shows(ui.frame([&] { drawGsTab(f.gs, f.privileged); }), "(paused)"));
  kiln_test::ScratchDir dir;
  // Dumps go into a folder under the current one, so the test moves into a scratch folder and goes
  // back before it looks at the result.
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  EXPECT_TRUE(dumpGsHistory(f.gs, f.privileged));
  EXPECT_TRUE(dumpGsHistory(f.gs, f.privileged));
  fs::current_path(previous);
  // Counting the files catches a second dump that overwrites the first, which the two true results
  // alone would not show.
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir / "ps2_debug_dumps")) {
    EXPECT_EQ(e.path().filename().string().rfind("gs_history_frame_", 0), 0u);
    ++files;
  }
  EXPECT_EQ(files, 2u) << "two presses, two names";
  EXPECT_TRUE(shows(ui.frame([&] { drawGsTab(f.gs, f.privileged); }), "Last dump copied to clipboard: "));
  // The clipboard holds the path of the latest dump, not its text. The dump ran outside a frame,
  // but it needs the ImGui context to be alive for the clipboard.
  EXPECT_EQ(std::string(ImGui::GetClipboardText()), s.lastGsDumpPath);
}

TEST(DebuggerTabs, LogsTabFiltersCopiesAndDumps) {
  RuntimeLog log;
  // The first entry brings its own line feed and the other two do not, so the text checks below
  // cover both cases.
  log.append("[MC] open\n");
  log.append("[cd] read");
  log.append("[mc] close");
  HeadlessImGui ui;
  GsLogTabSettings& s = GsLogTabSettings::instance();
  s.latestFirst = false;
  const std::string text = ui.frame([&] { drawRuntimeLogTab(log); });
  EXPECT_TRUE(shows(text, "Entries: 3 / 4096")) << text;
  EXPECT_TRUE(shows(text, "[cd] read")) << text;

  // Writing to InputBuf alone changes nothing: ImGuiTextFilter matches against the list that Build
  // parses from it, so Build has to follow each change.
  std::strcpy(s.logFilter().InputBuf, "-MC");
  s.logFilter().Build();
  // A leading minus excludes, and matching ignores case, so both [MC] and [mc] go and the entry
  // keeps its own number 2.
  EXPECT_EQ(visibleLogText(log), "2\t[cd] read\n");
  std::strcpy(s.logFilter().InputBuf, "mc");
  s.logFilter().Build();
  EXPECT_EQ(visibleLogText(log), "1\t[MC] open\n3\t[mc] close\n") << "no second line feed after a line's own";
  s.latestFirst = true;
  EXPECT_EQ(visibleLogText(log), "3\t[mc] close\n1\t[MC] open\n");
  s.latestFirst = false;
  // The filter belongs to the shared settings object and would otherwise narrow what the dump and
  // later tests see.
  s.logFilter().Clear();

  kiln_test::ScratchDir dir;
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  EXPECT_TRUE(dumpRuntimeLog(log));
  fs::current_path(previous);
  // Checked after the folder has been changed back, so it also proves that the stored path is
  // absolute.
  EXPECT_TRUE(fs::exists(s.lastLogDumpPath)) << s.lastLogDumpPath;
  EXPECT_TRUE(s.logDumpError.empty());

  {
    // The paused flag is changed under the log's mutex. The block ends the lock before this same
    // thread goes on to append and draw, because a std::mutex cannot be locked again by the thread
    // that holds it.
    std::lock_guard<std::mutex> lock(log.mutex());
    log.paused() = true;
  }
  log.append("dropped while paused");
  // The count stays at 3, so the entry was discarded and not kept back for later.
  EXPECT_TRUE(shows(ui.frame([&] { drawRuntimeLogTab(log); }), "Entries: 3 / 4096 (paused)"));
}

TEST(DebuggerTabs, IopSifTabCopiesGuestRecordsUnderTheRpcMutex) {
  std::vector<uint8_t> rdram(32u << 20);
  ps2_syscalls::SifRpcState rpc;
  ps2_stubs::SifModuleRegistry modules;
  // Registered with id 3 before id 2, so that the order in the copy can only come from sorting.
  modules.track("cdrom0:\\MODULES\\SIO2MAN.IRX;1", 3);
  modules.track("rom0:PADMAN", 2);
  const uint32_t serverRecord = 0x200000, clientRecord = 0x210000;
  // 17 words are the 68 bytes of a server record. The array is indexed by word, while word() on
  // the copy takes a byte offset: words[1] is read back as word(4).
  uint32_t words[17] = {};
  words[1] = 0x123450;   // func
  words[3] = 64;         // size
  words[9] = 7;          // rpc#
  words[10] = 0x220000;  // recv
  words[11] = 128;
  std::memcpy(rdram.data() + serverRecord, words, sizeof words);
  uint32_t client[10] = {};
  // Word 9 of the client record, byte offset 36, points to the server record.
  client[9] = serverRecord;
  std::memcpy(rdram.data() + clientRecord, client, sizeof client);
  {
    // The lock is released at the end of the block because copySifTabState takes the same mutex
    // itself.
    std::lock_guard<std::mutex> lock(rpc.mutex());
    rpc.initialized = true;
    rpc.servers[0x80000400] = {0x80000400, serverRecord};
    // Only 16 bytes are left between 0x1FFFFF0 and the end at 0x2000000. The copy must keep the
    // row but mark it invalid and answer its words with 0 instead of reading past the buffer.
    rpc.servers[0x80000001] = {0x80000001, 0x1FFFFF0};  // its 68 bytes cross the end of RDRAM
    rpc.clients[clientRecord] = {true, 5, 0x80000400};
  }
  // From here on the checks and the drawing use the copy, so neither needs the mutex or guest
  // memory.
  const SifTabCopy copy = copySifTabState(modules, rpc, rdram.data());
  ASSERT_EQ(copy.modules.size(), 2u);
  EXPECT_EQ(copy.modules[0].id, 2) << "sorted by id";
  ASSERT_EQ(copy.servers.size(), 2u);
  EXPECT_EQ(copy.servers[0].sid, 0x80000001u) << "sorted by SID";
  EXPECT_FALSE(copy.servers[0].valid);
  EXPECT_EQ(copy.servers[0].word(4), 0u);
  EXPECT_TRUE(copy.servers[1].valid);
  EXPECT_EQ(copy.servers[1].word(4), 0x123450u);
  ASSERT_EQ(copy.clients.size(), 1u);
  EXPECT_EQ(copy.clients[0].word(36), serverRecord);

  kiln::iop::IopSnapshot iop;
  // The same value 255 twice, with the last member choosing the base: 0xff for the first metric
  // and 255 for the second.
  iop.services.push_back({"padman", {0x80000400, 0x80000480}, true, {{"count", 255, true}, {"reads", 255, false}}});
  iop.services.push_back({"timers", {}, false, {{"a", 1, false}, {"b", 2, false}, {"c", 3, false}}});
  iop.diagnostics = {"iop: 2 services"};
  EXPECT_EQ(serviceMetricsText(iop.services[0]), "count=0xff, reads=255");
  // The second SID of a service finds it as well. An unknown SID gives an empty string rather than
  // null.
  EXPECT_STREQ(serviceNameForSid(iop, 0x80000480), "padman");
  EXPECT_STREQ(serviceNameForSid(iop, 0x80000001), "");

  HeadlessImGui ui;
  const std::string text = ui.frame([&] { drawIopSifTab(iop, copy); });
  EXPECT_TRUE(shows(text, "Tracked modules: 2 loaded=2 nextId=")) << text;
  EXPECT_TRUE(shows(text, "sio2man.irx")) << text;
  EXPECT_TRUE(shows(text, "0x80000480")) << "one row per SID\n" << text;
  EXPECT_TRUE(shows(text, "count=0xff, reads=255")) << text;
  EXPECT_TRUE(shows(text, "iop: 2 services")) << text;
  EXPECT_TRUE(shows(text, "0x00220000/128")) << text;
  EXPECT_TRUE(shows(text, "initialized=1 servers=2 clients=1")) << text;
}

TEST(DebuggerTabs, RpcHistoryTracerShowsUnhandledCallsUntilTurnedOff) {
  ps2_syscalls::SifRpcState rpc;
  auto event = [](const char* name, uint32_t flags) {
    SifRpcEvent e;
    e.name = name;
    e.flags = flags;
    e.sid = 0x80000400;
    return e;
  };
  // Four events that separate the two filters: one without flags, an unhandled CallRpc, a handled
  // CallRpc, and an unhandled event without a name.
  rpc.appendEvent(event("InitRpc", 0));
  rpc.appendEvent(event("CallRpc", 0x1C1));
  rpc.appendEvent(event("CallRpc", 0x2));
  rpc.appendEvent(event("", 0x40));
  const RpcHistoryCopy copy = copyRpcHistory(rpc);
  ASSERT_EQ(copy.events.size(), 4u);
  // The tracer keeps CallRpc events only: one with the unhandled bit 0x40, two in all. The history
  // filter looks at the flag alone, so it also keeps the nameless event and gives two.
  EXPECT_EQ(rpcTracerRows(copy, true).size(), 1u);
  EXPECT_EQ(rpcTracerRows(copy, false).size(), 2u) << "a record without a name is not a CallRpc";
  EXPECT_EQ(rpcHistoryRows(copy, true).size(), 2u);
  EXPECT_EQ(rpcHistoryRows(copy, false).size(), 4u);

  // 304 events in all, of which the ring keeps the last 256, so sequences 49 to 304 remain. The
  // copy has to put them in order although the ring has wrapped.
  for (int i = 0; i < 300; ++i) rpc.appendEvent(event("CallRpc", 0));
  const RpcHistoryCopy wrapped = copyRpcHistory(rpc);
  ASSERT_EQ(wrapped.events.size(), 256u);
  EXPECT_TRUE(std::is_sorted(wrapped.events.begin(), wrapped.events.end(),
                             [](const auto& a, const auto& b) { return a.sequence < b.sequence; }));
  EXPECT_EQ(wrapped.events.back().sequence, 304u);

  HeadlessImGui ui;
  // Draws the earlier copy of four events, which the later appends did not change.
  const std::string text = ui.frame([&] { drawRpcHistoryTab({}, copy); });
  EXPECT_TRUE(shows(text, "RPC events: 4 captured, nextSeq=5")) << text;
  EXPECT_TRUE(shows(text, "nowait,unhandled,fallback-copy,fallback-zero")) << text;
}

TEST(DebuggerTabs, PadAndFileTabs) {
  PadSnapshot pad;
  pad.overrideActive = true;
  // Active-low, like the pad's own words: only bit 14 is clear in 0xBFFF, which is Cross. In
  // 0xFFF7 below it is bit 3, Start.
  pad.overrideButtons = 0xBFFF;
  pad.ports[0].open = true;
  pad.ports[0].analog = true;
  pad.ports[0].lastFromHost = true;
  pad.ports[0].lastButtons = 0xFFF7;
  pad.ports[0].hasRead = true;
  pad.ports[0].lastBlock[2] = 0xF7;
  HeadlessImGui ui;
  const std::string padText = ui.frame([&] { drawPadTab(pad); });
  EXPECT_TRUE(shows(padText, "override pressed: Cross")) << padText;
  EXPECT_TRUE(shows(padText, "analog")) << padText;
  EXPECT_TRUE(shows(padText, "backend")) << padText;
  EXPECT_TRUE(shows(padText, "fallback")) << "port 1\n" << padText;
  EXPECT_TRUE(shows(padText, "00 00 F7 00 ")) << padText;
  EXPECT_TRUE(shows(padText, "Start")) << padText;

  RuntimePaths paths;
  paths.elfPath = "/game/SLUS.ELF";
  CdSnapshot cd;
  CdRegisteredFile file;
  file.key = "data/a.afs";
  // The end LBN is one past the last sector: 0x100 plus 3 sectors is 0x103. 5000 bytes take three
  // sectors of 2048.
  file.baseLbn = 0x100;
  file.sectors = 3;
  file.bytes = 5000;
  cd.files = {file};
  ps2_stubs::MemoryCardSnapshot mc;
  mc.ports[1].port = 1;
  mc.ports[1].cwd = "/BASLUS";
  mc.openFiles = {{4, 1, "/cards/1/BASLUS/save.dat"}};
  // Listed with descriptor 5 before 3, so the tab has to sort them itself.
  std::vector<OpenFileSnapshotRow> files = {{5, "cdrom0", "\\B.BIN"}, {3, "host0", "a.txt"}};
  const std::string fileText = ui.frame([&] { drawFileCdTab(paths, files, cd, mc); });
  EXPECT_TRUE(shows(fileText, "ELF: /game/SLUS.ELF")) << fileText;
  EXPECT_TRUE(shows(fileText, "CD image: <empty>")) << fileText;
  EXPECT_TRUE(shows(fileText, "Open VFS descriptors: 2")) << fileText;
  EXPECT_LT(fileText.find("a.txt"), fileText.find("\\B.BIN")) << "sorted by descriptor";
  EXPECT_TRUE(shows(fileText, "0x00000103")) << "end LBN\n" << fileText;
  EXPECT_TRUE(shows(fileText, "/BASLUS")) << fileText;
  EXPECT_TRUE(shows(fileText, "save.dat")) << fileText;
}

// The runtime forms of every tab over a runtime that has memory and a kernel
// but never ran: empty snapshots give empty tables, nothing asserts.
TEST(DebuggerTabs, EveryTabDrawsOverAFreshRuntime) {
  PS2Runtime runtime;
  installEeKernel(runtime);
  ASSERT_TRUE(runtime.memory().initialize(32u << 20));
  DebuggerState state;
  HeadlessImGui ui;
  // All tabs share one frame and one window, so each also has to leave ImGui's state balanced for
  // the next.
  const std::string text = ui.frame([&] {
    drawCpuTab(runtime, true);
    drawThreadsTab(runtime);
    drawKernelTab(runtime);
    drawIopSifTab(runtime);
    drawRpcHistoryTab(runtime);
    drawPadTab();
    drawFileCdTab(runtime);
    drawGsTab(runtime);
    drawIoRegisterTable(nullptr);
    drawRuntimeLogTab();
    drawMemoryTab(state, runtime.memory().rdram(), runtime.memory().scratchpad(), runtime.guestRegisterSnapshot);
  });
  EXPECT_TRUE(shows(text, "Threads: 0 running=")) << text;
  EXPECT_TRUE(shows(text, "Open VFS descriptors: 0")) << text;
  EXPECT_TRUE(shows(text, "Ring entries: 0 / 512 (paused)")) << "capture starts paused\n" << text;
  EXPECT_TRUE(shows(text, "00100000: 00 00")) << text;
}

}  // namespace
