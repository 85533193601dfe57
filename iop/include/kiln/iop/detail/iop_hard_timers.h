// The timrman library: the IOP's six hardware counters as modules allocate,
// set up, start and read them, with their compare and overflow handlers. A
// counter is modelled by its value at a sync cycle and its tick rate; its
// handler events are cycles the emulator's run loop asks for
// (earliestTimerEvent) and delivers (fireDueTimers) as nested guest calls.
// Hold mode and gate mode are stored and answered only.
// Runs on the thread that runs the emulator; no locks of its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "kiln/iop/detail/iop_cpu_context.h"

namespace kiln::iop::detail {

class IopGuestExecutor;

inline constexpr uint64_t kNoTimerEvent = ~uint64_t{0};

// timrman result codes.
inline constexpr int32_t kTimerNoCounter = -150;
inline constexpr int32_t kTimerIllegalId = -151;
inline constexpr int32_t kTimerIllegalSource = -152;
inline constexpr int32_t kTimerIllegalPrescale = -153;
inline constexpr int32_t kTimerCounterBusy = -154;
inline constexpr int32_t kTimerNotSetUp = -155;
inline constexpr int32_t kTimerRunningState = -156;
inline constexpr int32_t kTimerIllegalGateMode = -405;

struct IopHardTimer {
    // Fixed properties of the counter.
    uint32_t registerBase = 0;
    uint8_t sourceMask = 0;
    uint8_t width = 0;
    uint16_t maxPrescale = 0;
    uint8_t interruptNumber = 0;
    // Allocation and counting state.
    uint8_t allocationCount = 0;
    uint32_t source = 1;
    uint32_t prescale = 1;
    uint32_t gateMode = 0;
    uint32_t modeWord = 0;
    uint32_t count = 0;
    uint32_t compare = 0;
    uint64_t lastSyncCycle = 0;
    uint64_t compareEventCycle = kNoTimerEvent;
    uint64_t overflowEventCycle = kNoTimerEvent;
    bool setUp = false;
    bool running = false;
    uint32_t compareHandler = 0;
    uint32_t compareArgument = 0;
    uint32_t compareGp = 0;
    uint32_t overflowHandler = 0;
    uint32_t overflowArgument = 0;
    uint32_t overflowGp = 0;
};

class IopTimerState {
public:
    IopTimerState() { resetTimers(); }

    void resetTimers();

    bool timrmanHle(uint32_t function, IopCpuContext& context, uint64_t now);
    // Delivers every compare or overflow event due at now; re-entry from a
    // handler's guest code does nothing.
    void fireDueTimers(uint64_t now, IopGuestExecutor& executor);
    uint64_t earliestTimerEvent(uint64_t limit) const;

    const IopHardTimer& counter(size_t index) const { return timers_[index]; }
    static uint32_t timerId(size_t counter);

private:
    IopHardTimer* timerFor(uint32_t id);
    uint32_t currentCount(const IopHardTimer& timer, uint64_t now) const;
    uint64_t cyclesForTicks(const IopHardTimer& timer, uint64_t ticks) const;
    void scheduleEvents(IopHardTimer& timer, uint64_t now);
    void reschedule(IopHardTimer& timer, uint64_t now);
    void startCounting(IopHardTimer& timer, uint32_t mode, uint64_t now);
    void stop(IopHardTimer& timer, uint64_t now);
    void freeTimer(IopHardTimer& timer);
    int32_t allocate(uint32_t source, uint32_t size, uint32_t prescale, uint64_t now);
    int32_t refer(uint32_t source, uint32_t size, uint32_t mode, uint32_t modeMask);
    int32_t setup(IopHardTimer& timer, uint32_t source, uint32_t gateMode, uint32_t prescale);

    std::array<IopHardTimer, 6> timers_{};
    uint32_t holdMode_ = 0;
    bool firing_ = false;
};

}  // namespace kiln::iop::detail
