// The emulated IOP's CPU: a MIPS I integer interpreter with the R3000's load
// and branch delay slots, HI/LO, the coprocessor-0 subset IRX code uses and the
// R3000 exception model. One call executes one instruction; counting cycles,
// import calls and halting belong to the emulator's step.
#pragma once

#include <cstdint>
#include <optional>

#include "kiln/iop/detail/iop_cpu_context.h"

namespace kiln::iop::detail {

class IopMemory;

// ExcCode values the interpreter raises.
enum IopExceptionCode : uint32_t {
    kIopExcAddressLoad = 4,    // AdEL
    kIopExcAddressStore = 5,   // AdES
    kIopExcSyscall = 8,        // Sys
    kIopExcBreakpoint = 9,     // Bp
    kIopExcReservedInstr = 10, // RI
    kIopExcOverflow = 12,      // Ov
};

inline constexpr uint32_t kIopGeneralVector = 0x80000080;
inline constexpr uint32_t kIopBootGeneralVector = 0xBFC00180;

// Executes the instruction at context.pc. False when the context is halted
// after the step. The caller has made sure pc lies in RAM.
bool interpretR3000(IopMemory& memory, IopCpuContext& context);

// Enters an exception: EPC, Cause, BadVAddr, the KU/IE stack, and pc at the
// vector, which is also the result.
uint32_t raiseIopException(IopCpuContext& context, uint32_t code, uint32_t faultingPc, bool inDelaySlot,
                           std::optional<uint32_t> badAddress = std::nullopt);

// Short name of an ExcCode for reports ("AdEL", "Ov", ...); "exception" when unknown.
const char* iopExceptionName(uint32_t code);

}  // namespace kiln::iop::detail
