#pragma once
// The debugger's text dumps: the GS dump (privileged registers, draw state,
// both contexts, the history ring) and the runtime log dump, each written to
// a numbered file in "ps2_debug_dumps" of the current folder. Main thread.
//
//   std::string error;
//   const auto path = makeDumpPath("runtime_log", 0);   // may throw filesystem_error
//   if (!writeLogDump(path, entries, filter, error)) show(error);

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "gs_history.h"
#include "gs_privileged_registers.h"
#include "runtime_log.h"

struct ImGuiTextFilter;

// Paths made so far in this process; the next dump is numbered one higher.
class DumpCounter {
 public:
  static DumpCounter& instance();
  uint32_t next() { return ++value_; }
  uint32_t value() const { return value_; }

 private:
  uint32_t value_ = 0;
};

// <current folder>/ps2_debug_dumps/<name>_frame_<frame %08X>_<count %04u>.txt,
// creating the folder. Throws std::filesystem::filesystem_error (operation
// "create_directories") when it cannot be made; the counter then stays.
std::filesystem::path makeDumpPath(const std::string& name, uint32_t frame,
                                   DumpCounter& counter = DumpCounter::instance());

// The absolute path of "ps2_log.txt" in the current folder (nothing writes it).
std::string callTraceFilePath();

// The history entries the GS view and dump keep, newest first.
std::vector<const GsHistoryEntry*> filterGsHistory(const std::vector<GsHistoryEntry>& entries,
                                                   bool currentFrameOnly, bool drawsOnly, uint32_t latestFrame);

void writeGsContextBlock(std::ostream& out, const char* label, const GsDrawContext& context);
bool writeGsDebugDump(const std::filesystem::path& path, const GsPrivilegedRegisters& privileged,
                      const GsStateSnapshot& snapshot, const std::vector<GsHistoryEntry>& history,
                      bool currentFrameOnly, bool drawsOnly, uint32_t latestFrame, std::string& error);

// True when the filter holds at least one term.
bool logFilterActive(const ImGuiTextFilter& filter);
// "seq\ttext" plus a line feed unless the text ends with one.
std::string logLine(const RuntimeLogEntry& entry);
bool writeLogDump(const std::filesystem::path& path, const std::vector<RuntimeLogEntry>& entries,
                  const ImGuiTextFilter& filter, std::string& error);
