/*
 * Draws two debugger tabs from copies: a tab first copies the GS state and history, or the log
 * entries, and then builds its tables, filtered text and dumps from that copy, so the log's mutex
 * is not held during drawing or file output. Clear and pause act on the live object, and a clear
 * empties the copy as well so that the same frame agrees. The process-wide settings carry filters,
 * the last dump path and the last error from frame to frame. The entry points that dump or return
 * text without drawing a tab share the helpers behind the buttons.
 */
#include "debugger_gs_log_tabs.h"

#include <imgui.h>

#include <cinttypes>
#include <vector>

#include "debug_dumps.h"
#include "debugger_names.h"
#include "debugger_widgets.h"
#include "gs_core.h"
#include "ps2_runtime.h"
#include "runtime_log.h"

namespace {

// One frame's view of the GS. The history table and the dump button both read it, so they agree on
// the entries and on which frame counts as the latest.
struct GsCopy {
  GsStateSnapshot snapshot;
  std::vector<GsHistoryEntry> history;
  bool paused = false;
  uint32_t latestFrame = 0;
};

// The snapshot, the pause flag and the history come from three separate calls, so they need not
// describe exactly the same instant.
GsCopy copyGs(GsCore& gs) {
  GsCopy c;
  c.snapshot = gs.snapshotState();
  c.paused = gs.isHistoryPaused();
  c.history = gs.copyHistory();
  // The last entry is taken as the newest. back() on an empty vector is undefined, so an empty
  // history gives frame 0.
  c.latestFrame = c.history.empty() ? 0 : c.history.back().frame;
  return c;
}

// Copies the entries and the pause flag under one lock, so both belong to the same moment. The
// returned vector is built before the lock is released, and the caller then works with the mutex
// free.
std::vector<RuntimeLogEntry> copyLog(RuntimeLog& log, bool& paused) {
  std::lock_guard<std::mutex> lock(log.mutex());
  paused = log.paused();
  return {log.entries().begin(), log.entries().end()};
}

// Writes the dump and records the outcome in the settings. Success stores the path and puts it on
// the clipboard. Failure comes either as false from the writer, which is handed the error string,
// or as an exception such as a folder that cannot be created; both fall through to the code that
// empties the path.
bool dumpGs(const GsCopy& c, const GsPrivilegedRegisters& privileged) {
  GsLogTabSettings& s = GsLogTabSettings::instance();
  // The tab shows a non-empty error on every frame, so the one from an earlier press has to go
  // first.
  s.gsDumpError.clear();
  try {
    const std::filesystem::path path = makeDumpPath("gs_history", c.latestFrame);
    if (writeGsDebugDump(path, privileged, c.snapshot, c.history, s.currentFrameOnly, s.drawsOnly, c.latestFrame,
                         s.gsDumpError)) {
      s.lastGsDumpPath = narrowPathText(path);
      ImGui::SetClipboardText(s.lastGsDumpPath.c_str());
      return true;
    }
  } catch (const std::exception& e) {
    s.gsDumpError = e.what();
  }
  s.lastGsDumpPath.clear();
  return false;
}

// Follows the same success and failure paths as dumpGs. No frame applies to the log, so 0 goes
// into the name: the third dump path of the process, if it is a log, ends in
// runtime_log_frame_00000000_0003.txt.
bool dumpLog(const std::vector<RuntimeLogEntry>& entries) {
  GsLogTabSettings& s = GsLogTabSettings::instance();
  s.logDumpError.clear();
  try {
    const std::filesystem::path path = makeDumpPath("runtime_log", 0);
    // The filter is passed on but the latest-first setting is not, so the view's order does not
    // affect the file.
    if (writeLogDump(path, entries, s.logFilter(), s.logDumpError)) {
      s.lastLogDumpPath = narrowPathText(path);
      ImGui::SetClipboardText(s.lastLogDumpPath.c_str());
      return true;
    }
  } catch (const std::exception& e) {
    s.logDumpError = e.what();
  }
  s.lastLogDumpPath.clear();
  return false;
}

// Uses the same filter and order as the log table, so the clipboard text matches the rows the
// table lists.
std::string visibleText(const std::vector<RuntimeLogEntry>& entries) {
  GsLogTabSettings& s = GsLogTabSettings::instance();
  std::string text;
  auto add = [&](const RuntimeLogEntry& e) {
    if (s.logFilter().PassFilter(e.text.c_str())) text += logLine(e);
  };
  if (s.latestFirst) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) add(*it);
  } else {
    for (const RuntimeLogEntry& e : entries) add(e);
  }
  return text;
}

