// Recording EE exceptions in a context's COP0 registers.
//
// An exception here does not transfer control: the code that raised it goes
// on with its next instruction and overwrites the pc at its next store, so the
// exception leaves its marks in Cause, EPC and Status.EXL only.
#pragma once

#include <cstdint>

#include "ps2_recompiled.h"

namespace ee_exception {
inline constexpr uint32_t kTlbLoad = 2;      // TLBL
inline constexpr uint32_t kAddressLoad = 4;  // AdEL
inline constexpr uint32_t kAddressStore = 5; // AdES
inline constexpr uint32_t kBreakpoint = 9;   // Bp
inline constexpr uint32_t kReserved = 10;    // RI
inline constexpr uint32_t kOverflow = 12;    // Ov

inline constexpr uint32_t kStatusExl = 1u << 1;
inline constexpr uint32_t kStatusBev = 1u << 22;
inline constexpr uint32_t kCauseBd = 1u << 31;

inline constexpr uint32_t kRefillVector = 0x80000000u;
inline constexpr uint32_t kGeneralVector = 0x80000080u;
inline constexpr uint32_t kBootstrapVector = 0xBFC00200u;
}  // namespace ee_exception

// Writes Cause (with BD in a delay slot), EPC and Status.EXL, clears the
// delay-slot byte and points pc at the exception vector.
void raiseEeException(R5900Context* ctx, uint32_t code, bool isRefill);
