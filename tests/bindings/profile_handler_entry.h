// A row of the profile's definition check, as `eegen profile-handlers` writes
// it (tools/eegen/lib/eegen/profile_handlers.h): one per binding line of the
// profile, with the handler it names through a weak reference.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ps2_recompiled.h"

struct ProfileHandlerEntry {
  uint32_t address;
  int line;
  const char* handler;     // the binding's handler; "" for a report line
  const char* reportName;  // "" unless a report line
  const char* keptFor;     // the handler a report line stands in for, or ""
  // The handler, or the one a report line is kept for; null where nothing
  // the program links defines it (and for a report line kept for none).
  RecompiledFunction definition;
};

// The generated unit's rows.
extern const char kProfileHandlersSource[];
extern const ProfileHandlerEntry kProfileHandlers[];
extern const size_t kProfileHandlerCount;
