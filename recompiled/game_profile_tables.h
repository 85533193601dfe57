// The profile a generated program carries: what its binding list fixes about
// the executable besides the wrappers themselves (the bindings again, by
// address, for handlers that look up where they are bound; the range of
// plausible return addresses; the guest pcs the runtime hooks in at; the
// addresses and sizes of guest data that handlers rely on). eegen writes
// these tables into the generated program beside the guest-PC table, and the
// registration object hands them to the runtime during static
// initialisation; the runtime reads no other profile (game_profile.h).
//
// Every pointer and string points at constant data of the generated unit.
#pragma once

#include <cstdint>

struct GameProfileBinding {
  uint32_t address;
  const char* handler;     // C++ name, "" for a report binding
  const char* reportName;  // "" unless the call reports itself
};

struct GameProfileValue {
  const char* name;
  uint32_t value;
};

// Field by field as eegen writes it.
struct GameProfileTables {
  const char* sourceName = "";  // the binding list's file name
  bool hasTableBounds = false;
  uint32_t tableBase = 0;
  uint32_t tableEnd = 0;  // exclusive
  bool hasReturnRange = false;
  uint32_t returnLow = 0;
  uint32_t returnHigh = 0;  // inclusive
  const GameProfileBinding* bindings = nullptr;
  uint32_t bindingCount = 0;
  const GameProfileValue* hooks = nullptr;
  uint32_t hookCount = 0;
  const GameProfileValue* data = nullptr;
  uint32_t dataCount = 0;
};

namespace ee_runtime {

// The generated program's profile, handed over once with its table. False,
// with a message on the standard error stream, when a profile is already
// registered; the runtime then keeps the first.
bool registerGameProfile(const GameProfileTables& tables);

}  // namespace ee_runtime
