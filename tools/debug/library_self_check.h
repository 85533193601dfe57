// The library self-check (BMQAC_STUBCHECK): the game's own library
// functions, as generated from its code, against the native handlers the
// program binds in their place. Each case of the generated table
// (ee_check_cases.h) runs both sides from the same guest state on thousands
// of random inputs, drawn from a random state seeded by the case's guest
// address (so a failing case reproduces on its own), and compares the
// return registers and a 192 KiB test area of guest memory.
//
// Runs on the main thread before any emulation thread exists; the functions
// and handlers are called directly, not through the scheduler. The host
// rounding mode is toward zero for the whole check.
//
//   const int differing = runStubCheck(rdram, runtime);
#pragma once

#include <cstdint>
#include <cstdio>

#include "ee_check_cases.h"

class PS2Runtime;

inline constexpr uint32_t kStubCheckArea = 0x1C00000;
inline constexpr uint32_t kStubCheckAreaSize = 0x30000;
inline constexpr int kStubCheckTrials = 3000;

// How the return registers of one trial are compared.
enum class StubCompare : int {
  kNone = 0,
  kV0Low = 1,   // the low 32 bits of v0
  kV0 = 2,      // all 64 bits of v0
  kV0Sign = 3,  // the signs of the low 32 bits of v0 (strcmp-style)
  kF0 = 4,      // the bit pattern of f0
};

// A case's random state: 64-bit xorshift (13, 7, 17).
struct StubCheckRandom {
  uint64_t state = 0;
  uint64_t next();
  static StubCheckRandom forCase(uint32_t guestAddress);
};

// Advances the state; its value modulo n, 0 when n is 0.
uint64_t nextRandomBelow(StubCheckRandom& random, uint64_t n);

// Writes a random NUL-terminated string of at most maxLength characters at
// base + 0..15 and returns its guest address; a copy goes to `copy` (room
// for maxLength + 1 bytes) when it is not null.
uint32_t stubCheckString(uint8_t* rdram, StubCheckRandom& random, uint32_t base, char* copy, int maxLength);

// Refills the test area, writes the inputs of `kind` into guest memory and
// the template's argument registers, and returns how the trial compares.
StubCompare stubCheckInputs(const char* kind, StubCheckRandom& random, R5900Context& templ, uint8_t* rdram);

// The check over `cases` with `trials` trials per ordinary case (the program
// runs kStubCheckTrials; tests of the check itself run fewer); returns the
// number of cases that differ.
int runStubCheck(const SelfCheckCases& cases, uint8_t* rdram, PS2Runtime* runtime, std::FILE* out,
                 int trials = kStubCheckTrials);
// The check over the program's table, printing to the standard error stream.
int runStubCheck(uint8_t* rdram, PS2Runtime& runtime);
