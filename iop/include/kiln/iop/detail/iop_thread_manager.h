// IOP guest threads, semaphores and event flags (the thbase/threadman, thsemap
// and thevent libraries), and the scheduling choices the emulator's run loop
// asks of them. Nothing here runs guest code: the run loop picks a thread,
// steps its context for a slice and hands it back through finishThreadSlice.
//
// The running thread is the one whose slice is in progress, also while a
// nested guest call (an interrupt handler, a deferred callback) runs inside
// that slice: a blocking call made there changes the thread's state and ends
// only the nested call, by setting yieldRequested on the calling context.
// Outside any slice (a module's start function, an RPC server function)
// nothing can block: such calls answer at once.
//
// Time is the emulator's IOP cycle count, 36,864,000 cycles per second. There
// is no round robin: among ready threads of equal priority the lowest id runs.
// Runs on the thread that runs the emulator; no locks of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "kiln/iop/detail/iop_cpu_context.h"

namespace kiln::iop::detail {

class IopMemory;

inline constexpr uint64_t kIopCyclesPerSecond = 36'864'000;

enum IopThreadState : uint8_t {
    kThreadDormant = 0,
    kThreadReady = 1,
    kThreadRunning = 2,
    kThreadSleeping = 3,
    kThreadDelayed = 4,
    kThreadWaitingSemaphore = 5,
    kThreadWaitingEventFlag = 6,
    kThreadSuspended = 7,
    kThreadExitDeletePending = 8,
};

// Kernel result codes of these libraries.
inline constexpr int32_t kIopNotFound = -1;
inline constexpr int32_t kIopNoMemory = -400;
inline constexpr int32_t kIopEventFlagCondition = -418;
inline constexpr int32_t kIopSemaphoreZero = -419;

struct IopGuestThread {
    int32_t id = 0;
    uint8_t state = kThreadDormant;
    IopCpuContext context;
    uint32_t entry = 0;
    uint32_t stack = 0;
    uint32_t stackSize = 0;
    uint32_t priority = 0;
    uint32_t initialPriority = 0;
    uint32_t option = 0;
    uint32_t attr = 0;
    uint64_t wakeCycle = 0;
    uint32_t waitId = 0;
    uint32_t waitBits = 0;
    uint32_t waitMode = 0;  // bit 0: any bit (else all); 0x10: clear when satisfied
    uint32_t waitResultAddress = 0;
    int32_t wakeupCount = 0;
};

struct IopSemaphore {
    int32_t id = 0;
    uint32_t attr = 0;
    uint32_t option = 0;
    int32_t count = 0;
    int32_t max = 0;
};

struct IopEventFlag {
    int32_t id = 0;
    uint32_t bits = 0;
    uint32_t attr = 0;
    uint32_t option = 0;
};

class IopThreadManager {
public:
    explicit IopThreadManager(IopMemory& memory) : memory_(memory) {}

    void reset();

    // Library handlers: true when the function number is handled; the result
    // is in the context's v0.
    bool thbaseHle(uint32_t function, IopCpuContext& context, uint64_t now);
    bool thsemapHle(uint32_t function, IopCpuContext& context);
    bool theventHle(uint32_t function, IopCpuContext& context);

    // Run loop: wakes delayed threads that are due, then the ready thread of
    // the lowest priority value (lowest id among equals) becomes running and
    // current. Null when none is ready.
    IopGuestThread* pickNextThread(uint64_t now);
    // After the thread's slice: dormant when it returned to exitAddress or its
    // context halted, ready when it was still running; then threads whose
    // exit-delete is pending are deleted and no thread is current.
    void finishThreadSlice(IopGuestThread& thread, uint32_t exitAddress);
    // The smaller of limit and every delayed thread's wake-up cycle.
    uint64_t earliestThreadWake(uint64_t limit) const;

    // For the other libraries.
    int32_t createEventFlag(uint32_t attr, uint32_t option, uint32_t bits);
    bool setEventFlagBits(int32_t id, uint32_t bits);
    // The running thread waits; the caller's slice (or nested call) ends.
    // False, doing nothing, outside a thread slice.
    bool delayCurrentThread(uint64_t wakeCycle, IopCpuContext& callingContext);
    bool sleepCurrentThread(IopCpuContext& callingContext);

    IopGuestThread* current() { return current_; }
    const IopGuestThread* findThread(int32_t id) const;
    const IopSemaphore* findSemaphore(int32_t id) const;
    const IopEventFlag* findEventFlag(int32_t id) const;
    size_t threadCount() const { return threads_.size(); }

private:
    IopGuestThread* thread(int32_t id);
    IopGuestThread* threadOrCurrent(int32_t id);
    void startThread(IopGuestThread& thread, uint32_t a0, uint32_t a1, uint32_t gp);
    void endCurrentSlice(IopCpuContext& callingContext);
    void deleteThread(IopGuestThread& thread);
    void writeThreadStatus(const IopGuestThread& thread, uint32_t block);
    void wakeEventFlagWaiters(IopEventFlag& flag);
    uint32_t waitersOn(uint8_t state, int32_t id) const;

    bool createThread(IopCpuContext& context);
    bool waitSemaphore(IopCpuContext& context, bool poll);
    bool signalSemaphore(IopCpuContext& context);
    bool waitEventFlag(IopCpuContext& context, bool poll);

    IopMemory& memory_;
    std::map<int32_t, IopGuestThread> threads_;
    std::map<int32_t, IopSemaphore> semaphores_;
    std::map<int32_t, IopEventFlag> eventFlags_;
    int32_t nextThreadId_ = 1;
    int32_t nextSemaphoreId_ = 1;
    int32_t nextEventFlagId_ = 1;
    IopGuestThread* current_ = nullptr;
};

// Clock conversions of thbase (USec2SysClock, SysClock2USec, DelayThread).
uint64_t iopMicrosecondsToCycles(uint64_t microseconds);
uint64_t iopCyclesToMicroseconds(uint64_t cycles);

}  // namespace kiln::iop::detail
