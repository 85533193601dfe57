#pragma once
// A hardware data breakpoint on one 32-bit word of RDRAM (BMQAC_DATABP), for
// hunting memory corruption: every host thread of the process gets a
// perf_event_open breakpoint event on the word's host address, so any host
// code that writes it (generated code, a handler, a DMA or VIF worker) traps
// with a synchronous SIGTRAP right after the store. The trap handler records
// each write in a ring of 32 with the scheduler's last dispatch and the host
// instruction address; a value outside the plausible range (the profile's
// return range) is reported at once with a host stack trace (backtrace and
// dladdr; symbols need -rdynamic). The ring is printed when the scheduler
// reports a bad return.
//
// Threads: an installer thread (detached, runs until the process ends) arms
// each thread of the process it has not armed yet, once a second; a thread the
// kernel refuses is skipped silently and tried again a second later. The
// handler runs on the writing thread and uses only atomics, plain stores into
// the ring and, for reports, one mutex shared with the ring printer.
//
//   BMQAC_DATABP=5c8a90      watch the word, report implausible values
//   BMQAC_DATABP=5c8a90,     log only: every write goes to the ring, no report

#include <cstdint>
#include <string>

struct DataBreakpointWrite {
  uint32_t value = 0;
  uint32_t threadId = 0;
  uint32_t invocations = 0;
  uint32_t pc = 0;
  uint32_t sp = 0;
  uint32_t reserved = 0;
  uint64_t hostAddress = 0;  // 0: never filled
};

struct DataBreakpointSetting {
  uint32_t guestOffset = 0;  // address & 0x1FFFFFC
  bool logOnly = false;
};
// BMQAC_DATABP's text: a hexadecimal address, then a comma for log-only.
DataBreakpointSetting parseDataBreakpoint(const char* value);

// Reads BMQAC_DATABP once; nothing when it is unset or rdram is null.
// [plausibleLow, plausibleHigh]: values in it are logged, never reported.
void startDataBreakpoint(uint8_t* rdram, uint32_t plausibleLow, uint32_t plausibleHigh);

// The same with the setting given (tests). False, with the reason, when the
// breakpoint cannot work at all (perf_event_open refused for the caller's own
// thread); the installer then is not started.
bool armDataBreakpoint(uint8_t* rdram, const DataBreakpointSetting& setting, uint32_t plausibleLow,
                       uint32_t plausibleHigh, std::string& reason);
// Arms the threads of the process that are not armed yet now, instead of
// waiting for the installer's next pass; the number armed in this call.
int armDataBreakpointThreads();

// Prints the ring to stderr, oldest first (the scheduler's bad-return hook).
void dataBreakpointLastWrites(uint32_t badPc);
// The ring as dataBreakpointLastWrites prints it.
std::string dataBreakpointRingText();
// Reports attempted so far (at most 8 are printed).
int dataBreakpointReportCount();
