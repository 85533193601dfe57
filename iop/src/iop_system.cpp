/*
 * Connects the EE side to the emulated IOP: it passes on cycles, loads modules, serves RPCs and
 * gives access to IOP memory. Cycles go from advance through pendingCycles and owedCycles to
 * threadLoop, which runs the emulator in slices on its own thread; without that thread, advance
 * runs the emulator itself. Other calls take the Guard before they touch the emulator, and
 * snapshotMutex after it where both are needed. An RPC goes to a server registered by the guest
 * first and then to a host-side service. In native mode nothing is emulated and only the services
 * answer.
 */
#include "kiln/iop/iop_system.h"

#include <sched.h>
#include <xmmintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_set>

#include "iop_worker_thread.h"
#include "kiln/iop/iop_device_path.h"
#include "iop_emulator_impl.h"
#include "kiln/iop/detail/iop_emulator.h"
#include "kiln/iop/detail/iop_module_catalogue.h"
#include "kiln/iop/detail/iop_service_registry.h"
#include "kiln/iop/detail/native_services.h"

namespace kiln::iop {
namespace {

// EE cycles gathered on the calling thread before they are handed to the IOP thread.
constexpr uint64_t kHandOverCycles = 2048;
// Longest run of EE cycles the IOP thread emulates under one hold of the lock;
// also the backlog below which it idles.
constexpr uint64_t kSliceCycles = 8192;
constexpr long kIdleWaitMicroseconds = 100;
constexpr size_t kIopThreadStackBytes = 0x400000;
constexpr size_t kDiagnosticLimit = 32;
constexpr uint64_t kStatsPeriodNanoseconds = 5'000'000'000ull;
// Turns the backlog into time for the stats line: 589824 cycles show as 2.00 ms.
constexpr double kEeCyclesPerMillisecond = 294912.0;
// MXCSR bits 15 (flush to zero) and 6 (denormals are zero).
constexpr unsigned kFlushToZeroAndDenormalsAreZero = 0x8040;

// Set once when threadLoop starts. It lets Guard, advance and quietCycles see that a call comes
// from inside the emulation.
thread_local bool tlsOnIopThread = false;

// Ids of native-mode loads, which no table records; never reset.
std::atomic<int32_t> nextNativeModuleId{100};

// The thread is used unless the variable's value begins with 0. The variable is read once, so
// later changes have no effect.
bool iopThreadEnabled() {
    static const bool enabled = [] {
        const char* value = std::getenv("BMQAC_IOP_THREAD");
        return !(value != nullptr && value[0] == '0');
    }();
    return enabled;
}

uint64_t steadyNanoseconds() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

std::vector<std::unique_ptr<detail::IopService>> nativeServices(IopHost& host) {
    std::vector<std::unique_ptr<detail::IopService>> services;
    services.push_back(detail::makeMcservService(host));
    services.push_back(detail::makeDbcmanService(host));
    services.push_back(detail::makeLibSdService(host));
    return services;
}

}  // namespace

struct IopSystem::State {
    State(IopHost& hostRef, std::vector<std::unique_ptr<detail::IopService>> serviceList)
        : statsEnabled(std::getenv("BMQAC_IOP_STATS") != nullptr),
          host(&hostRef),
          registry(std::move(serviceList)),
          emulator(hostRef) {
        // The catalogue must know the service names before it can accept their modules. With
        // nothing loaded yet, the first map holds only services that need no module.
        refreshServiceModuleNames();
        rebuildServiceMap();
    }

    // The IOP lock. While the IOP thread has not started nothing is taken: all
    // callers then run on the thread that calls advance.
    class Guard {
    public:
        explicit Guard(State& state) : state_(state) {
            if (!state_.lockingEnabled.load(std::memory_order_acquire)) return;
            if (tlsOnIopThread) {
                // The IOP thread holds the lock through a slice, so a call that comes back in from
                // the emulator takes it a second time; the mutex is recursive for that. Such a
                // call is not counted as a waiter.
                state_.lock.lock();
            } else {
                // The count goes up before the wait, so threadLoop sees it after its slice and
                // yields. It comes down only once the lock is held, so the IOP thread cannot slip
                // in between.
                state_.eeWaiters.fetch_add(1, std::memory_order_acq_rel);
                uint64_t start = state_.statsEnabled ? steadyNanoseconds() : 0;
                state_.lock.lock();
                if (state_.statsEnabled) {
                    state_.eeLockWaitNanoseconds.fetch_add(steadyNanoseconds() - start, std::memory_order_relaxed);
                    state_.eeLockAcquisitions.fetch_add(1, std::memory_order_relaxed);
                }
                state_.eeWaiters.fetch_sub(1, std::memory_order_acq_rel);
            }
            // Notes that this Guard took the lock, so the destructor unlocks only what was locked,
            // whatever lockingEnabled says by then.
            held_ = true;
        }
        ~Guard() {
            if (held_) state_.lock.unlock();
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        State& state_;
        bool held_ = false;
    };

