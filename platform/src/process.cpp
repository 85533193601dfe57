/*
 * Thin helpers over Linux threads, the monotonic clock and stack inspection. The sleep functions
 * share one time base: deadlines are nanoseconds as returned by steadyNanoseconds, not wall-clock
 * time. Stack addresses from captureStackAddresses can be turned into text one by one with
 * symbolNameForAddress.
 */
#include "platform/process.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <immintrin.h>
#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace kiln::platform {

void setCurrentThreadName(std::string_view name) {
    // Linux allows 15 characters plus the terminator and rejects longer names outright, so the
    // name is cut. The zeroed buffer supplies the terminator.
    char buffer[16] = {};
    const std::size_t n = name.size() < 15 ? name.size() : 15;
    for (std::size_t i = 0; i < n; ++i) buffer[i] = name[i];
    pthread_setname_np(pthread_self(), buffer);
}

std::string currentThreadName() {
    char buffer[64] = {};
    if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0) return {};
    return buffer;
}

std::int64_t steadyNanoseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

double steadySeconds() { return static_cast<double>(steadyNanoseconds()) * 1e-9; }

void sleepUntil(std::int64_t deadlineNs) {
    // Also keeps the remainder below from going negative, which is not a valid tv_nsec.
    if (deadlineNs <= 0) return;
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(deadlineNs / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(deadlineNs % 1'000'000'000);
    // The deadline is absolute, so resuming after a signal does not lengthen the sleep. The error
    // is the return value, not errno.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

void sleepFor(std::int64_t durationNs) {
    if (durationNs > 0) sleepUntil(steadyNanoseconds() + durationNs);
}

void cpuRelax() { _mm_pause(); }

// Sleeps until spinNs before the deadline, then spins on the clock, trading processor time for
// accuracy. With the deadline 10 ms away and a spin of 2 ms it sleeps about 8 ms and spins the
// rest.
void preciseSleepUntil(std::int64_t deadlineNs, std::int64_t spinNs) {
    if (spinNs < 0) spinNs = 0;
    if (steadyNanoseconds() < deadlineNs - spinNs) sleepUntil(deadlineNs - spinNs);
    while (steadyNanoseconds() < deadlineNs) cpuRelax();
}

std::string symbolNameForAddress(const void* address) {
    Dl_info info{};
    if (!address || dladdr(address, &info) == 0 || !info.dli_sname) return "?";
    int status = 0;
    // The demangler allocates with malloc, hence std::free. It fails on plain C names, which are
    // then used as they are.
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status), &std::free);
    const char* name = (status == 0 && demangled) ? demangled.get() : info.dli_sname;
    char offset[32];
    // The distance from the symbol's start: address 0x1010 in a symbol at 0x1000 gives "+0x10".
    std::snprintf(offset, sizeof offset, "+0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address) -
                                                  reinterpret_cast<std::uintptr_t>(info.dli_saddr)));
    return std::string(name) + offset;
}

std::vector<void*> captureStackAddresses(int maxFrames, int skip) {
    if (maxFrames <= 0) return {};
    if (skip < 0) skip = 0;
    // One extra slot for this function's own frame, besides those the caller skips.
    std::vector<void*> frames(static_cast<std::size_t>(maxFrames + skip + 1));
    const int n = backtrace(frames.data(), static_cast<int>(frames.size()));
    // Frame 0 is normally this function; a sanitizer's wrapper of backtrace may come
    // first. Start after the last frame that lies in this function.
    int own = 0;
    for (int i = 0; i < n && i < 4; ++i) {
        Dl_info info{};
        if (dladdr(frames[static_cast<std::size_t>(i)], &info) != 0 &&
            info.dli_saddr == reinterpret_cast<void*>(&captureStackAddresses))
            own = i;
    }
    // With this function at frame 0 and skip 2, the result starts at frame 3. A shallow stack
    // gives fewer than maxFrames, or none.
    const int first = own + 1 + skip;
    if (n <= first) return {};
    std::vector<void*> out(frames.begin() + first, frames.begin() + n);
    if (static_cast<int>(out.size()) > maxFrames) out.resize(static_cast<std::size_t>(maxFrames));
    return out;
}

}  // namespace kiln::platform