// Takes one field out of a register by shifting it down and masking it. With v = 0x7F1, bits(v, 4,
// 0xFF) is 0x7F and bits(v, 0, 1) is 1. The return type fits the %llu and %llX formats it is
// printed with.
unsigned long long bits(uint64_t v, int shift, uint64_t mask) { return (v >> shift) & mask; }

// Reads the live register block, which GsCopy does not include, so the rows can be newer than the
// draw state shown below them.
void drawPrivileged(const GsPrivilegedRegisters& p) {
  using W = GsPrivilegedRegisters;
  static constexpr struct {
    const char* name;
    int word;
  } kRows[] = {{"PMODE", W::PMODE},     {"SMODE2", W::SMODE2}, {"DISPFB1", W::DISPFB1}, {"DISPLAY1", W::DISPLAY1},
               {"DISPFB2", W::DISPFB2}, {"DISPLAY2", W::DISPLAY2}, {"BGCOLOR", W::BGCOLOR}, {"CSR", W::CSR},
               {"IMR", W::IMR},         {"BUSDIR", W::BUSDIR}, {"SIGLBLID", W::SIGLBLID}};
  titledSeparator("GS private registers");
  if (!beginDebuggerTable("gspriv", 4)) return;
  setupColumns({"Reg", "Hex64", "Dec", "Split"});
  for (const auto& r : kRows) {
    // The value is loaded once, so the hex, decimal and split cells of a row show the same number.
    // Relaxed order promises nothing between registers, and the display needs no such promise.
    const uint64_t v = std::atomic_ref<const uint64_t>(p.words[r.word]).load(std::memory_order_relaxed);
    ImGui::TableNextRow();
    cellText("%s", r.name);
    cellText("0x%016llX", (unsigned long long)v);
    cellText("%llu", (unsigned long long)v);
    // The cast keeps the low half: 0x0000000100000002 gives lo=0x00000002 hi=0x00000001.
    cellText("lo=0x%08X hi=0x%08X", uint32_t(v), uint32_t(v >> 32));
  }
  ImGui::EndTable();
}

void drawDrawState(const GsStateSnapshot& s) {
  titledSeparator("GS draw state");
  ImGui::Text("PRIM type=%s iip=%u tme=%u fge=%u abe=%u aa1=%u fst=%u ctxt=%u fix=%u", primTypeName(s.type), s.IIP,
              s.TME, s.FGE, s.ABE, s.AA1, s.FST, s.CTXT, s.FIX);
  ImGui::Text("TEXA ta0=0x%02X aem=%u ta1=0x%02X | TEXCLUT cbw=%u cou=%u cov=%u", s.TA0, s.AEM, s.TA1, s.texclut.CBW,
              s.texclut.COU, s.texclut.COV);
  const GsTransferSetup& t = s.transfer;
  ImGui::Text("BITBLT sbp=%u sbw=%u spsm=0x%02X dbp=%u dbw=%u dpsm=0x%02X", t.SBP, t.SBW, t.SPSM, t.DBP, t.DBW, t.DPSM);
  ImGui::Text("TRXPOS ss=(%u,%u) ds=(%u,%u) dir=%u | TRXREG %ux%u TRXDIR=%u copied=%u/%u at=(%u,%u)", t.SSAX, t.SSAY,
              t.DSAX, t.DSAY, t.DIR, t.RRW, t.RRH, t.XDIR, s.transferDonePixels, s.transferTotalPixels, s.transferX,
              s.transferY);
  ImGui::Text(
      "Host presentation: has=%u size=%ux%u displayFbp=%u sourceFbp=%u preferred=%u lastDisplayBaseBytes=0x%08X "
      "localToHostPending=%zu",
      s.hasPicture, s.displayWidth, s.displayHeight, s.displayFBP, s.displaySourceFBP, s.displayPreferred,
      s.lastDisplayBaseBytes, size_t(s.localToHostBytesPending));
  ImGui::Text("Preferred source: has=%u frame fbp=%u fbw=%u psm=0x%02X destFbp=%u", s.preferred.valid,
              s.preferred.source.FBP, s.preferred.source.FBW, s.preferred.source.PSM, s.preferred.targetFBP);
}

