#pragma once
// The debugger's GS and Logs tabs: the GS privileged registers, draw state,
// both contexts and the history ring (clear, pause, filters, text dump), and
// the runtime log ring (clear, pause, filter, copy, text dump). These are the
// window's only controls that change the running system. Main thread, inside
// an ImGui frame; the view settings last for the run.

#include <string>

class GsCore;
class PS2Runtime;
class RuntimeLog;
struct GsPrivilegedRegisters;
struct ImGuiTextFilter;

// The process-wide view state of the two tabs.
struct GsLogTabSettings {
  bool currentFrameOnly = false;
  bool drawsOnly = false;
  std::string lastGsDumpPath, gsDumpError;
  bool autoScroll = true;
  bool wrap = false;
  bool latestFirst = false;
  std::string lastLogDumpPath, logDumpError;
  ImGuiTextFilter& logFilter();
  static GsLogTabSettings& instance();
};

void drawGsTab(GsCore& gs, const GsPrivilegedRegisters& privileged);
void drawGsTab(PS2Runtime& runtime);
void drawRuntimeLogTab(RuntimeLog& log);
void drawRuntimeLogTab();

// What the GS and Logs tabs' dump buttons do (tests press them through these).
// True on success; the settings then hold the path, else the error.
bool dumpGsHistory(GsCore& gs, const GsPrivilegedRegisters& privileged);
bool dumpRuntimeLog(RuntimeLog& log);
// The text "Copy visible" puts on the clipboard.
std::string visibleLogText(RuntimeLog& log);