    // The following expect snapshotMutex to be held.
    void refreshServiceModuleNames() { catalogue.setServiceModuleNames(registry.moduleNames()); }
    void rebuildServiceMap() { registry.rebuild(catalogue); }
    void noteModuleFallback(std::string_view path, bool fallback);

    void startThread();
    void stopThread();
    void threadLoop();
    void reportThreadStats(uint64_t elapsedNanoseconds, uint64_t busyNanoseconds, uint64_t lagCycles);

    std::recursive_mutex lock;
    std::atomic<uint32_t> eeWaiters{0};
    std::atomic<bool> lockingEnabled{false};
    std::atomic<bool> threadStarted{false};
    // Running totals that only grow: cycles handed over and cycles emulated by the thread. Their
    // difference is the backlog, and reset leaves both alone.
    std::atomic<uint64_t> owedCycles{0};
    std::atomic<uint64_t> consumedCycles{0};
    uint64_t pendingCycles = 0;
    bool statsEnabled;
    std::atomic<uint64_t> eeLockAcquisitions{0};
    std::atomic<uint64_t> eeLockWaitNanoseconds{0};
    std::atomic<bool> stopRequested{false};
    // Notified after each slice the IOP thread runs, for awaitEmulatedCycles.
    std::mutex progressMutex;
    std::condition_variable progressed;
    // Once set, advance and quietCycles stay on the inline path.
    bool threadFailed = false;
    std::unique_ptr<detail::IopWorkerThread> thread;
    IopHost* host;
    detail::IopServiceRegistry registry;
    std::vector<std::string> diagnostics;
    std::unordered_set<std::string> fallbackNoted;
    detail::IopModuleCatalogue catalogue;
    detail::IopEmulator emulator;
    // Guards what snapshot() copies (catalogue, notes, SID map) against the
    // thread that changes it, also while the IOP lock is not in use.
    std::mutex snapshotMutex;
};

// Keeps and logs one note for each path. The path alone is the key, so a path noted as a fallback
// is not noted again if it later fails. When the list is full, nothing more is kept or logged.
void IopSystem::State::noteModuleFallback(std::string_view path, bool fallback) {
    if (diagnostics.size() >= kDiagnosticLimit) return;
    std::string text(path);
    if (!fallbackNoted.insert(text).second) return;
    std::string note = fallback ? "[IOP:HLE] fallback module='" + text +
                                      "' physical IRX unavailable; using registered HLE provider"
                                : "[IOP:load-failed] module='" + text +
                                      "' no HLE provider accepted the module; physical IRX was not loaded";
    diagnostics.push_back(note);
    host->log(fallback ? kIopLogInfo : kIopLogWarning, note);
}

void IopSystem::State::startThread() {
    threadStarted.store(true, std::memory_order_release);
    // Locking must be on before the thread exists, because it may start a slice at once while this
    // thread goes on making calls.
    lockingEnabled.store(true, std::memory_order_release);
    thread = detail::IopWorkerThread::start("iop", kIopThreadStackBytes, [this] { threadLoop(); });
    if (thread) return;
    // Without a thread the emulator runs inline, as with BMQAC_IOP_THREAD=0.
    host->log(kIopLogError, "[IOP] could not start the IOP thread; running the IOP inline");
    threadFailed = true;
    threadStarted.store(false, std::memory_order_release);
    lockingEnabled.store(false, std::memory_order_release);
    // No thread has consumed anything yet, so the total owed is exactly what remains to be run;
    // without this step those cycles would be lost.
    emulator.advance(owedCycles.load(std::memory_order_acquire));
}

void IopSystem::State::stopThread() {
    if (!thread) return;
    // The thread looks at this flag between slices, so the join waits for at most the running
    // slice or one idle sleep.
    stopRequested.store(true, std::memory_order_release);
    thread->join();
    thread.reset();
}

void IopSystem::State::reportThreadStats(uint64_t elapsedNanoseconds, uint64_t busyNanoseconds,
                                         uint64_t lagCycles) {
    // Reading and zeroing in one step means that a wait added meanwhile counts towards the next
    // period instead of being lost.
    uint64_t waited = eeLockWaitNanoseconds.exchange(0, std::memory_order_relaxed);
    uint64_t calls = eeLockAcquisitions.exchange(0, std::memory_order_relaxed);
    double busy = elapsedNanoseconds == 0 ? 0.0 : 100.0 * static_cast<double>(busyNanoseconds) / elapsedNanoseconds;
    std::fprintf(stderr, "[iop-thread] busy %.1f%%, lag %.2f ms, EE calls %llu, EE lock wait %.1f ms\n", busy,
                 static_cast<double>(lagCycles) / kEeCyclesPerMillisecond, static_cast<unsigned long long>(calls),
                 static_cast<double>(waited) / 1'000'000.0);
}

void IopSystem::State::threadLoop() {
    tlsOnIopThread = true;
    // MXCSR belongs to each thread, so the mode has to be set here and not by the creator.
    _mm_setcsr(_mm_getcsr() | kFlushToZeroAndDenormalsAreZero);
    uint64_t consumed = 0;
    uint64_t lastReport = steadyNanoseconds();
    uint64_t busyNanoseconds = 0;
    while (!stopRequested.load(std::memory_order_acquire)) {
        if (statsEnabled) {
            uint64_t now = steadyNanoseconds();
            if (now - lastReport >= kStatsPeriodNanoseconds) {
                reportThreadStats(now - lastReport, busyNanoseconds,
                                  owedCycles.load(std::memory_order_acquire) - consumed);
                lastReport = now;
                busyNanoseconds = 0;
            }
        }
        uint64_t target = owedCycles.load(std::memory_order_acquire);
        // A small backlog is left to grow so that the lock is taken less often: at 8191 cycles the
        // thread sleeps, at 8192 it runs. consumed never passes target, so the subtraction cannot
        // wrap.
        if (target - consumed < kSliceCycles) {
            detail::sleepMicroseconds(kIdleWaitMicroseconds);
            continue;
        }
        while (consumed < target && !stopRequested.load(std::memory_order_acquire)) {
            // A backlog of 20000 cycles runs as 8192, 8192 and 3616, with the lock released after
            // each slice.
            uint64_t slice = std::min(target - consumed, kSliceCycles);
            {
                std::lock_guard hold(lock);
                // The clock starts after the lock is held, so time spent waiting for it does not
                // count as busy.
                uint64_t start = statsEnabled ? steadyNanoseconds() : 0;
                emulator.advance(slice);
                if (statsEnabled) busyNanoseconds += steadyNanoseconds() - start;
            }
            consumed += slice;
            consumedCycles.store(consumed, std::memory_order_release);
            { std::lock_guard<std::mutex> noted(progressMutex); }
            // Taking and releasing progressMutex just before this closes a gap: a waiter that has
            // found too few cycles is by then inside its wait and gets the notice.
            progressed.notify_all();
            // Let a waiting EE-side call in before the next slice.
            while (eeWaiters.load(std::memory_order_acquire) > 0 && !stopRequested.load(std::memory_order_acquire)) {
                sched_yield();
            }
        }
    }
}

IopSystem::IopSystem(IopHost& host) : IopSystem(host, nativeServices(host)) {}

IopSystem::IopSystem(IopHost& host, std::vector<std::unique_ptr<detail::IopService>> services)
    : state_(std::make_unique<State>(host, std::move(services))) {}

IopSystem::~IopSystem() {
    // The thread works on State, so it must have ended before state_ is destroyed.
    state_->stopThread();
}

// Native mode needs a value that begins with 1, and the choice is fixed at the first call.
bool IopSystem::nativeMode() {
    static const bool native = [] {
        const char* value = std::getenv("KILN_NO_IOP");
        return value != nullptr && value[0] == '1';
    }();
    return native;
}

bool IopSystem::onIopThread() {
    return tlsOnIopThread;
}

bool IopSystem::iopThreadStarted() const {
    return state_->threadStarted.load(std::memory_order_acquire);
}

IopSystem::ThreadProgress IopSystem::iopThreadProgress() const {
    const State& s = *state_;
    // Three separate reads without the lock, so the numbers need not belong to one moment. Cycles
    // still gathering in pendingCycles are not included.
    return {s.owedCycles.load(std::memory_order_acquire), s.consumedCycles.load(std::memory_order_acquire),
            s.eeWaiters.load(std::memory_order_acquire)};
}

void IopSystem::reset() {
    State& s = *state_;
    State::Guard guard(s);
    std::lock_guard snapshotGuard(s.snapshotMutex);
    // The load counts go first, because the map rebuilt at the end depends on them.
    s.catalogue.reset();
    s.diagnostics.clear();
    s.fallbackNoted.clear();
    for (size_t i = 0; i < s.registry.size(); ++i) s.registry.service(i).reset();
    s.emulator.reset();
    s.refreshServiceModuleNames();
    s.rebuildServiceMap();
}

void IopSystem::advance(uint64_t eeCycles) {
    if (nativeMode()) return;
    State& s = *state_;
    // A call from the IOP thread runs the emulator at once instead of adding to its own backlog.
    if (!iopThreadEnabled() || onIopThread() || s.threadFailed) {
        State::Guard guard(s);
        s.emulator.advance(eeCycles);
        return;
    }
    // Only this thread touches pendingCycles, and it never runs the emulator itself.
    s.pendingCycles += eeCycles;
    // With calls of 500 cycles, the fifth reaches 2500 and hands over all of them, not just 2048.
    if (s.pendingCycles < kHandOverCycles) return;
    s.owedCycles.fetch_add(s.pendingCycles, std::memory_order_release);
    s.pendingCycles = 0;
    // The cycles are already in owedCycles here, so startThread can run them inline if no thread
    // starts. Relaxed order is enough, as only this thread changes the flag.
    if (!s.threadStarted.load(std::memory_order_relaxed)) s.startThread();
}

// Tells how many EE cycles may pass before advance does more than count: up to the next emulator
// run when inline, up to the next hand-over with the thread. With 1500 cycles pending the answer
// is 548. Native mode has no limit.
uint64_t IopSystem::quietCycles() {
    if (nativeMode()) return ~uint64_t(0);
    State& s = *state_;
    if (!iopThreadEnabled() || onIopThread() || s.threadFailed) {
        State::Guard guard(s);
        const uint64_t remainder = s.emulator.impl().eeCycleRemainder();
        return remainder < detail::kEeCyclesPerIopRun ? detail::kEeCyclesPerIopRun - remainder : 0;
    }
    return s.pendingCycles < kHandOverCycles ? kHandOverCycles - s.pendingCycles : 0;
}

void IopSystem::tick(const IopSifDmaNotice& notice) {
    State& s = *state_;
    State::Guard guard(s);
    s.registry.forEachActive([&](detail::IopService& service) { service.tick(notice); });
    s.emulator.tick(notice);
}

IopRpcReply IopSystem::callRpc(const IopRpcRequest& request) {
    State& s = *state_;
    State::Guard guard(s);
    detail::IopService* service = s.registry.serviceFor(request.sid);
    if (!nativeMode()) {
        // A server registered by the guest takes precedence; the host-side service answers only if
        // the guest side did not handle the call. Without such a service the unhandled reply goes
        // back as it is.
        IopRpcReply reply = s.emulator.callRpcServer(request);
        if (reply.handled || service == nullptr) return reply;
    }
    return service != nullptr ? service->handleRpc(request) : IopRpcReply{};
}

int32_t IopSystem::rpcArgumentLayout(const IopRpcLayoutQuery& query) {
    State& s = *state_;
    State::Guard guard(s);
    int32_t answer = kRpcLayoutNoOpinion;
    s.registry.forEachActive([&](detail::IopService& service) {
        // The first active service with an opinion decides, and later ones are not asked.
        if (answer == kRpcLayoutNoOpinion) answer = service.rpcArgumentLayout(query);
    });
    return answer;
}

bool IopSystem::hasRpcServer(uint32_t sid) {
    if (nativeMode()) return true;
    State& s = *state_;
    State::Guard guard(s);
    return s.registry.serviceFor(sid) != nullptr || s.emulator.hasGuestRpcServer(sid);
}

// ROM paths are accepted by name only. Other paths try a real load first and fall back to
// acceptance by name, so a failed load can still give a valid id if the name is known.
IopModuleLoadResult IopSystem::loadModule(std::string_view guestPath, const void* arguments,
                                          int32_t argumentLength) {
    State& s = *state_;
    State::Guard guard(s);
    IopDevicePath parsed = parseIopDevicePath(guestPath);
    if (parsed.kind == kDeviceInvalid) return failedModuleLoad();
    if (parsed.kind != kDeviceRom) {
        if (nativeMode()) {
            std::fprintf(stderr, "[IOP] native mode: not loading %.*s\n", static_cast<int>(guestPath.size()),
                         guestPath.data());
            return {true, nextNativeModuleId.fetch_add(1, std::memory_order_relaxed), 0};
        }
        IopModuleLoadResult loaded = s.emulator.loadModule(guestPath, arguments, argumentLength);
        if (loaded.moduleId > 0) {
            // Taken only after the emulator has finished loading, so it covers just the catalogue
            // and the map.
            std::lock_guard snapshotGuard(s.snapshotMutex);
            s.catalogue.recordIrxModule(loaded.moduleId, guestPath);
            // A newly loaded module can make a service active, so the map is built anew after each
            // success, here and on the fallback path.
            s.rebuildServiceMap();
            return loaded;
        }
    }
    std::lock_guard snapshotGuard(s.snapshotMutex);
    IopModuleLoadResult accepted = s.catalogue.acceptHleModule(guestPath);
    if (accepted.moduleId < 1) {
        s.noteModuleFallback(guestPath, false);
    } else {
        s.rebuildServiceMap();
        // Acceptance by name is the normal course for ROM modules, so only other paths leave a
        // note.
        if (parsed.kind != kDeviceRom) s.noteModuleFallback(guestPath, true);
    }
    return accepted;
}

IopModuleLoadResult IopSystem::loadModuleFromBuffer(uint32_t eeAddress, const void* arguments,
                                                    int32_t argumentLength) {
    State& s = *state_;
    State::Guard guard(s);
    // There is no path to take a name from, so the catalogue is left unchanged and no service
    // becomes active through this load.
    return s.emulator.loadModuleFromBuffer(eeAddress, arguments, argumentLength);
}

uint32_t IopSystem::allocate(uint32_t size, uint32_t alignment) {
    State& s = *state_;
    State::Guard guard(s);
    return s.emulator.allocate(size, alignment);
}

bool IopSystem::readMemory(uint32_t address, void* destination, size_t length) {
    // A bad range is turned away before the lock is taken, so it never waits for a slice.
    if (!isValidRange(address, length)) return false;
    State& s = *state_;
    State::Guard guard(s);
    return s.emulator.readMemory(address, destination, length);
}

bool IopSystem::writeMemory(uint32_t address, const void* source, size_t length) {
    if (!isValidRange(address, length)) return false;
    State& s = *state_;
    State::Guard guard(s);
    return s.emulator.writeMemory(address, source, length);
}

bool IopSystem::zeroMemory(uint32_t address, size_t length) {
    if (!isValidRange(address, length)) return false;
    State& s = *state_;
    State::Guard guard(s);
    return s.emulator.zeroMemory(address, length);
}

bool IopSystem::isValidRange(uint32_t address, size_t length) const {
    return detail::isValidIopRange(address, length);
}

// Waits until the emulator's own counter, in IOP cycles rather than EE cycles, reaches iopCycles.
// Returns false if the deadline passes first. The notices come only from threadLoop, so without
// the thread the call returns early only if the count is already reached.
bool IopSystem::awaitEmulatedCycles(uint64_t iopCycles, std::chrono::steady_clock::time_point deadline) {
    State& s = *state_;
    auto reached = [&] {
        State::Guard guard(s);
        return s.emulator.counters().cycles >= iopCycles;
    };
    // The IOP thread takes progressMutex only after its slice, outside the IOP lock.
    std::unique_lock<std::mutex> waiting(s.progressMutex);
    while (!reached()) {
        // One last look after the timeout catches progress made just before the deadline.
        if (s.progressed.wait_until(waiting, deadline) == std::cv_status::timeout) return reached();
    }
    return true;
}

IopSnapshot IopSystem::snapshot() {
    State& s = *state_;
    State::Guard guard(s);
    std::lock_guard snapshotGuard(s.snapshotMutex);
    IopSnapshot snapshot;
    detail::IopEmulatorCounters counters = s.emulator.counters();
    snapshot.cycles = counters.cycles;
    snapshot.instructions = counters.instructions;
    snapshot.modules = counters.modules;
    snapshot.threads = counters.threads;
    snapshot.rpcServers = counters.rpcServers;
    snapshot.diagnostics = s.diagnostics;
    // Added to the copy and not to the kept notes, so the message disappears once a rebuild finds
    // no clash.
    if (!s.registry.configError().empty()) snapshot.diagnostics.push_back(s.registry.configError());
    for (size_t i = 0; i < s.registry.size(); ++i) {
        detail::IopService& service = s.registry.service(i);
        IopServiceSnapshot entry;
        entry.name = service.name();
        auto sids = service.rpcServerIds();
        entry.sids.assign(sids.begin(), sids.end());
        // Inactive services are listed as well, and this flag tells them apart.
        entry.active = s.registry.isActive(i);
        service.describe(entry.metrics);
        snapshot.services.push_back(std::move(entry));
    }
    return snapshot;
}

}  // namespace kiln::iop