// Draws one context under a collapsible node. A closed node returns early, because TreePop may
// follow only a TreeNode that returned true. The label is also the node's ImGui ID, so the two
// contexts need different labels to open separately.
void drawGsContext(const char* label, const GsDrawContext& c) {
  if (!ImGui::TreeNode(label)) return;
  ImGui::Text("FRAME fbp=%u fbw=%u psm=0x%02X fbmsk=0x%08X", c.frame.FBP, c.frame.FBW, c.frame.PSM, c.frame.FBMSK);
  ImGui::Text("ZBUF  zbp=%u psm=0x%02X zmask=%u", c.zbuf.ZBP, c.zbuf.PSM, c.zbuf.ZMSK);
  ImGui::Text("SCISSOR x=%u..%u y=%u..%u", c.scissor.SCAX0, c.scissor.SCAX1, c.scissor.SCAY0, c.scissor.SCAY1);
  const GsTex0& t = c.tex0;
  ImGui::Text("TEX0 tbp0=%u tbw=%u psm=0x%02X tw=%u th=%u tcc=%u tfx=%u cbp=%u cpsm=0x%02X csm=%u csa=%u cld=%u",
              t.TBP0, t.TBW, t.PSM, t.TW, t.TH, t.TCC, t.TFX, t.CBP, t.CPSM, t.CSM, t.CSA, t.CLD);
  ImGui::Text("XYOFFSET ofx=%u ofy=%u", c.xyoffset.OFX, c.xyoffset.OFY);
  ImGui::Text("%s: 0x%016llX", "TEST", (unsigned long long)c.TEST);
  ImGui::SameLine();
  // Decodes the raw value printed beside it. For TEST = 0x5000D, bit 0 gives ATE=1, bits 1 to 3
  // give ATST=6, bits 4 to 11 give AREF=0x00, bit 16 gives ZTE=1 and bits 17 to 18 give ZTST=2.
  ImGui::Text("ATE=%llu ATST=%llu AREF=0x%02llX AFAIL=%llu DATE=%llu DATM=%llu ZTE=%llu ZTST=%llu", bits(c.TEST, 0, 1),
              bits(c.TEST, 1, 7), bits(c.TEST, 4, 0xFF), bits(c.TEST, 12, 3), bits(c.TEST, 14, 1), bits(c.TEST, 15, 1),
              bits(c.TEST, 16, 1), bits(c.TEST, 17, 3));
  ImGui::Text("%s: 0x%016llX", "ALPHA", (unsigned long long)c.ALPHA);
  ImGui::Text("%s: 0x%016llX", "TEX1", (unsigned long long)c.TEX1);
  ImGui::Text("%s: 0x%016llX", "CLAMP", (unsigned long long)c.CLAMP);
  ImGui::Text("%s: 0x%016llX", "FBA", (unsigned long long)c.FBA);
  ImGui::TreePop();
}

// Emits 16 cells in the order of the headings set up in drawGsTab. Every branch has to fill its
// cell, with a dash where the kind has no such value, or the cells after it would move one column
// to the left.
void drawHistoryRow(const GsHistoryEntry& e) {
  ImGui::TableNextRow();
  cellText("%llu", (unsigned long long)e.sequence);
  cellText("%u", e.frame);
  cellText("%llu", (unsigned long long)e.tick);
  cellText("%s", gsHistoryKindName(e.kind));
  cellText("%s", primTypeName(e.type));
  cellText("%u", e.CTXT);
  cellText("%u/%u/0x%02X", e.frameRegister.FBP, e.frameRegister.FBW, e.frameRegister.PSM);
  cellText("%u/0x%02X m=%u", e.zbuf.ZBP, e.zbuf.PSM, e.zbuf.ZMSK);
  cellText("ATE=%llu ATST=%llu AREF=%02llX AFAIL=%llu ZTE=%llu ZTST=%llu", bits(e.TEST, 0, 1), bits(e.TEST, 1, 7),
           bits(e.TEST, 4, 0xFF), bits(e.TEST, 12, 3), bits(e.TEST, 16, 1), bits(e.TEST, 17, 3));
  cellText("0x%016llX", (unsigned long long)e.ALPHA);
  // TW and TH are base-2 logarithms of the texture size: TW=8 and TH=7 print as 256x128.
  cellText("tbp=%u psm=0x%02X %ux%u cbp=%u cpsm=0x%02X", e.tex0.TBP0, e.tex0.PSM, 1u << e.tex0.TW, 1u << e.tex0.TH,
           e.tex0.CBP, e.tex0.CPSM);
  if (e.kind == kGsHistoryDraw) {
    cellText("%.1f..%.1f / %.1f..%.1f", e.xMin, e.xMax, e.yMin, e.yMax);
    cellText("%.0f..%.0f", e.zMin, e.zMax);
    cellText("%u..%u", e.alphaMin, e.alphaMax);
  } else {
    cellText("-");
    cellText("-");
    cellText("-");
  }
  // One column serves three kinds with different details. Draws and display refreshes take the
  // default dash, their own values being in other columns.
  switch (e.kind) {
    case kGsHistoryGifTag:
      cellText("%s nloop=%u nreg=%u size=%u", gifFlgName(e.FLG), e.NLOOP, e.NREG, e.packetLength);
      break;
    case kGsHistoryRegisterWrite:
      cellText("%s(0x%02X)=0x%016llX", gsRegisterName(e.registerNumber), e.registerNumber,
               (unsigned long long)e.registerValue);
      break;
    case kGsHistoryTransfer:
      cellText("TRXDIR=%u %ux%u pix=%u sbp=%u dbp=%u", e.transferDirection, e.transfer.RRW, e.transfer.RRH,
               e.transferTotalPixels, e.transfer.SBP, e.transfer.DBP);
      break;
    default: cellText("-"); break;
  }
  if (e.kind == kGsHistoryDisplayRefresh) {
    cellText("%ux%u display=%u source=%u pref=%u", e.width, e.height, e.displayFBP, e.sourceFBP, e.preferred);
  } else {
    cellText("-");
  }
}

}  // namespace

