#pragma once
// Float traps: with SSE exceptions unmasked on a thread, the faulting instruction
// raises SIGFPE. The handler reads MXCSR from the interrupted thread's saved
// context, clears its six flags and masks all six exceptions there, and lets the
// thread go on: the instruction runs again, masked, and produces its masked result
// (a NaN, an infinity). Each trap is handed to a reporter first.
//
// SIGFPE that is not an SSE trap (integer division by zero, x87) is passed on to
// whatever handled SIGFPE before, or to the default action.

#include <cstdint>
#include <mutex>

namespace kiln::platform {

enum class FloatTrapKind : std::uint8_t { InvalidOperation, DivideByZero, Other };

// "invalid (NaN)", "divide by zero" or "float trap".
const char* floatTrapKindText(FloatTrapKind kind);
// The exception a saved MXCSR reports: among the flags that are set and unmasked,
// else among all set flags, invalid operation first, then division by zero.
FloatTrapKind classifyFloatTrap(std::uint32_t mxcsr);
// MXCSR with the flags cleared and every exception masked, the rest kept.
constexpr std::uint32_t maskAllFloatTraps(std::uint32_t mxcsr) { return (mxcsr & ~0x3Fu) | 0x1F80u; }

struct FloatTrapEvent {
    std::uint32_t mxcsr = 0;       // as the interrupted thread had it
    const void* hostPc = nullptr;  // the faulting instruction
    FloatTrapKind kind = FloatTrapKind::Other;
};

// Runs inside the signal handler, on the thread that trapped. The trap is
// synchronous (the thread was executing a float instruction, not holding a
// library lock), but the reporter should still stay short.
using FloatTrapReporter = void (*)(const FloatTrapEvent& event, void* user);

class FloatTrapHandler {
public:
    static FloatTrapHandler& processDefault();

    // Installs the SIGFPE handler (again: replaces the reporter). False when sigaction fails.
    bool install(FloatTrapReporter reporter, void* user);
    // Puts back the handler that was there before install.
    void uninstall();
    bool installed() const;

    // Traps are counted here as well, for tests and diagnostics.
    std::uint64_t trapCount() const;

private:
    FloatTrapHandler() = default;
};

// The calling thread's MXCSR.
std::uint32_t readMxcsr();
void writeMxcsr(std::uint32_t value);
// Clears the exception flags and unmasks invalid operation and/or division by zero
// on the calling thread.
void unmaskFloatTraps(bool invalidOperation, bool divideByZero);

}  // namespace kiln::platform
