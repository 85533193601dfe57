/*
 * Emulates the timrman calls over six counters and runs their guest handlers. Counts are worked
 * out lazily: a timer stores a count and the cycle at which it was right, and currentCount derives
 * the present value. timrmanHle changes a timer and has its next compare and overflow cycles
 * worked out again. earliestTimerEvent reports the nearest of those cycles, and fireDueTimers
 * calls the guest once one is reached. resetTimers supplies the fixed properties that allocate and
 * setup match requests against.
 */
#include "kiln/iop/detail/iop_hard_timers.h"

#include <algorithm>

#include "kiln/iop/detail/iop_guest_executor.h"
#include "kiln/iop/detail/iop_interrupts.h"
#include "kiln/iop/detail/iop_thread_manager.h"

namespace kiln::iop::detail {
namespace {

// Fixed properties of one counter, copied into the live timer by resetTimers. sources is a bit
// mask tested against the requested source, and maxPrescale is the largest divider the counter
// accepts.
struct FixedCounter {
    uint32_t base;
    uint8_t width;
    uint8_t sources;
    uint16_t maxPrescale;
    uint8_t interrupt;
};

// Clock source bits: 1 system clock, 2 pixel clock, 4 horizontal line, 8 like the system clock.
constexpr FixedCounter kCounters[6] = {
    {0xBF801100, 16, 0x0B, 1, 4},    {0xBF801110, 16, 0x0D, 1, 5},   {0xBF801120, 16, 0x01, 8, 6},
    {0xBF801480, 32, 0x05, 1, 14},   {0xBF801490, 32, 0x01, 256, 15}, {0xBF8014A0, 32, 0x01, 256, 16},
};
// Indexes into kCounters in the order allocate tries them. A 16-bit request for source 1 gets
// counter 2 first and a 32-bit one gets 5, so counters 3, 0 and 1, which offer further sources, go
// last.
constexpr size_t kAllocationOrder[6] = {2, 5, 4, 3, 0, 1};

constexpr uint64_t kPixelClockRate = 13'500'000;
constexpr uint64_t kHorizontalLineRate = 15'734;
constexpr uint32_t kStartedMode = 0x80000000;

// The whole value is compared, not single bits, so anything but exactly 2 or 4 counts at the IOP
// clock rate.
uint64_t tickRate(uint32_t source) {
    if (source == 2) return kPixelClockRate;
    if (source == 4) return kHorizontalLineRate;
    return kIopCyclesPerSecond;
}

uint64_t period(const IopHardTimer& timer) {
    return timer.width == 16 ? 0x10000ull : 0x100000000ull;
}

// Wraps a count as the counter itself would: 0x10005 becomes 5 on a 16-bit timer.
uint32_t toWidth(const IopHardTimer& timer, uint64_t value) {
    return timer.width == 16 ? static_cast<uint32_t>(value & 0xFFFF) : static_cast<uint32_t>(value);
}

bool gateModeAllowed(uint32_t gateMode) {
    return gateMode == 0 || gateMode == 1 || gateMode == 3 || gateMode == 5 || gateMode == 7;
}

}  // namespace

// The top digit is the counter index plus one and the rest is the register base shifted right by
// four. Counter 0 at 0xBF801100 gives 0x1BF80110. With top digits 1 to 6 an id stays positive as
// an int32_t, apart from the negative error range.
uint32_t IopTimerState::timerId(size_t counter) {
    return (static_cast<uint32_t>(counter + 1) << 28) | (kCounters[counter].base >> 4);
}

void IopTimerState::resetTimers() {
    for (size_t i = 0; i < timers_.size(); ++i) {
        IopHardTimer timer;
        timer.registerBase = kCounters[i].base;
        timer.sourceMask = kCounters[i].sources;
        timer.width = kCounters[i].width;
        timer.maxPrescale = kCounters[i].maxPrescale;
        timer.interruptNumber = kCounters[i].interrupt;
        timers_[i] = timer;
    }
    holdMode_ = 0;
    firing_ = false;
}

// The range check keeps the top digit within 1 to 6, so the table index below is valid. An id
// stops working when the last reference is freed, because an unallocated counter is refused.
IopHardTimer* IopTimerState::timerFor(uint32_t id) {
    if (id < 0x10000000 || id > 0x6FFFFFFF) return nullptr;
    IopHardTimer& timer = timers_[(id >> 28) - 1];
    if (timer.allocationCount == 0 || (id & 0x0FFFFFFF) != (timer.registerBase >> 4)) return nullptr;
    return &timer;
}

// Leaves the timer unchanged; callers that want the result kept must store it together with the
// new sync cycle. A stopped timer returns its stored count. A running 16-bit timer at 0xFFF0 that
// has seen 0x20 ticks returns 0x10.
uint32_t IopTimerState::currentCount(const IopHardTimer& timer, uint64_t now) const {
    if (!timer.running || now <= timer.lastSyncCycle) return toWidth(timer, timer.count);
    // Needs 128 bits: at the pixel clock rate a 64-bit product would overflow after about 1.4e12
    // cycles.
    unsigned __int128 ticks = static_cast<unsigned __int128>(now - timer.lastSyncCycle) * tickRate(timer.source) /
                              (uint64_t{std::max<uint32_t>(timer.prescale, 1)} * kIopCyclesPerSecond);
    return toWidth(timer, timer.count + static_cast<uint64_t>(ticks));
}

// Converts ticks to cycles, rounding up for the slower sources so an event does not come before
// its tick. Zero ticks stand for a full period. Whole seconds (n / rate) and the remainder are
// converted separately, which keeps the products small.
uint64_t IopTimerState::cyclesForTicks(const IopHardTimer& timer, uint64_t ticks) const {
    uint64_t n = (ticks == 0 ? period(timer) : ticks) * std::max<uint32_t>(timer.prescale, 1);
    uint64_t rate = tickRate(timer.source);
    uint64_t cycles = rate == kIopCyclesPerSecond
                          ? n
                          : ((n % rate) * kIopCyclesPerSecond + rate - 1) / rate + (n / rate) * kIopCyclesPerSecond;
    // At least one cycle, so a newly scheduled event lies after the current cycle.
    return std::max<uint64_t>(cycles, 1);
}

// Sets an event only where a handler exists and does not clear old ones, so callers first set both
// to kNoTimerEvent. The count must already be synced to now.
void IopTimerState::scheduleEvents(IopHardTimer& timer, uint64_t now) {
    uint64_t t = period(timer);
    if (timer.compareHandler != 0) {
        // Distance to the compare value, going through the wrap if needed; adding the period first
        // avoids an unsigned underflow. On 16 bits, count 0xFFF0 and compare 0x10 give 0x20 ticks.
        // Equal values mean a full period, not an event right now.
        uint64_t ticks = (t + timer.compare - timer.count) % t;
        timer.compareEventCycle = now + cyclesForTicks(timer, ticks == 0 ? t : ticks);
    }
    if (timer.overflowHandler != 0) timer.overflowEventCycle = now + cyclesForTicks(timer, t - timer.count);
}

// To be called after any change to the count, compare value or running state. Code that sets a new
// count must also set lastSyncCycle to now, or the ticks elapsed since the previous sync would be
// added to it here.
void IopTimerState::reschedule(IopHardTimer& timer, uint64_t now) {
    timer.compareEventCycle = kNoTimerEvent;
    timer.overflowEventCycle = kNoTimerEvent;
    if (!timer.running) return;
    timer.count = currentCount(timer, now);
    timer.lastSyncCycle = now;
    scheduleEvents(timer, now);
}

// The stored count is kept, so a timer stopped earlier resumes where it left off, unlike
// StartHardTimer, which begins at zero.
void IopTimerState::startCounting(IopHardTimer& timer, uint32_t mode, uint64_t now) {
    timer.modeWord = mode;
    timer.running = true;
    timer.count = toWidth(timer, timer.count);
    timer.lastSyncCycle = now;
    reschedule(timer, now);
}

// The count is synced while running is still set, since currentCount ignores elapsed time on a
// stopped timer. Clearing modeWord also hides the timer from refer.
void IopTimerState::stop(IopHardTimer& timer, uint64_t now) {
    timer.count = currentCount(timer, now);
    timer.lastSyncCycle = now;
    timer.running = false;
    timer.modeWord = 0;
    timer.compareEventCycle = kNoTimerEvent;
    timer.overflowEventCycle = kNoTimerEvent;
}

// Drops one reference. The last one puts the timer back to its default state, so handlers and mode
// do not pass to the next owner; the fixed properties have to be carried over by hand.
void IopTimerState::freeTimer(IopHardTimer& timer) {
    if (--timer.allocationCount > 0) return;
    IopHardTimer fresh;
    fresh.registerBase = timer.registerBase;
    fresh.sourceMask = timer.sourceMask;
    fresh.width = timer.width;
    fresh.maxPrescale = timer.maxPrescale;
    fresh.interruptNumber = timer.interruptNumber;
    timer = fresh;
}

// size is the counter width in bits. Source 1, size 32 and prescale 100 skip counter 2 for its
// width and take counter 5, returning 0x6BF8014A. A prescale of 0 is stored as 1.
int32_t IopTimerState::allocate(uint32_t source, uint32_t size, uint32_t prescale, uint64_t now) {
    for (size_t index : kAllocationOrder) {
        IopHardTimer& timer = timers_[index];
        if (timer.allocationCount != 0 || (timer.sourceMask & (source & 0xFF)) == 0 || timer.width != size ||
            timer.maxPrescale < prescale) {
            continue;
        }
        timer.allocationCount = 1;
        timer.source = source;
        timer.prescale = std::max<uint32_t>(prescale, 1);
        timer.lastSyncCycle = now;
        return static_cast<int32_t>(timerId(index));
    }
    return kTimerNoCounter;
}

// Shares a timer that is already allocated and has a nonzero mode word matching under modeMask. It
// searches in table order and adds a reference, so each successful call needs its own free.
int32_t IopTimerState::refer(uint32_t source, uint32_t size, uint32_t mode, uint32_t modeMask) {
    for (size_t index = 0; index < timers_.size(); ++index) {
        IopHardTimer& timer = timers_[index];
        if (timer.allocationCount == 0 || timer.modeWord == 0 || (timer.sourceMask & (source & 0xFF)) == 0 ||
            timer.width != size || (timer.modeWord & modeMask) != mode) {
            continue;
        }
        ++timer.allocationCount;
        return static_cast<int32_t>(timerId(index));
    }
    return kTimerNoCounter;
}

// The order of the checks decides which error the guest sees. setUp survives a stop, so a timer
// can be started again without a new setup.
int32_t IopTimerState::setup(IopHardTimer& timer, uint32_t source, uint32_t gateMode, uint32_t prescale) {
    if (timer.running) return kTimerCounterBusy;
    if (!gateModeAllowed(gateMode)) return kTimerIllegalGateMode;
    if ((timer.sourceMask & (source & 0xFF)) == 0) return kTimerIllegalSource;
    if (prescale == 0 || prescale > timer.maxPrescale) return kTimerIllegalPrescale;
    timer.source = source;
    timer.gateMode = gateMode;
    timer.prescale = prescale;
    timer.setUp = true;
    return 0;
}

// Returns true with the answer in v0 when the function is known, and false with v0 untouched
// otherwise. The first switch settles calls that take no timer id; the rest share one id lookup
// before the second switch.
bool IopTimerState::timrmanHle(uint32_t function, IopCpuContext& context, uint64_t now) {
    uint32_t a0 = context.gpr[kRegA0];
    uint32_t a1 = context.gpr[kRegA1];
    uint32_t a2 = context.gpr[kRegA2];
    uint32_t a3 = context.gpr[kRegA3];
    uint32_t& v0 = context.gpr[kRegV0];
    auto answer = [&v0](int32_t value) {
        v0 = static_cast<uint32_t>(value);
        return true;
    };
    switch (function) {
    case 4: return answer(allocate(a0, a1, a2, now));
    case 5: return answer(refer(a0, a1, a2, a3));
    case 13:  // SetHoldMode(number, mode)
        // Each number owns four bits of holdMode_. Number 2 with mode 5 clears 0xF00 and then sets
        // 0x500.
        holdMode_ = (holdMode_ & ~(0xFu << (4 * (a0 & 7)))) | ((a1 & 0xF) << (4 * (a0 & 7)));
        return answer(0);
    case 14: return answer(static_cast<int32_t>((holdMode_ >> (4 * (a0 & 7))) & 0xF));
    case 3:
    case 15:
    case 18: return answer(0);
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 16:
    case 17:
    case 20:
    case 21:
    case 22:
    case 23:
    case 24: break;
    default: return false;
    }
    IopHardTimer* timer = timerFor(a0);
    if (timer == nullptr) return answer(kTimerIllegalId);
    switch (function) {
    case 6: freeTimer(*timer); return answer(0);
    case 7:  // SetTimerMode
        if (a1 != 0) {
            startCounting(*timer, a1, now);
        } else {
            stop(*timer, now);
        }
        return answer(0);
    case 8:
    case 17: return answer(static_cast<int32_t>(timer->modeWord));
    case 9:  // SetTimerCounter
        timer->lastSyncCycle = now;
        timer->count = toWidth(*timer, a1);
        reschedule(*timer, now);
        return answer(0);
    case 10: return answer(static_cast<int32_t>(currentCount(*timer, now)));
    case 11:  // SetTimerCompare
        timer->compare = toWidth(*timer, a1);
        reschedule(*timer, now);
        return answer(0);
    case 12: return answer(static_cast<int32_t>(timer->compare));
    case 16: return answer(timer->interruptNumber);
    case 20:  // SetTimerHandler(id, compare, handler, argument)
        // Handlers change only while the timer is stopped, because nothing is rescheduled here;
        // the next start picks them up.
        if (timer->running) return answer(kTimerRunningState);
        timer->compare = toWidth(*timer, a1);
        timer->compareHandler = a2;
        timer->compareArgument = a3;
        // The caller's gp is kept because the handler runs later, when another module's gp may be
        // loaded.
        timer->compareGp = context.gpr[kRegGp];
        return answer(0);
    case 21:  // SetOverflowHandler(id, handler, argument)
        if (timer->running) return answer(kTimerRunningState);
        timer->overflowHandler = a1;
        timer->overflowArgument = a2;
        timer->overflowGp = context.gpr[kRegGp];
        return answer(0);
    case 22: return answer(setup(*timer, a1, a2, a3));
    case 23:  // StartHardTimer
        if (timer->running) return answer(kTimerCounterBusy);
        if (!timer->setUp) return answer(kTimerNotSetUp);
        timer->count = 0;
        timer->lastSyncCycle = now;
        timer->running = true;
        // The started bit keeps the mode word nonzero even for gate mode 0, which refer requires.
        timer->modeWord = timer->gateMode | kStartedMode;
        reschedule(*timer, now);
        return answer(0);
    case 24:  // StopHardTimer
        if (!timer->running) return answer(kTimerRunningState);
        stop(*timer, now);
        return answer(0);
    default: return false;
    }
}

// Runs at most one handler per timer in a call; if both events are due, compare wins. A result of
// 0 stops the timer. Any other result restarts it from zero, and after a compare event that result
// becomes the next compare value.
void IopTimerState::fireDueTimers(uint64_t now, IopGuestExecutor& executor) {
    if (firing_) return;
    // A handler that leads back here finds the flag set and returns at once. The guard clears it
    // on every way out.
    firing_ = true;
    struct Firing {
        bool& flag;
        ~Firing() { flag = false; }
    } guard{firing_};
    for (IopHardTimer& timer : timers_) {
        if (!timer.running) continue;
        bool compareDue = now >= timer.compareEventCycle;
        bool overflowDue = now >= timer.overflowEventCycle;
        if (!compareDue && !overflowDue) continue;
        timer.compareEventCycle = kNoTimerEvent;
        timer.overflowEventCycle = kNoTimerEvent;
        uint32_t handler = compareDue ? timer.compareHandler : timer.overflowHandler;
        uint32_t argument = compareDue ? timer.compareArgument : timer.overflowArgument;
        uint32_t gp = compareDue ? timer.compareGp : timer.overflowGp;
        uint32_t result =
            handler == 0 ? 0 : executor.callGuestFunctionBudgeted(handler, argument, 0, 0, 0, gp, kIopHandlerBudget);
        if (!timer.running) continue;  // the handler stopped it
        if (result == 0) {
            stop(timer, now);
            continue;
        }
        if (compareDue) timer.compare = toWidth(timer, result);
        timer.count = 0;
        timer.lastSyncCycle = now;
        scheduleEvents(timer, now);
    }
}

// Returns limit when no event comes earlier, so a caller can use it directly as the end of a run.
uint64_t IopTimerState::earliestTimerEvent(uint64_t limit) const {
    uint64_t earliest = limit;
    for (const IopHardTimer& timer : timers_) {
        earliest = std::min({earliest, timer.compareEventCycle, timer.overflowEventCycle});
    }
    return earliest;
}

}  // namespace kiln::iop::detail
