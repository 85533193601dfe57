#pragma once
// The primitive log (BMQAC_PRIMLOG): one line per selected primitive on the
// standard error stream, for finding which draw produced a wrong picture.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "gs_cpu_settings.h"
#include "gs_records.h"

class GsPrimitiveLog {
 public:
  explicit GsPrimitiveLog(const GsCpuSettings& settings);
  // Writes the line when the settings select this primitive; the first call
  // takes the time base.
  void maybeLog(const GsPrimitive& primitive);
  uint64_t loggedCount() const { return logged_.load(); }
  static std::string formatLine(const GsPrimitive& primitive, double seconds, int gifPath);
  static GsPrimitiveLog& process();

 private:
  bool selects(const GsPrimitive& primitive) const;

  const GsCpuSettings settings_;
  std::once_flag timeBaseOnce_;
  std::chrono::steady_clock::time_point timeBase_;
  std::atomic<uint64_t> logged_{0};
};
