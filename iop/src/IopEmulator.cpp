/*
 * Keeps IOP time and memory for an emulator that runs no guest instructions. advance() turns EE
 * cycles into IOP cycles and adds them to the clock, and the memory calls check their range before
 * they reach IopMemory. Module loads report failure and RPC requests come back as a default reply,
 * so a caller has to find its answer elsewhere. The IopEmulator methods at the end forward to
 * Impl. The live counters are plain integers; another thread reads the atomic copies, which change
 * when publishCounters() runs.
 */
#include "IopEmulatorImpl.h"

namespace kiln::iop::detail {

// Accepts the three MIPS views of physical memory (top address bits 000, 100 and 101) and rejects
// the rest. The length is compared with the room left after the start, not added to the address,
// so a huge length cannot wrap round and pass. A zero length still needs a start inside RAM.
bool isValidIopRange(uint32_t address, size_t length) {
    uint32_t window = address & 0xE0000000u;
    if (window != 0 && window != 0x80000000u && window != 0xA0000000u) return false;
    uint32_t masked = address & kIopAddressMask;
    return masked < kIopRamSize && length <= kIopRamSize - masked;
}

IopEmulator::Impl::Impl(IopHost& host) : host_(&host) {
    reset();
}

void IopEmulator::Impl::reset() {
    memory_.reset();
    cycles_ = 0;
    instructions_ = 0;
    eeCycleRemainder_ = 0;
    publishCounters();
}

void IopEmulator::Impl::advance(uint64_t eeCycles) {
    uint64_t total = eeCycles + eeCycleRemainder_;
    if (total < kEeCyclesPerIopRun) {
        eeCycleRemainder_ = total;
        return;
    }
    // A run leaves the part below eight EE cycles for the next call. After advance(4000) has
    // stored 4000, advance(101) makes 4101: 512 IOP cycles run and 5 EE cycles are kept.
    eeCycleRemainder_ = total & ((1u << kEeToIopShift) - 1);
    run(total >> kEeToIopShift);
    publishCounters();
}

// No IOP thread can be ready without an interpreter, so the whole span is
// idle time and is skipped in one step.
void IopEmulator::Impl::run(uint64_t iopCycles) {
    cycles_ += iopCycles;
}

void IopEmulator::Impl::publishCounters() {
    // Relaxed order is enough because each counter stands alone; a reader may see the new cycle
    // count beside the old instruction count.
    publishedCycles_.store(cycles_, std::memory_order_relaxed);
    publishedInstructions_.store(instructions_, std::memory_order_relaxed);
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

IopRpcReply IopEmulator::Impl::callRpcServer(const IopRpcRequest&) {
    return {};  // no IOP-side server is registered
}

bool IopEmulator::Impl::hasGuestRpcServer(uint32_t) const {
    return false;
}

// Without the IRX loader nothing can be placed; the front end then lets the
// catalogue stand in where it knows the module.
IopModuleLoadResult IopEmulator::Impl::loadModule(std::string_view, const void*, int32_t) {
    return failedModuleLoad();
}

IopModuleLoadResult IopEmulator::Impl::loadModuleFromBuffer(uint32_t, const void*, int32_t) {
    return failedModuleLoad();
}

IopEmulatorCounters IopEmulator::Impl::counters() const {
    IopEmulatorCounters counters;
    counters.cycles = publishedCycles_.load(std::memory_order_relaxed);
    counters.instructions = publishedInstructions_.load(std::memory_order_relaxed);
    return counters;
}

IopEmulator::IopEmulator(IopHost& host) : impl_(std::make_unique<Impl>(host)) {}
// Defaulted here, where Impl is a complete type, because unique_ptr needs that to delete it.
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