GsLogTabSettings& GsLogTabSettings::instance() {
  static GsLogTabSettings settings;
  return settings;
}

// The filter is a function static and not a field, so the header can manage with a forward
// declaration of ImGuiTextFilter.
ImGuiTextFilter& GsLogTabSettings::logFilter() {
  static ImGuiTextFilter filter;
  return filter;
}

// Takes a fresh copy, so no tab has to be drawn first. A successful dump still sets the clipboard
// and therefore needs an ImGui context.
bool dumpGsHistory(GsCore& gs, const GsPrivilegedRegisters& privileged) { return dumpGs(copyGs(gs), privileged); }

bool dumpRuntimeLog(RuntimeLog& log) {
  bool paused = false;
  return dumpLog(copyLog(log, paused));
}

std::string visibleLogText(RuntimeLog& log) {
  bool paused = false;
  return visibleText(copyLog(log, paused));
}

void drawGsTab(GsCore& gs, const GsPrivilegedRegisters& privileged) {
  GsLogTabSettings& s = GsLogTabSettings::instance();
  GsCopy c = copyGs(gs);
  drawPrivileged(privileged);
  drawDrawState(c.snapshot);
  drawGsContext("Context 0", c.snapshot.context1);
  drawGsContext("Context 1", c.snapshot.context2);

  titledSeparator("GS history");
  ImGui::Text("Ring entries: %zu / %u%s", c.history.size(), GsHistoryRing::kCapacity, c.paused ? " (paused)" : "");
  ImGui::SameLine();
  if (ImGui::Button("Clear GS history")) {
    // The copy was taken before the button was handled, so it is emptied too; otherwise this frame
    // would still list the old entries.
    gs.clearHistory();
    c.history.clear();
    c.latestFrame = 0;
  }
  ImGui::SameLine();
  // Checkbox writes through its pointer, so it gets a local. c.paused keeps the state from the
  // start of the frame, and the labels follow a click on the next one.
  bool paused = c.paused;
  if (ImGui::Checkbox("Pause capture", &paused)) gs.setHistoryPaused(paused);
  ImGui::SameLine();
  if (ImGui::Button("Dump GS TXT")) dumpGs(c, privileged);
  if (c.paused) {
    ImGui::SameLine();
    ImGui::TextDisabled("history capture stopped");
  }
  ImGui::Checkbox("Current frame only", &s.currentFrameOnly);
  ImGui::SameLine();
  ImGui::Checkbox("Draws only", &s.drawsOnly);
  if (!s.lastGsDumpPath.empty()) ImGui::TextDisabled("Last dump copied to clipboard: %s", s.lastGsDumpPath.c_str());
  if (!s.gsDumpError.empty()) ImGui::TextColored(kDumpErrorColour, "Dump failed: %s", s.gsDumpError.c_str());

  // EndTable may be called only for a table that began, so a false result has to leave before it.
  if (!beginDebuggerTable("gs_history", 16, kScrollXY, 260)) return;
  setupColumns({"Seq", "Frame", "Tick", "Kind", "Prim", "Ctx", "FBP/PSM", "ZBP/PSM", "TEST", "ALPHA", "TEX0", "XY", "Z",
                "A", "GIF/REG/XFER", "Present"});
  // The rows are pointers into c.history, which must stay unchanged until the loop ends.
  for (const GsHistoryEntry* e : filterGsHistory(c.history, s.currentFrameOnly, s.drawsOnly, c.latestFrame)) {
    drawHistoryRow(*e);
  }
  ImGui::EndTable();
}

