/*
 * Turns SSE floating-point traps into reports and lets the program go on. A thread unmasks the
 * traps it wants; when one fires, the SIGFPE handler changes the MXCSR saved in the signal
 * context, counts and reports the trap, and returns so that the instruction runs again. A SIGFPE
 * of another kind goes to the handler that was there before. The state is global and read through
 * atomics in the handler, while a mutex orders install and uninstall.
 */
#include "platform/float_trap.h"

#include <signal.h>
#include <ucontext.h>
#include <xmmintrin.h>

#include <atomic>
#include <cstring>

namespace kiln::platform {

namespace {

constexpr std::uint32_t kFlagInvalid = 0x01;
constexpr std::uint32_t kFlagDivide = 0x04;

// Signal handlers cannot carry state; these are the handler object's members.
std::atomic<FloatTrapReporter> gReporter{nullptr};
std::atomic<void*> gReporterUser{nullptr};
std::atomic<bool> gInstalled{false};
std::atomic<std::uint64_t> gTrapCount{0};
struct sigaction gPrevious {};
std::mutex gInstallMutex;

bool isFloatCode(int code) {
    return code == FPE_FLTDIV || code == FPE_FLTOVF || code == FPE_FLTUND || code == FPE_FLTRES ||
           code == FPE_FLTINV || code == FPE_FLTSUB;
}

// Takes what is not an SSE trap, such as an integer division by zero, to the earlier handler in
// whichever of the two signatures it was registered.
void passOn(int signal, siginfo_t* info, void* context) {
    const struct sigaction previous = gPrevious;
    if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction) {
        previous.sa_sigaction(signal, info, context);
        return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler) {
        previous.sa_handler(signal);
        return;
    }
    // Default (or ignored, which would spin on the same instruction for ever): let
    // the instruction fault again under the default action, which ends the process.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(SIGFPE, &fallback, nullptr);
}

void onSigfpe(int signal, siginfo_t* info, void* context) {
    auto* uc = static_cast<ucontext_t*>(context);
    if (info && isFloatCode(info->si_code) && uc && uc->uc_mcontext.fpregs) {
        const std::uint32_t old = uc->uc_mcontext.fpregs->mxcsr;
        // Exception flags are bits 0 to 5 and their masks bits 7 to 12. With 0x1D84 the divide
        // flag 0x04 is set and its mask bit is clear, so pending is 4; a flag that is masked
        // cannot have trapped.
        const std::uint32_t pending = (old & 0x3F) & ~((old >> 7) & 0x3F);
        if (pending != 0) {
            // Must be done before returning, or the same instruction would trap again at once. The
            // thread stays in this state until it unmasks its traps again.
            uc->uc_mcontext.fpregs->mxcsr = maskAllFloatTraps(old);
            gTrapCount.fetch_add(1, std::memory_order_relaxed);
            FloatTrapEvent event;
            event.mxcsr = old;
            event.hostPc = reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RIP]);
            event.kind = classifyFloatTrap(old);
            // The reporter runs inside the signal handler, so it is limited to async-signal-safe
            // work.
            if (FloatTrapReporter reporter = gReporter.load()) reporter(event, gReporterUser.load());
            return;
        }
    }
    passOn(signal, info, context);
}

}  // namespace

const char* floatTrapKindText(FloatTrapKind kind) {
    switch (kind) {
        case FloatTrapKind::InvalidOperation: return "invalid (NaN)";
        case FloatTrapKind::DivideByZero: return "divide by zero";
        case FloatTrapKind::Other: break;
    }
    return "float trap";
}

FloatTrapKind classifyFloatTrap(std::uint32_t mxcsr) {
    const std::uint32_t flags = mxcsr & 0x3F;
    const std::uint32_t unmasked = flags & ~((mxcsr >> 7) & 0x3F);
    // A flag left over from earlier masked work must not hide the trap that fired.
    const std::uint32_t bits = unmasked != 0 ? unmasked : flags;
    if (bits & kFlagInvalid) return FloatTrapKind::InvalidOperation;
    if (bits & kFlagDivide) return FloatTrapKind::DivideByZero;
    return FloatTrapKind::Other;
}

FloatTrapHandler& FloatTrapHandler::processDefault() {
    static FloatTrapHandler handler;
    return handler;
}

bool FloatTrapHandler::install(FloatTrapReporter reporter, void* user) {
    std::lock_guard lock(gInstallMutex);
    // Stored before the reporter, so a handler that sees the new reporter also finds its user
    // pointer. A repeated install only swaps these two.
    gReporterUser.store(user);
    gReporter.store(reporter);
    if (gInstalled.load()) return true;
    struct sigaction action {};
    action.sa_sigaction = onSigfpe;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    if (sigaction(SIGFPE, &action, &previous) != 0) return false;
    gPrevious = previous;
    gInstalled.store(true);
    return true;
}

void FloatTrapHandler::uninstall() {
    std::lock_guard lock(gInstallMutex);
    if (!gInstalled.load()) return;
    sigaction(SIGFPE, &gPrevious, nullptr);
    gInstalled.store(false);
    gReporter.store(nullptr);
    gReporterUser.store(nullptr);
}

bool FloatTrapHandler::installed() const { return gInstalled.load(); }

std::uint64_t FloatTrapHandler::trapCount() const { return gTrapCount.load(); }

std::uint32_t readMxcsr() { return _mm_getcsr(); }

void writeMxcsr(std::uint32_t value) { _mm_setcsr(value); }

// Acts on the calling thread only, as MXCSR belongs to a thread. A false argument leaves that mask
// as it is and does not mask the trap again.
void unmaskFloatTraps(bool invalidOperation, bool divideByZero) {
    // Old sticky flags are cleared, or the handler could take one for the cause of a later trap.
    std::uint32_t csr = _mm_getcsr() & ~0x3Fu;
    if (invalidOperation) csr &= ~(1u << 7);
    if (divideByZero) csr &= ~(1u << 9);
    _mm_setcsr(csr);
}

}  // namespace kiln::platform
