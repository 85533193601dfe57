/*
 * Implements the guest kernel's thread, semaphore and event flag calls for the IOP in host code.
 * The three Hle handlers read arguments from the guest registers a0 to a3, leave the answer in v0,
 * and return false for a function number they do not handle. A blocking call only changes the
 * state of the current thread and requests a yield. The run loop is expected to call
 * pickNextThread, run that thread's context, then call finishThreadSlice, which settles the state
 * and clears current_. Wakeups happen in between, when another call or a passed wake cycle turns a
 * waiting record back to ready.
 */
#include "kiln/iop/detail/iop_thread_manager.h"

#include <algorithm>

#include "kiln/iop/detail/iop_memory.h"

namespace kiln::iop::detail {
namespace {

constexpr uint32_t kMinimumStackSize = 256;
// Spare bytes behind the requested stack. startThread rounds the stack end up to 16, which can
// pass the requested size by up to 15 bytes, and this margin keeps that inside the allocated
// block.
constexpr uint32_t kStackBlockExtra = 64;
constexpr uint32_t kLowestPriority = 126;
// Bits of the event flag wait mode. Without the any-bit, all awaited bits must be set; with the
// clear bit, a satisfied wait empties the whole flag, not just the awaited bits.
constexpr uint32_t kWaitAnyBit = 0x01;
constexpr uint32_t kWaitClearFlag = 0x10;
constexpr uint32_t kCheckThreadStackAnswer = 4096;

// Status codes and wait types of the thread status block.
constexpr uint32_t kStatusRunning = 1;
constexpr uint32_t kStatusReady = 2;
constexpr uint32_t kStatusWaiting = 4;
constexpr uint32_t kStatusSuspended = 8;
constexpr uint32_t kStatusDormant = 16;

// A lower number is more urgent. Zero becomes 1 and anything above 126 becomes 126, so a request
// for 200 is stored as 126.
uint32_t clampPriority(uint32_t priority) {
    if (priority == 0) return 1;
    return std::min(priority, kLowestPriority);
}

// Relies on the wait states being contiguous in the state enumeration, from sleeping to waiting on
// an event flag. A state inserted between them counts as a wait here and shifts the numbers
// waitType reports.
bool isWaitState(uint8_t state) {
    return state >= kThreadSleeping && state <= kThreadWaitingEventFlag;
}

// States in which a thread keeps its place in a wait even when its code
// already returned to the thread-exit address (a tail-called wait).
bool isBlockedState(uint8_t state) {
    return isWaitState(state) || state == kThreadSuspended;
}

// With flag bits 0110 and awaited bits 0011, an any-bit wait is met through the shared bit 0010,
// while an all-bits wait is not. Zero awaited bits would pass the all-bits test trivially, so both
// callers screen that case out first.
bool flagSatisfies(uint32_t flagBits, uint32_t waitBits, uint32_t mode) {
    if ((mode & kWaitAnyBit) != 0) return (waitBits & flagBits) != 0;
    return (waitBits & flagBits) == waitBits;
}

void answer(IopCpuContext& context, int32_t value) {
    context.gpr[kRegV0] = static_cast<uint32_t>(value);
}

uint32_t statusCode(uint8_t state) {
    switch (state) {
    case kThreadReady: return kStatusReady;
    case kThreadRunning: return kStatusRunning;
    case kThreadSuspended: return kStatusSuspended;
    // A state that has no case above and lies outside the wait range is reported as dormant.
    default: return isWaitState(state) ? kStatusWaiting : kStatusDormant;
    }
}

// The guest sees 1 for a sleeping thread and counts up in enumeration order; a thread that is not
// waiting reports 0.
uint32_t waitType(uint8_t state) {
    return isWaitState(state) ? static_cast<uint32_t>(state - kThreadSleeping + 1) : 0;
}

}  // namespace

// The product is formed in 128 bits, so only the final quotient has to fit 64 bits. The division
// rounds down, unlike the delay call, which rounds up.
uint64_t iopMicrosecondsToCycles(uint64_t microseconds) {
    return static_cast<uint64_t>(static_cast<unsigned __int128>(microseconds) * kIopCyclesPerSecond / 1'000'000);
}

// A 64-bit clock times a million does not fit 64 bits for clocks above about
// 2^44 cycles (five days of IOP time); the product is formed wider.
uint64_t iopCyclesToMicroseconds(uint64_t cycles) {
    return static_cast<uint64_t>(static_cast<unsigned __int128>(cycles) * 1'000'000 / kIopCyclesPerSecond);
}

void IopThreadManager::reset() {
    threads_.clear();
    semaphores_.clear();
    eventFlags_.clear();
    // Ids start at 1 because threadOrCurrent reads 0 as the calling thread.
    nextThreadId_ = 1;
    nextSemaphoreId_ = 1;
    nextEventFlagId_ = 1;
    // The pointer referred to a record in the map just cleared.
    current_ = nullptr;
}

IopGuestThread* IopThreadManager::thread(int32_t id) {
    auto found = threads_.find(id);
    return found == threads_.end() ? nullptr : &found->second;
}

// Can return null for id 0 as well, when no thread slice is in progress.
IopGuestThread* IopThreadManager::threadOrCurrent(int32_t id) {
    return id == 0 ? current_ : thread(id);
}

const IopGuestThread* IopThreadManager::findThread(int32_t id) const {
    auto found = threads_.find(id);
    return found == threads_.end() ? nullptr : &found->second;
}

const IopSemaphore* IopThreadManager::findSemaphore(int32_t id) const {
    auto found = semaphores_.find(id);
    return found == semaphores_.end() ? nullptr : &found->second;
}

const IopEventFlag* IopThreadManager::findEventFlag(int32_t id) const {
    auto found = eventFlags_.find(id);
    return found == eventFlags_.end() ? nullptr : &found->second;
}

// Only raises the flag. What becomes of the thread is decided by the state its caller set before:
// finishThreadSlice turns a thread still marked running into a ready one and leaves a waiting one
// alone.
void IopThreadManager::endCurrentSlice(IopCpuContext& callingContext) {
    callingContext.yieldRequested = true;
}

// Wipes the whole register context, so nothing from an earlier run of the same record leaks into
// the new one. The thread is only marked ready; it runs when pickNextThread selects it.
void IopThreadManager::startThread(IopGuestThread& thread, uint32_t a0, uint32_t a1, uint32_t gp) {
    thread.context = IopCpuContext{};
    thread.context.pc = thread.entry;
    thread.context.gpr[kRegA0] = a0;
    thread.context.gpr[kRegA1] = a1;
    thread.context.gpr[kRegGp] = gp;
    // The stack end is rounded up to 16 and 16 bytes are left above the pointer, where a MIPS
    // callee may store its register arguments. For a stack at 0x1000 of 260 bytes, the end 0x1104
    // rounds to 0x1110 and sp starts at 0x1100.
    thread.context.gpr[kRegSp] = ((thread.stack + thread.stackSize + 15) & ~15u) - 16;
    // A thread function that returns lands on this address. finishThreadSlice detects the return
    // by comparing pc with the exit address passed to it, so the two values must agree.
    thread.context.gpr[kRegRa] = 0x1FFFFF00;
    thread.state = kThreadReady;
}

// The record is destroyed here, so the reference passed in and any pointer to it are dead
// afterwards. The running thread is therefore not deleted directly but marked, and
// finishThreadSlice deletes it.
void IopThreadManager::deleteThread(IopGuestThread& thread) {
    if (thread.stack != 0) memory_.free(thread.stack);
    threads_.erase(thread.id);
}

// Reads five words from the guest block at a0: attributes, option, entry, stack size and priority.
// The answer is the new id, or an out-of-memory code, in which case no record is kept and the id
// taken is simply skipped.
bool IopThreadManager::createThread(IopCpuContext& context) {
    uint32_t block = context.gpr[kRegA0];
    IopGuestThread created;
    created.attr = memory_.read32(block);
    created.option = memory_.read32(block + 4);
    created.entry = memory_.read32(block + 8);
    created.stackSize = std::max(memory_.read32(block + 12), kMinimumStackSize);
    created.priority = clampPriority(memory_.read32(block + 16));
    created.initialPriority = created.priority;
    created.id = nextThreadId_++;
    // The sum is formed in 64 bits because a guest size such as 0xFFFFFFF0 plus 64 would wrap to
    // 0x30 and yield a tiny block for a huge stack. Too large a sum takes the same path as a
    // failed allocation.
    uint64_t blockSize = uint64_t{created.stackSize} + kStackBlockExtra;
    created.stack = blockSize > UINT32_MAX ? 0 : memory_.allocate(static_cast<uint32_t>(blockSize), 16);
    if (created.stack == 0) {
        answer(context, kIopNoMemory);
        return true;
    }
    int32_t id = created.id;
    threads_.emplace(id, created);
    answer(context, id);
    return true;
}

// Writes 12 consecutive words, 48 bytes, in an order the guest reads by position. State and wait
// type are translated to guest codes, since the internal enumeration values differ from them.
void IopThreadManager::writeThreadStatus(const IopGuestThread& thread, uint32_t block) {
    const uint32_t words[12] = {
        thread.attr,           thread.option,          statusCode(thread.state),     thread.entry,
        thread.stack,          thread.stackSize,       thread.context.gpr[kRegGp],   thread.initialPriority,
        thread.priority,       waitType(thread.state), thread.waitId,                static_cast<uint32_t>(thread.wakeupCount),
    };
    for (uint32_t i = 0; i < 12; ++i) memory_.write32(block + 4 * i, words[i]);
}

// Paired function numbers share one body, so a call and its twin behave alike. A false return
// leaves registers and memory untouched.
bool IopThreadManager::thbaseHle(uint32_t function, IopCpuContext& context, uint64_t now) {
    uint32_t a0 = context.gpr[kRegA0];
    uint32_t a1 = context.gpr[kRegA1];
    uint32_t a2 = context.gpr[kRegA2];
    int32_t id = static_cast<int32_t>(a0);
    switch (function) {
    case 4: return createThread(context);
    case 5:  // DeleteThread
        if (IopGuestThread* target = thread(id)) {
            if (target == current_) {
                // The run loop is stepping this record: it goes once the slice ends.
                target->state = kThreadExitDeletePending;
                target->context.halted = true;
                target->context.yieldRequested = true;
            } else {
                deleteThread(*target);
            }
            answer(context, 0);
        } else {
            answer(context, kIopNotFound);
        }
        return true;
    case 6:  // StartThread
    case 7:  // StartThreadArgs
        if (IopGuestThread* target = thread(id)) {
            // The new thread inherits the caller's global pointer, not one stored at creation.
            uint32_t gp = context.gpr[kRegGp];
            // Function 6 hands over one argument and zeroes the second; function 7 hands over
            // both.
            startThread(*target, a1, function == 7 ? a2 : 0, gp);
            answer(context, 0);
        } else {
            answer(context, kIopNotFound);
        }
        return true;
    case 8:  // ExitThread
    case 9:  // ExitDeleteThread
        if (current_ != nullptr) {
            // finishThreadSlice keeps the delete-pending state and removes the record, while a
            // dormant thread stays in the map and can be started again.
            current_->state = function == 8 ? kThreadDormant : kThreadExitDeletePending;
            context.halted = true;
            context.yieldRequested = true;
        }
        answer(context, 0);
        return true;
    case 10:
    case 11:  // TerminateThread, iTerminateThread
        if (IopGuestThread* target = thread(id)) {
            target->state = kThreadDormant;
            // A dormant thread must not run on to the end of its slice.
            if (target == current_) {
                target->context.halted = true;
                target->context.yieldRequested = true;
            }
            answer(context, 0);
        } else {
            answer(context, kIopNotFound);
        }
        return true;
    case 12:
    case 13: answer(context, 0); return true;
    case 14:
    case 15:  // ChangeThreadPriority
        if (IopGuestThread* target = threadOrCurrent(id)) {
            target->priority = clampPriority(a1);
            answer(context, 0);
        } else {
            answer(context, kIopNotFound);
        }
        return true;
    case 16:
    case 17:  // RotateThreadReadyQueue: no round robin, only the slice ends
        answer(context, 0);
        // The caller stays marked running, so it becomes ready when the slice ends and
        // pickNextThread may choose it again at once.
        endCurrentSlice(context);
        return true;
    case 18:
    case 19:  // ReleaseWaitThread
        if (IopGuestThread* target = thread(id)) {
            // The wait call already answered 0 when it began, so the release has to overwrite v0
            // in the saved context. A target that is not waiting is left as it is, and the caller
            // still gets 0.
            if (isWaitState(target->state)) {
                target->state = kThreadReady;
                target->waitId = 0;
                target->waitBits = 0;
                target->waitMode = 0;
                // The released wait answers an error, as a deleted object's does.
                target->context.gpr[kRegV0] = static_cast<uint32_t>(kIopNotFound);
            }
            answer(context, 0);
        } else {
            answer(context, kIopNotFound);
        }
        return true;
    case 20: answer(context, current_ != nullptr ? current_->id : 0); return true;
    case 21: answer(context, static_cast<int32_t>(kCheckThreadStackAnswer)); return true;
    case 22:
    case 23:  // ReferThreadStatus
        if (IopGuestThread* target = threadOrCurrent(id); target != nullptr && a1 != 0) {
            writeThreadStatus(*target, a1);
            answer(context, 0);
        } else {
            answer(context, kIopNotFound);
        }
        return true;
    case 24:  // SleepThread
        if (current_ != nullptr) {
            // Wakeups that arrived early are used up first. With a count of 2, two sleeps return
            // at once and the third one blocks.
            if (current_->wakeupCount > 0) {
                --current_->wakeupCount;
            } else {
                current_->state = kThreadSleeping;
                endCurrentSlice(context);
            }
        }
        answer(context, 0);
        return true;
    case 25:
    case 26:  // WakeupThread
        if (IopGuestThread* target = thread(id)) {
            if (target->state == kThreadSleeping) {
                target->state = kThreadReady;
            } else {
                // A wakeup sent to a thread that is not asleep is remembered for its next
                // SleepThread, so the order of the two calls does not lose it.
                ++target->wakeupCount;
            }
            answer(context, 0);
        } else {
            answer(context, kIopNotFound);
        }
        return true;
    case 27:
    case 28:  // CancelWakeupThread
        if (IopGuestThread* target = thread(id)) {
            // The pending count must be answered before it is cleared.
            answer(context, target->wakeupCount);
            target->wakeupCount = 0;
        } else {
            answer(context, kIopNotFound);
        }
        return true;
    case 29:
    case 30:  // SuspendThread
        if (IopGuestThread* target = thread(id)) {
            target->state = kThreadSuspended;
            if (target == current_) endCurrentSlice(context);
            answer(context, 0);
        } else {
            answer(context, kIopNotFound);
        }
        return true;
    case 31:
    case 32:  // ResumeThread
        if (IopGuestThread* target = thread(id)) {
            if (target->state == kThreadSuspended) target->state = kThreadReady;
            answer(context, 0);
        } else {
            answer(context, kIopNotFound);
        }
        return true;
    case 33: {  // DelayThread
        // Rounds up, so a delay is not shorter than requested. A delay of 0 still becomes one
        // cycle, which makes the thread give up its slice.
        uint64_t cycles = (uint64_t{a0} * kIopCyclesPerSecond + 999'999) / 1'000'000;
        delayCurrentThread(now + std::max<uint64_t>(1, cycles), context);
        answer(context, 0);
        return true;
    }
    case 34:  // GetSystemTime
        // A 64-bit clock is stored as two words, low word first, here and in both conversion calls
        // below.
        memory_.write32(a0, static_cast<uint32_t>(now));
        memory_.write32(a0 + 4, static_cast<uint32_t>(now >> 32));
        answer(context, 0);
        return true;
    case 35:
    case 36:
    case 37:
    case 38: answer(context, 0); return true;  // alarms are neither kept nor fired
    case 39: {  // USec2SysClock
        uint64_t clock = iopMicrosecondsToCycles(a0);
        memory_.write32(a1, static_cast<uint32_t>(clock));
        memory_.write32(a1 + 4, static_cast<uint32_t>(clock >> 32));
        answer(context, 0);
        return true;
    }
    case 40: {  // SysClock2USec
        uint64_t clock = memory_.read32(a0) | (uint64_t{memory_.read32(a0 + 4)} << 32);
        uint64_t microseconds = iopCyclesToMicroseconds(clock);
        // Either output may be omitted with a null address. A clock worth 2,500,000 microseconds
        // gives 2 seconds and 500,000 microseconds.
        if (a1 != 0) memory_.write32(a1, static_cast<uint32_t>(microseconds / 1'000'000));
        if (a2 != 0) memory_.write32(a2, static_cast<uint32_t>(microseconds % 1'000'000));
        answer(context, 0);
        return true;
    }
    case 41: answer(context, 0); return true;
    default: return false;
    }
}

// The wake cycle is an absolute time, not a duration. Returns false and changes nothing when no
// thread is in a slice; otherwise pickNextThread readies the thread once the clock reaches that
// cycle.
bool IopThreadManager::delayCurrentThread(uint64_t wakeCycle, IopCpuContext& callingContext) {
    if (current_ == nullptr) return false;
    current_->wakeCycle = wakeCycle;
    current_->state = kThreadDelayed;
    endCurrentSlice(callingContext);
    return true;
}

// Blocks without looking at wakeupCount, unlike the guest's SleepThread, so stored wakeups are not
// consumed here.
bool IopThreadManager::sleepCurrentThread(IopCpuContext& callingContext) {
    if (current_ == nullptr) return false;
    current_->state = kThreadSleeping;
    endCurrentSlice(callingContext);
    return true;
}

// The state has to match along with the id, because semaphores and event flags are numbered
// separately and both can have an id 1.
uint32_t IopThreadManager::waitersOn(uint8_t state, int32_t id) const {
    uint32_t count = 0;
    for (const auto& [threadId, t] : threads_) {
        if (t.state == state && t.waitId == static_cast<uint32_t>(id)) ++count;
    }
    return count;
}

// Passes the unit on directly: the count is raised and, if a thread waits, taken back for it in
// the same call. With count 0 and one waiter it goes to 1 and back to 0, so a later caller cannot
// grab the unit first.
bool IopThreadManager::signalSemaphore(IopCpuContext& context) {
    auto found = semaphores_.find(static_cast<int32_t>(context.gpr[kRegA0]));
    if (found == semaphores_.end()) {
        answer(context, kIopNotFound);
        return true;
    }
    IopSemaphore& semaphore = found->second;
    IopGuestThread* waiter = nullptr;
    for (auto& [id, t] : threads_) {
        if (t.state != kThreadWaitingSemaphore || t.waitId != static_cast<uint32_t>(semaphore.id)) continue;
        // The lowest priority number wins; the strict comparison leaves a tie to the thread met
        // first in the map.
        if (waiter == nullptr || t.priority < waiter->priority) waiter = &t;
    }
    if (semaphore.count < semaphore.max) {
        ++semaphore.count;
    } else if (waiter == nullptr) {
        // A count already at its maximum stays; the signal is refused.
        answer(context, kIopNotFound);
        return true;
    }
    // The count can still be zero or below here, since creation accepts a negative initial count.
    // From -1, the first signal only reaches 0 and wakes nobody.
    if (waiter != nullptr && semaphore.count > 0) {
        --semaphore.count;
        waiter->state = kThreadReady;
        waiter->waitId = 0;
    }
    answer(context, 0);
    return true;
}

bool IopThreadManager::waitSemaphore(IopCpuContext& context, bool poll) {
    int32_t id = static_cast<int32_t>(context.gpr[kRegA0]);
    auto found = semaphores_.find(id);
    if (found == semaphores_.end()) {
        answer(context, kIopNotFound);
        return true;
    }
    IopSemaphore& semaphore = found->second;
    if (semaphore.count > 0) {
        --semaphore.count;
        answer(context, 0);
    } else if (!poll && current_ != nullptr) {
        current_->state = kThreadWaitingSemaphore;
        current_->waitId = static_cast<uint32_t>(id);
        // Stored now for the moment the wait succeeds: signalSemaphore wakes the thread without
        // touching v0. Deletion and release overwrite it with an error.
        answer(context, 0);
        endCurrentSlice(context);
    } else {
        // Outside a thread slice nothing can wait: the call answers as a poll.
        answer(context, kIopSemaphoreZero);
    }
    return true;
}

bool IopThreadManager::thsemapHle(uint32_t function, IopCpuContext& context) {
    uint32_t a0 = context.gpr[kRegA0];
    uint32_t a1 = context.gpr[kRegA1];
    int32_t id = static_cast<int32_t>(a0);
    switch (function) {
    case 4: {  // CreateSema
        IopSemaphore semaphore;
        semaphore.id = nextSemaphoreId_++;
        semaphore.attr = memory_.read32(a0);
        semaphore.option = memory_.read32(a0 + 4);
        semaphore.count = static_cast<int32_t>(memory_.read32(a0 + 8));
        int32_t max = static_cast<int32_t>(memory_.read32(a0 + 12));
        // Zero and negative maximums also become 1, so a semaphore can always hold at least one
        // unit.
        semaphore.max = max < 2 ? 1 : max;
        semaphores_[semaphore.id] = semaphore;
        answer(context, semaphore.id);
        return true;
    }
    case 5:  // DeleteSema: its waiters wake with an error instead of waiting forever
        if (semaphores_.erase(id) == 0) {
            answer(context, kIopNotFound);
            return true;
        }
        for (auto& [threadId, t] : threads_) {
            if (t.state == kThreadWaitingSemaphore && t.waitId == a0) {
                t.state = kThreadReady;
                t.waitId = 0;
                t.context.gpr[kRegV0] = static_cast<uint32_t>(kIopNotFound);
            }
        }
        answer(context, 0);
        return true;
    case 6:
    case 7: return signalSemaphore(context);
    case 8: return waitSemaphore(context, false);
    case 9: return waitSemaphore(context, true);
    case 11:
    case 12: {  // ReferSemaStatus
        auto found = semaphores_.find(id);
        if (found == semaphores_.end()) {
            answer(context, kIopNotFound);
            return true;
        }
        // With a null block address the call only tells whether the semaphore exists.
        if (a1 != 0) {
            const IopSemaphore& s = found->second;
            const uint32_t words[6] = {s.attr, s.option, 0, static_cast<uint32_t>(s.max),
                                       static_cast<uint32_t>(s.count), waitersOn(kThreadWaitingSemaphore, id)};
            for (uint32_t i = 0; i < 6; ++i) memory_.write32(a1 + 4 * i, words[i]);
        }
        answer(context, 0);
        return true;
    }
    default: return false;
    }
}

int32_t IopThreadManager::createEventFlag(uint32_t attr, uint32_t option, uint32_t bits) {
    IopEventFlag flag{nextEventFlagId_++, bits, attr, option};
    eventFlags_[flag.id] = flag;
    return flag.id;
}

// Visits waiters in map order, not by priority. With flag bits 11, a first waiter for 01 in clear
// mode receives 11 and empties the flag, so a later waiter for 10 keeps waiting.
void IopThreadManager::wakeEventFlagWaiters(IopEventFlag& flag) {
    for (auto& [id, t] : threads_) {
        // Waiters always await at least one bit, so an empty flag can satisfy none of them and the
        // walk can stop.
        if (flag.bits == 0) break;
        if (t.state != kThreadWaitingEventFlag || t.waitId != static_cast<uint32_t>(flag.id) || t.waitBits == 0) {
            continue;
        }
        if (!flagSatisfies(flag.bits, t.waitBits, t.waitMode)) continue;
        // The pattern must be written before the clear below, so that the waiter sees the bits
        // that woke it.
        if (t.waitResultAddress != 0) memory_.write32(t.waitResultAddress, flag.bits);
        t.context.gpr[kRegV0] = 0;
        if ((t.waitMode & kWaitClearFlag) != 0) flag.bits = 0;
        t.state = kThreadReady;
        t.waitId = 0;
        t.waitBits = 0;
        t.waitMode = 0;
    }
}

// Adds bits to those already set; they stay set until a clear call or a clear-mode wait removes
// them. Returns false for an unknown id.
bool IopThreadManager::setEventFlagBits(int32_t id, uint32_t bits) {
    auto found = eventFlags_.find(id);
    if (found == eventFlags_.end()) return false;
    found->second.bits |= bits;
    wakeEventFlagWaiters(found->second);
    return true;
}

bool IopThreadManager::waitEventFlag(IopCpuContext& context, bool poll) {
    int32_t id = static_cast<int32_t>(context.gpr[kRegA0]);
    uint32_t bits = context.gpr[kRegA1];
    uint32_t mode = context.gpr[kRegA2];
    uint32_t result = context.gpr[kRegA3];
    auto found = eventFlags_.find(id);
    if (found == eventFlags_.end()) {
        answer(context, kIopNotFound);
        return true;
    }
    IopEventFlag& flag = found->second;
    if (bits == 0) {
        // No bit pattern can ever be met: answer at once instead of waiting
        // until the flag goes.
        answer(context, kIopEventFlagCondition);
        return true;
    }
    // A condition that already holds is served without blocking, with the same order of result
    // first and clear second as in wakeEventFlagWaiters.
    if (flagSatisfies(flag.bits, bits, mode)) {
        if (result != 0) memory_.write32(result, flag.bits);
        if ((mode & kWaitClearFlag) != 0) flag.bits = 0;
        answer(context, 0);
    } else if (!poll && current_ != nullptr) {
        current_->state = kThreadWaitingEventFlag;
        // The wait's terms are kept in the thread record because the calling registers are not
        // consulted again; wakeEventFlagWaiters tests and completes the wait from these fields
        // alone.
        current_->waitId = static_cast<uint32_t>(id);
        current_->waitBits = bits;
        current_->waitMode = mode;
        current_->waitResultAddress = result;
        answer(context, 0);
        endCurrentSlice(context);
    } else {
        answer(context, kIopEventFlagCondition);
    }
    return true;
}

bool IopThreadManager::theventHle(uint32_t function, IopCpuContext& context) {
    uint32_t a0 = context.gpr[kRegA0];
    uint32_t a1 = context.gpr[kRegA1];
    int32_t id = static_cast<int32_t>(a0);
    switch (function) {
    case 4:  // CreateEventFlag
        answer(context, createEventFlag(memory_.read32(a0), memory_.read32(a0 + 4), memory_.read32(a0 + 8)));
        return true;
    case 5:  // DeleteEventFlag
        if (eventFlags_.erase(id) == 0) {
            answer(context, kIopNotFound);
            return true;
        }
        for (auto& [threadId, t] : threads_) {
            if (t.state == kThreadWaitingEventFlag && t.waitId == a0) {
                t.state = kThreadReady;
                t.waitId = 0;
                t.waitBits = 0;
                t.waitMode = 0;
                t.context.gpr[kRegV0] = static_cast<uint32_t>(kIopNotFound);
            }
        }
        answer(context, 0);
        return true;
    case 6:
    case 7:  // SetEventFlag
        answer(context, setEventFlagBits(id, a1) ? 0 : kIopNotFound);
        return true;
    case 8:
    case 9: {  // ClearEventFlag
        auto found = eventFlags_.find(id);
        if (found == eventFlags_.end()) {
            answer(context, kIopNotFound);
        } else {
            // The argument is a mask of bits to keep, not of bits to clear: 111 with mask 101
            // leaves 101. Removing bits cannot satisfy a waiter, so no wakeup pass follows.
            found->second.bits &= a1;
            answer(context, 0);
        }
        return true;
    }
    case 10: return waitEventFlag(context, false);
    case 11: return waitEventFlag(context, true);
    case 13:
    case 14: {  // ReferEventFlagStatus
        auto found = eventFlags_.find(id);
        if (found == eventFlags_.end()) {
            answer(context, kIopNotFound);
            return true;
        }
        if (a1 != 0) {
            const IopEventFlag& f = found->second;
            const uint32_t words[5] = {f.attr, f.option, f.bits, f.bits, waitersOn(kThreadWaitingEventFlag, id)};
            for (uint32_t i = 0; i < 5; ++i) memory_.write32(a1 + 4 * i, words[i]);
        }
        answer(context, 0);
        return true;
    }
    default: return false;
    }
}

// Due delays are made ready in the same pass, so they compete at once: at cycle 500 a thread
// delayed until 500 with priority 10 beats a ready one with priority 20. Equal priorities go to
// the first in map order. Returns null when nothing can run.
IopGuestThread* IopThreadManager::pickNextThread(uint64_t now) {
    IopGuestThread* chosen = nullptr;
    for (auto& [id, t] : threads_) {
        if (t.state == kThreadDelayed && t.wakeCycle <= now) t.state = kThreadReady;
        if (t.state == kThreadReady && (chosen == nullptr || t.priority < chosen->priority)) chosen = &t;
    }
    if (chosen == nullptr) return nullptr;
    chosen->state = kThreadRunning;
    // Flags left over from the thread's previous slice would otherwise end the new one.
    chosen->context.halted = false;
    chosen->context.yieldRequested = false;
    current_ = chosen;
    return chosen;
}

// Must follow each slice begun by pickNextThread. The thread passed in may be deleted before this
// returns, so the caller must not use the reference afterwards.
void IopThreadManager::finishThreadSlice(IopGuestThread& thread, uint32_t exitAddress) {
    // Reaching the exit address ends a thread only if it is not blocked. One whose last act was a
    // wait has the same pc but must stay findable by whatever wakes it.
    bool returned = thread.context.pc == exitAddress && !isBlockedState(thread.state);
    if (returned || thread.context.halted) {
        if (thread.state != kThreadExitDeletePending) thread.state = kThreadDormant;
    } else if (thread.state == kThreadRunning) {
        thread.state = kThreadReady;
    }
    // Cleared before the sweep, which may destroy the record it points to.
    current_ = nullptr;
    for (auto it = threads_.begin(); it != threads_.end();) {
        IopGuestThread& t = it->second;
        // The iterator moves on first, because deleteThread erases the element it just stood on.
        ++it;
        if (t.state == kThreadExitDeletePending) deleteThread(t);
    }
}

// Tells how far the clock may advance before a delayed thread is due, capped at the limit. With
// wakes at 900 and 1500 and a limit of 1200 the result is 900. A wake already past is returned as
// it is, and ready threads are not considered.
uint64_t IopThreadManager::earliestThreadWake(uint64_t limit) const {
    uint64_t earliest = limit;
    for (const auto& [id, t] : threads_) {
        if (t.state == kThreadDelayed) earliest = std::min(earliest, t.wakeCycle);
    }
    return earliest;
}

}  // namespace kiln::iop::detail