void drawGsTab(PS2Runtime& runtime) { drawGsTab(runtime.gsCore, runtime.memory().gsPrivileged); }

void drawRuntimeLogTab(RuntimeLog& log) {
  GsLogTabSettings& s = GsLogTabSettings::instance();
  bool paused = false;
  std::vector<RuntimeLogEntry> entries = copyLog(log, paused);
  titledSeparator("Runtime log ring buffer");
  ImGui::Text("Entries: %zu / %zu%s", entries.size(), RuntimeLog::kCapacity, paused ? " (paused)" : "");
  ImGui::TextDisabled(
      "Captures RUNTIME_LOG(...) calls. Direct std::cerr/std::cout writes are still console-only unless routed "
      "through RUNTIME_LOG.");
  ImGui::TextDisabled("Aggressive call trace file: %s", callTraceFilePath().c_str());
  if (ImGui::Button("Clear logs")) {
    {
      // The braces free the mutex before the rest of the tab runs. std::mutex cannot be locked
      // twice by one thread, and the pause control below locks it again.
      std::lock_guard<std::mutex> lock(log.mutex());
      log.entries().clear();
    }
    entries.clear();
  }
  ImGui::SameLine();
  bool pauseBox = paused;
  if (ImGui::Checkbox("Pause capture", &pauseBox)) {
    std::lock_guard<std::mutex> lock(log.mutex());
    log.paused() = pauseBox;
  }
  ImGui::SameLine();
  ImGui::Checkbox("Auto-scroll", &s.autoScroll);
  ImGui::SameLine();
  ImGui::Checkbox("Wrap", &s.wrap);
  ImGui::SameLine();
  ImGui::Checkbox("Latest first", &s.latestFirst);
  s.logFilter().Draw("Filter", 260.0f);
  ImGui::SameLine();
  if (ImGui::Button("Copy visible")) ImGui::SetClipboardText(visibleText(entries).c_str());
  ImGui::SameLine();
  if (ImGui::Button("Dump logs TXT")) dumpLog(entries);
  if (!s.lastLogDumpPath.empty()) ImGui::TextDisabled("Last dump: %s", s.lastLogDumpPath.c_str());
  if (!s.logDumpError.empty()) ImGui::TextColored(kDumpErrorColour, "Dump failed: %s", s.logDumpError.c_str());
  ImGui::Separator();

  if (!beginDebuggerTable("runtime_logs", 2, kScrollXY, 430)) return;
  // Keeps the heading row in view while the entries scroll; ImGui wants this set before the first
  // row is submitted.
  ImGui::TableSetupScrollFreeze(0, 1);
  ImGui::TableSetupColumn("Seq", ImGuiTableColumnFlags_WidthFixed, 80.0f);
  ImGui::TableSetupColumn("Text", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableHeadersRow();
  auto row = [&](const RuntimeLogEntry& e) {
    // The filter is tested before TableNextRow, so a rejected entry leaves no empty row.
    if (!s.logFilter().PassFilter(e.text.c_str())) return;
    ImGui::TableNextRow();
    cellText("%llu", (unsigned long long)e.sequence);
    // The text is drawn without cellText so that wrapping can be chosen, and so this step to the
    // next column is explicit.
    ImGui::TableNextColumn();
    if (s.wrap) {
      // The log text is passed as an argument, not as the format, because a percent sign in it
      // would otherwise be read as a conversion.
      ImGui::TextWrapped("%s", e.text.c_str());
    } else {
      ImGui::TextUnformatted(e.text.c_str());
    }
  };
  if (s.latestFirst) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) row(*it);
  } else {
    for (const RuntimeLogEntry& e : entries) row(e);
  }
  // Follows new entries only while the view is within 4 pixels of the bottom, so scrolling up to
  // read is not undone: with a maximum of 1000, position 996 follows and 990 stays. In
  // latest-first order new rows arrive at the top, so nothing is followed. This must run before
  // EndTable, while the table's scrolling area is still the current window.
  if (s.autoScroll && !s.latestFirst && ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 4.0f) {
    ImGui::SetScrollHereY(1.0f);
  }
  ImGui::EndTable();
}

void drawRuntimeLogTab() { drawRuntimeLogTab(RuntimeLog::instance()); }
