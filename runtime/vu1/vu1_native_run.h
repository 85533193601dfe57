#pragma once
// The native-first step of a VU1 run. VuUnit::startProgram and
// continueProgram call vu1RunNative before interpreting: it looks the
// native program up for the current micro memory and runs it. A program
// that ends handles the run; one that stops early is finished by the
// interpreter continuation the entry hands in, which takes over what the
// program left in flight (the thread's handover); a program with no entry at
// TPC, or no program at all, leaves the whole run to the interpreter.
//
// Everything here runs on the thread that runs VU1 (the VIF1 worker by
// default); the kick buffer is that thread's own, the no-entry sets are
// shared under one mutex.

#include <cstdint>
#include <vector>

#include "native_vu1_program.h"
#include "native_vu1_support.h"

class VuUnit;
struct VuHostLink;

// The context of vu1NativeKick: where a native program's packets go.
struct KickTarget {
  const uint8_t* data = nullptr;
  uint32_t dataSize = 0;
  const VuHostLink* link = nullptr;        // submitPath1 receives each packet; may be null
  std::vector<uint8_t>* capture = nullptr;  // when set, packets are appended here and not sent
};

// The KickSink function of native runs: copies the GIF packet chain that
// starts at a quadword of data memory (wrapping at its end, cut after the
// tag that would take it past 64 KiB) and delivers it; returns the
// quadwords delivered.
uint32_t vu1NativeKick(void* kickTarget, uint32_t qwordAddress);

// Which entry a run came through: each keeps its own no-entry set.
enum class Vu1EntryPath : uint8_t { Start = 0, Continue = 1 };

// Runs the interpreter the way the entry that made it would have, with the
// same budget. With a handover (a native program stopped early), the
// interpreter first takes over what the program left in flight.
class Vu1InterpreterContinuation {
 public:
  virtual void run(const NativeVu1Handover* handover) = 0;

 protected:
  ~Vu1InterpreterContinuation() = default;
};

// True when the run was handled (the program ended, or stopped early and the
// continuation ran the rest); false when the interpreter must run it whole.
bool vu1RunNative(VuUnit& unit, const uint8_t* code, uint32_t codeSize, uint8_t* data, uint32_t dataSize,
                  const VuHostLink* link, Vu1EntryPath path, Vu1InterpreterContinuation& continuation);

// Gives the interpreter's pipelines what a stopped native program left in
// flight, and moves the unit's cycle counter to the cycle the program
// reached (the pipelines were reset for the run before).
void vu1TakeNativeHandover(VuUnit& unit, const NativeVu1Handover& handover);

// The pipeline state a native program can start from: nothing in flight in
// the interpreter's records, no branch backup, the unit not halted.
bool vu1PipelinesClean(const VuUnit& unit);

// Runs a found program once with the runtime's own sink; the result as the
// program gave it. The check mode and the capture build on this.
int32_t vu1CallNative(NativeVu1Program program, Vu1State& state, uint8_t* data, uint32_t dataSize,
                      const VuHostLink* link, std::vector<uint8_t>* capture);
