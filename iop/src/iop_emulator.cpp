/*
 * Drives the emulated IOP: advance() turns EE cycles into IOP cycles, and run() spends them on
 * ready threads, due interrupts, deferred calls and timers, or skips idle time. Guest instructions
 * go through stepGuest(), both for thread slices and for nested calls made by runGuestCall(), and
 * events are polled between steps, so a handler can run in the middle of a slice. cycles_ is the
 * clock that due times refer to, and currentContext_ and callDepth_ track which guest code is
 * running. Other threads read the published copies of the counters.
 */
#include "iop_emulator_impl.h"

#include <algorithm>

#include "hex_text.h"
#include "kiln/iop/detail/r3000_interpreter.h"

namespace kiln::iop::detail {

bool isValidIopRange(uint32_t address, size_t length) {
    uint32_t window = address & 0xE0000000u;
    if (window != 0 && window != 0x80000000u && window != 0xA0000000u) return false;
    uint32_t masked = address & kIopAddressMask;
    return masked < kIopRamSize && length <= kIopRamSize - masked;
}

IopEmulator::Impl::Impl(IopHost& host) : host_(&host) {
    reset();
}

// Call it with no guest code on the host stack: the guards in runThreadSlice() and runGuestCall()
// restore currentContext_ and lower callDepth_ when they end, which would undo the values set
// here.
void IopEmulator::Impl::reset() {
    memory_.reset();
    threads_.reset();
    cdvdman_.reset();
    sif_.reset();
    ioman_.reset();
    exports_.clear();
    interrupts_.resetInterrupts();
    timers_.resetTimers();
    irxModules_.clear();
    timedInterrupts_.clear();
    nextTimedDue_ = kNoTimedEvent;
    deferredCalls_.clear();
    nextModuleId_ = 1;
    arenaCursor_ = kIopModuleArenaBase;
    fixedRanges_.clear();
    cycles_ = 0;
    instructions_ = 0;
    eeCycleRemainder_ = 0;
    currentContext_ = nullptr;
    timedEventsBusy_ = false;
    deferredCallsBusy_ = false;
    callDepth_ = 0;
    publishCounters();
}

void IopEmulator::Impl::advance(uint64_t eeCycles) {
    uint64_t total = eeCycles + eeCycleRemainder_;
    if (total < kEeCyclesPerIopRun) {
        eeCycleRemainder_ = total;
        return;
    }
    // 5003 EE cycles run 625 IOP cycles and leave 3 for the next call, so rounding does not slow
    // the IOP clock.
    eeCycleRemainder_ = total & ((1u << kEeToIopShift) - 1);
    run(total >> kEeToIopShift);
    publishCounters();
}

// Events come before the thread choice because a handler may make a thread ready. Each turn moves
// cycles_ by at least one, through skipIdle() or runThreadSlice(), so the loop ends. Guest code
// run by handlers also spends cycles, so cycles_ may finish past the target, and the next run
// counts on from there.
void IopEmulator::Impl::run(uint64_t iopCycles) {
    uint64_t target = cycles_ + iopCycles;
    while (cycles_ < target) {
        processTimedInterrupts();
        processDeferredCalls();
        fireDueTimers();
        IopGuestThread* thread = threads_.pickNextThread(cycles_);
        if (thread == nullptr) {
            skipIdle(target);
            continue;
        }
        runThreadSlice(*thread, std::min(kIopThreadSliceInstructions, target - cycles_));
    }
}

void IopEmulator::Impl::runThreadSlice(IopGuestThread& thread, uint64_t sliceInstructions) {
    // The slice ends the same way when a host operation throws: the thread is
    // handed back and no context stays current.
    struct Slice {
        Impl& impl;
        IopGuestThread& thread;
        IopCpuContext* saved;
        ~Slice() {
            impl.currentContext_ = saved;
            impl.threads_.finishThreadSlice(thread, kIopThreadExitAddress);
        }
    } slice{*this, thread, currentContext_};
    uint64_t start = cycles_;
    IopCpuContext& context = thread.context;
    currentContext_ = &context;
    for (uint64_t steps = 0; steps < sliceInstructions && !context.halted && !context.yieldRequested; ++steps) {
        bool goesOn = stepGuest(context);
        pollEvents();
        if (!goesOn) break;
    }
    // A thread that halts at once, such as one already at its exit address, has spent nothing;
    // without this cycle run() could pick threads forever at the same time.
    if (cycles_ == start) ++cycles_;
}

// Nothing can run before the next event: jump to it. Events held while the
// guest has interrupts disabled wait for guest code to enable them, so they
// mark no point in time.
void IopEmulator::Impl::skipIdle(uint64_t target) {
    uint64_t next = threads_.earliestThreadWake(target);
    if (interrupts_.interruptsEnabled()) {
        for (const auto& [interrupt, due] : timedInterrupts_) next = std::min(next, due);
        if (!deferredCalls_.empty()) next = std::min(next, deferredCalls_.begin()->first);
        next = timers_.earliestTimerEvent(next);
    }
    // With the clock at 1000 and the target at 1512, an event at 1200 moves it to 1200 and one at
    // 900 to 1001. The step of one keeps run() going forward when something is already due.
    cycles_ = std::max(cycles_ + 1, std::min(next, target));
}

// Called after guest steps, so it has to be cheap when nothing is due. The busy flags stop a
// handler's own steps from starting the same kind of event inside it. Timers are left to run(),
// which fires them between slices.
void IopEmulator::Impl::pollEvents() {
    if (cycles_ >= nextTimedDue_ && !timedEventsBusy_) processTimedInterrupts();
    if (!deferredCallsBusy_ && !deferredCalls_.empty()) processDeferredCalls();
}

void IopEmulator::Impl::recomputeNextTimedDue() {
    nextTimedDue_ = kNoTimedEvent;
    for (const auto& [interrupt, due] : timedInterrupts_) nextTimedDue_ = std::min(nextTimedDue_, due);
}

void IopEmulator::Impl::scheduleTimedInterrupt(int32_t interrupt, uint64_t dueCycle) {
    // One due time is kept for an interrupt, so scheduling it again moves it. nextTimedDue_ can
    // only drop here and may then be too early: move an interrupt from 500 to 900 and it stays 500
    // until processTimedInterrupts() recomputes it.
    timedInterrupts_[interrupt] = dueCycle;
    nextTimedDue_ = std::min(nextTimedDue_, dueCycle);
}

void IopEmulator::Impl::scheduleDeferredCall(uint64_t dueCycle, DeferredGuestCall call) {
    deferredCalls_.emplace(dueCycle, call);
}

void IopEmulator::Impl::processTimedInterrupts() {
    if (timedEventsBusy_ || cycles_ < nextTimedDue_) return;
    recomputeNextTimedDue();
    if (cycles_ < nextTimedDue_) return;
    if (!interrupts_.interruptsEnabled()) return;  // held until the guest enables interrupts
    timedEventsBusy_ = true;
    try {
        // One at a time in interrupt-number order, so that a handler that
        // disables interrupts holds the rest.
        while (interrupts_.interruptsEnabled()) {
            auto due = std::find_if(timedInterrupts_.begin(), timedInterrupts_.end(),
                                    [this](const auto& entry) { return entry.second <= cycles_; });
            if (due == timedInterrupts_.end()) break;
            int32_t interrupt = due->first;
            // Removed before the dispatch, so that a handler can schedule the same interrupt again
            // without losing it.
            timedInterrupts_.erase(due);
            interrupts_.dispatchInterrupt(interrupt, *this);
        }
    } catch (...) {
        timedEventsBusy_ = false;
        // Zero makes the next call recompute, since interrupts may have been removed or added
        // before the throw.
        nextTimedDue_ = 0;
        throw;
    }
    timedEventsBusy_ = false;
    recomputeNextTimedDue();
}

void IopEmulator::Impl::processDeferredCalls() {
    if (deferredCallsBusy_ || deferredCalls_.empty()) return;
    struct Busy {
        bool& flag;
        ~Busy() { flag = false; }
    };
    // Checked afresh for each call: the one before may have disabled interrupts, queued another or
    // used enough cycles to make a later one due.
    while (interrupts_.interruptsEnabled() && !deferredCalls_.empty() && deferredCalls_.begin()->first <= cycles_) {
        DeferredGuestCall call = deferredCalls_.begin()->second;
        deferredCalls_.erase(deferredCalls_.begin());
        if (call.cdvdmanCompletion) {
            // The queue entry marks just the time. What to call is taken from the drive's state
            // now, so it reflects the latest completion, and there is none if sceCdInit dropped it
            // meanwhile.
            std::optional<CdvdCompletion> completion = cdvdman_.deliverCompletion();
            if (!completion) continue;
            call = {completion->function, completion->gp, completion->reason, true};
        }
        if (call.function == 0) continue;
        deferredCallsBusy_ = true;
        Busy busy{deferredCallsBusy_};
        runGuestCall(call.function, call.argument, 0, 0, 0, call.gp, kIopHandlerBudget);
    }
}

void IopEmulator::Impl::fireDueTimers() {
    if (interrupts_.interruptsEnabled()) timers_.fireDueTimers(cycles_, *this);
}

void IopEmulator::Impl::publishCounters() {
    publishedCycles_.store(cycles_, std::memory_order_relaxed);
    publishedInstructions_.store(instructions_, std::memory_order_relaxed);
    publishedModules_.store(static_cast<uint32_t>(irxModules_.size()), std::memory_order_relaxed);
    publishedThreads_.store(static_cast<uint32_t>(threads_.threadCount()), std::memory_order_relaxed);
    publishedServers_.store(static_cast<uint32_t>(sif_.serverCount()), std::memory_order_relaxed);
}

bool IopEmulator::Impl::stepGuest(IopCpuContext& context) {
    if (context.halted) return false;
    // runGuestCall() puts the second of these in ra, so a plain return from the function lands
    // here and ends the context; nothing is executed at either address.
    if (context.pc == kIopThreadExitAddress || context.pc == kIopGuestCallReturnAddress) {
        context.halted = true;
        return false;
    }
    if (IopMemory::physical(context.pc) >= kIopRamSize) {
        host_->log(kIopLogError, "[IOP] execution outside RAM pc=0x" + hexText(context.pc));
        context.halted = true;
        return false;
    }
    // Import stubs start with "jr ra", so this single read spares other instructions the stub
    // lookup. A real function that starts the same way is not found as an import and goes on to
    // the interpreter.
    if (memory_.read32(context.pc) == kJrRa && callImport(context)) return !context.halted;
    uint32_t pc = context.pc;
    bool goesOn = interpretR3000(memory_, context);
    if (memory_.dmaCompletionPending()) {
        IopDmaCompletion completion = memory_.takeDmaCompletion();
        scheduleTimedInterrupt(static_cast<int32_t>(completion.interrupt), cycles_ + completion.delay);
    }
    ++cycles_;
    ++instructions_;
    if (context.exceptionRaised) {
        haltOnException(context, pc);
        return false;
    }
    return goesOn;
}

// A call into an import stub runs the library's emulation instead of the stub.
// A load issued in the call's delay slot lands first: on the processor it
// would have landed while the stub's JR ran.
bool IopEmulator::Impl::callImport(IopCpuContext& context) {
    IopImportStub import = resolveImportStub(memory_, context.pc);
    if (!import.found) return false;
    commitPendingLoad(context);
    int32_t outcome = dispatchIrxImport(import, context);
    ++cycles_;
    ++instructions_;
    // When the import entered a guest export, pc stays where the dispatch put it. Otherwise the
    // stub's return is carried out here: execution goes on at ra with no branch left pending.
    if (outcome != kImportEnteredExport) {
        context.pc = context.gpr[kRegRa];
        context.branchPending = false;
    }
    return true;
}

// Nothing is installed at the exception vectors, so going on there would run
// whatever lies at RAM offset 0x80; the context stops with a report instead.
void IopEmulator::Impl::haltOnException(IopCpuContext& context, uint32_t faultingPc) {
    uint32_t cause = context.cop0[kCop0Cause];
    // The code sits in bits 2 to 6 of Cause: 0x10 gives 4, an address error on a load.
    uint32_t code = (cause >> 2) & 0x1F;
    std::string text = "[IOP] guest exception ";
    text += iopExceptionName(code);
    text += " (code " + std::to_string(code) + ") at pc=0x" + hexText(faultingPc);
    if ((cause & kCauseBranchDelay) != 0) text += " in a delay slot";
    text += " epc=0x" + hexText(context.cop0[kCop0Epc]);
    if (code == kIopExcAddressLoad || code == kIopExcAddressStore) {
        text += " badvaddr=0x" + hexText(context.cop0[kCop0BadVAddr]);
    }
    text += "; no handler is installed, the context is halted";
    host_->log(kIopLogError, text);
    context.halted = true;
}

// Calls nested deeper than the 8 KiB levels take a frame below the caller's
// stack when the caller already runs in the deep area, else the top of it; the
// deep area ends at the heap, so a call with no room left is refused.
uint32_t IopEmulator::Impl::guestCallStack(int32_t depth) const {
    if (depth < kGuestCallStackLevels) {
        return kGuestCallStackTop - static_cast<uint32_t>(depth) * kGuestCallStackStride;
    }
    uint32_t sp = kDeepCallStackTop;
    if (currentContext_ != nullptr) {
        // The caller's pointer is reduced to a physical address first, so that a stack in KSEG0
        // compares with the same limits.
        uint32_t callerSp = IopMemory::physical(currentContext_->gpr[kRegSp]);
        if (callerSp > kIopHeapEnd && callerSp <= kDeepCallStackTop) sp = (callerSp - kDeepCallFrame) & ~0xFu;
    }
    return sp >= kIopHeapEnd + kDeepCallMinimumStack ? sp : 0;
}

// Runs one guest function to its return in a fresh context and returns v0. The loop also ends on a
// yield or a spent budget, and v0 is then whatever the register holds. A refused call returns 0 as
// well, which a caller cannot tell from a function that returned 0; the log line is the sign.
uint32_t IopEmulator::Impl::runGuestCall(uint32_t function, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
                                         uint32_t gp, uint32_t instructionBudget) {
    struct Nesting {
        Impl& impl;
        IopCpuContext* saved;
        ~Nesting() {
            impl.currentContext_ = saved;
            --impl.callDepth_;
        }
    };
    int32_t depth = callDepth_;
    uint32_t stack = guestCallStack(depth);
    if (stack == 0) {
        host_->log(kIopLogError, "[IOP] guest call to 0x" + hexText(function) + " refused: no stack left at depth " +
                                     std::to_string(depth));
        return 0;
    }
    IopCpuContext context;
    context.pc = function;
    context.gpr[kRegA0] = a0;
    context.gpr[kRegA1] = a1;
    context.gpr[kRegA2] = a2;
    context.gpr[kRegA3] = a3;
    context.gpr[kRegGp] = gp;
    context.gpr[kRegSp] = stack;
    context.gpr[kRegRa] = kIopGuestCallReturnAddress;
    // Raised right before the guard that lowers it, and after the refusal above, so the depth
    // stays balanced on each way out.
    ++callDepth_;
    Nesting nesting{*this, currentContext_};
    currentContext_ = &context;
    uint64_t start = instructions_;
    // instructions_ is shared, so code run inside this call counts too: with a budget of 1000, a
    // nested call of 300 leaves 700.
    while (!context.halted && !context.yieldRequested && instructions_ - start < instructionBudget) {
        bool goesOn = stepGuest(context);
        if (!goesOn) break;
        pollEvents();
    }
    publishCounters();
    return context.gpr[kRegV0];
}

uint32_t IopEmulator::Impl::callGuestFunction(uint32_t address, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
                                              uint32_t gp) {
    return runGuestCall(address, a0, a1, a2, a3, gp, kDefaultGuestCallBudget);
}

uint32_t IopEmulator::Impl::callGuestFunctionBudgeted(uint32_t address, uint32_t a0, uint32_t a1, uint32_t a2,
                                                      uint32_t a3, uint32_t gp, uint32_t instructionBudget) {
    return runGuestCall(address, a0, a1, a2, a3, gp, instructionBudget);
}

uint32_t IopEmulator::Impl::allocate(uint32_t size, uint32_t alignment) {
    return memory_.allocate(size, alignment);
}

bool IopEmulator::Impl::readMemory(uint32_t address, void* destination, size_t length) {
    return isValidIopRange(address, length) && memory_.readBlock(address, destination, length);
}

bool IopEmulator::Impl::writeMemory(uint32_t address, const void* source, size_t length) {
    return isValidIopRange(address, length) && memory_.writeBlock(address, source, length);
}

bool IopEmulator::Impl::zeroMemory(uint32_t address, size_t length) {
    return isValidIopRange(address, length) && memory_.zeroBlock(address, length);
}

IopRpcReply IopEmulator::Impl::callRpcServer(const IopRpcRequest& request) {
    // The server may run guest code through *this, so the counters are published again afterwards.
    IopRpcReply reply = sif_.callIopRpcServer(request, *this);
    publishCounters();
    return reply;
}

bool IopEmulator::Impl::hasGuestRpcServer(uint32_t sid) const {
    return sif_.hasServer(sid);
}

IopEmulatorCounters IopEmulator::Impl::counters() const {
    IopEmulatorCounters counters;
    // Reads the published copies, not the live fields, so it can be called while the emulator runs
    // on another thread.
    counters.cycles = publishedCycles_.load(std::memory_order_relaxed);
    counters.instructions = publishedInstructions_.load(std::memory_order_relaxed);
    counters.modules = publishedModules_.load(std::memory_order_relaxed);
    counters.threads = publishedThreads_.load(std::memory_order_relaxed);
    counters.rpcServers = publishedServers_.load(std::memory_order_relaxed);
    return counters;
}

IopEmulator::IopEmulator(IopHost& host) : impl_(std::make_unique<Impl>(host)) {}
IopEmulator::~IopEmulator() = default;

void IopEmulator::reset() { impl_->reset(); }
void IopEmulator::advance(uint64_t eeCycles) { impl_->advance(eeCycles); }
void IopEmulator::tick(const IopSifDmaNotice& notice) { impl_->tick(notice); }
uint32_t IopEmulator::allocate(uint32_t size, uint32_t alignment) { return impl_->allocate(size, alignment); }

bool IopEmulator::readMemory(uint32_t address, void* destination, size_t length) {
    return impl_->readMemory(address, destination, length);
}

bool IopEmulator::writeMemory(uint32_t address, const void* source, size_t length) {
    return impl_->writeMemory(address, source, length);
}

bool IopEmulator::zeroMemory(uint32_t address, size_t length) {
    return impl_->zeroMemory(address, length);
}

IopRpcReply IopEmulator::callRpcServer(const IopRpcRequest& request) { return impl_->callRpcServer(request); }
bool IopEmulator::hasGuestRpcServer(uint32_t sid) const { return impl_->hasGuestRpcServer(sid); }

IopModuleLoadResult IopEmulator::loadModule(std::string_view guestPath, const void* arguments,
                                            int32_t argumentLength) {
    return impl_->loadModule(guestPath, arguments, argumentLength);
}

IopModuleLoadResult IopEmulator::loadModuleFromBuffer(uint32_t eeAddress, const void* arguments,
                                                      int32_t argumentLength) {
    return impl_->loadModuleFromBuffer(eeAddress, arguments, argumentLength);
}

IopEmulatorCounters IopEmulator::counters() const { return impl_->counters(); }
IopMemory& IopEmulator::memory() { return impl_->memory(); }

}  // namespace kiln::iop::detail
