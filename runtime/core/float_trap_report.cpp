/*
 * Counts float traps by guest pc and prints a bounded number of them. The installed callback
 * passes each trap, with the current guest pc, to the process's report. One mutex guards the
 * counts, the printed total and the time base, so the queries can run while another thread
 * reports.
 */
#include "float_trap_report.h"

#include "dispatch_signals.h"
#include "platform/process.h"

FloatTrapReport& FloatTrapReport::processDefault() {
  static FloatTrapReport report;
  return report;
}

const char* FloatTrapReport::kindOf(uint32_t mxcsr) {
  // Both flags can be set at once, because MXCSR flags stay set until cleared: 0x5 is reported as
  // invalid.
  if (mxcsr & 0x1u) return "invalid (NaN)";
  if (mxcsr & 0x4u) return "divide by zero";
  return "float trap";
}

void FloatTrapReport::report(const kiln::platform::FloatTrapEvent& event, uint32_t guestPc, std::FILE* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Once the total is used up, the map is left alone too, so trapsAt stops growing for every pc.
  if (reports_ >= kReportLimit) return;
  int& count = countsByPc_[guestPc];
  // The count before this trap: 0 and 1 go on to print, while from 2 on the trap is counted
  // without using up the total.
  const int seen = count++;
  if (seen >= kReportsPerPc) return;
  ++reports_;
  const std::string where = kiln::platform::symbolNameForAddress(event.hostPc);
  const auto now = std::chrono::steady_clock::now();
  // The first printed report sets the zero of the clock, so it reads 0.0s and later ones show the
  // seconds since.
  if (reports_ == 1) timeBase_ = now;
  const double seconds = std::chrono::duration<double>(now - timeBase_).count();
  std::fprintf(out, "[fptrap] %.1fs %s at guest pc %08x in %s (mxcsr %04lx)\n", seconds, kindOf(event.mxcsr),
               static_cast<unsigned>(guestPc), where.c_str(), static_cast<unsigned long>(event.mxcsr));
}

int FloatTrapReport::reportsPrinted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reports_;
}

int FloatTrapReport::trapsAt(uint32_t guestPc) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = countsByPc_.find(guestPc);
  // A lookup with find adds no entry for a pc that never trapped.
  return it == countsByPc_.end() ? 0 : it->second;
}

namespace {

// Runs in the SIGFPE handler, on the thread that trapped, which was executing
// a float instruction of guest work and holds none of the report's locks.
void reportTrap(const kiln::platform::FloatTrapEvent& event, void* user) {
  static_cast<FloatTrapReport*>(user)->report(event, currentGuestPc(), stderr);
}

}  // namespace

bool installFloatTrapReport() {
  if (!kiln::platform::FloatTrapHandler::processDefault().install(&reportTrap, &FloatTrapReport::processDefault())) {
    std::fputs("[fptrap] cannot install the float-trap handler\n", stderr);
    return false;
  }
  std::fputs("[fptrap] float traps on (EE thread)\n", stderr);
  return true;
}
