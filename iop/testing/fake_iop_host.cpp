/*
 * Backs the IopHost interface with plain vectors, real files and lists of recorded calls, so that
 * IOP code can run inside a test process. EE accesses go through eeRange, which accepts a range
 * only when it lies in one backing buffer, and then copy. Sound, memory-card and log calls are
 * recorded under recordMutex_, after which a copy of the test's responder runs with the lock
 * released. Open files sit in a handle table under fileMutex_. No method holds both mutexes at
 * once.
 */
#include "fake_iop_host.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "kiln/iop/iop_device_path.h"
#include "kiln/iop/iop_system.h"
#include "kiln/iop/detail/iop_emulator.h"

namespace kiln::iop::testing {

// The vectors get their size here and are not resized later, so a pointer from rdram() stays valid
// for the life of the host.
FakeIopHost::FakeIopHost(bool withScratchpad)
    : rdram_(kRdramSize, 0), scratchpad_(withScratchpad ? kScratchpadSize : 0, 0), iopRam_(0x200000, 0) {}

// Closes whatever files are still open, so a test may drop the host without closing its handles.
FakeIopHost::~FakeIopHost() {
    std::lock_guard guard(fileMutex_);
    for (auto& [handle, open] : files_) std::fclose(open.file);
}

// The runtime's guest address rule, with unmapped and device addresses
// failing instead of landing on RDRAM offset 0.
uint8_t* FakeIopHost::eePointer(uint32_t address) {
    // Clearing only bit 31 lets 0xF0000010 reach the scratchpad as 0x70000010 does. This check
    // comes first because the RDRAM rules below refuse 0x70000000.
    uint32_t withoutKseg = address & 0x7FFFFFFFu;
    if (withoutKseg >= kScratchpadBase && withoutKseg < kScratchpadBase + kScratchpadSize) {
        if (scratchpad_.empty()) return nullptr;
        return scratchpad_.data() + (withoutKseg - kScratchpadBase);
    }
    uint32_t offset;
    if (address < 0x20000000u) {
        offset = address;
    } else if (address < 0x40000000u || (address >= 0x80000000u && address < 0xC0000000u)) {
        // Keeps the low 29 bits, so 0x20100000, 0x80100000 and 0xA0100000 share offset 0x00100000.
        offset = address & 0x1FFFFFFFu;
    } else {
        return nullptr;
    }
    // The windows are 512 MiB wide but only 32 MiB is backed; there is no wrap-around within a
    // window.
    if (offset >= kRdramSize) return nullptr;
    return rdram_.data() + offset;
}

// Translates the first and last byte and requires them to be exactly length - 1 apart in host
// memory, which rules out a range that leaves its buffer or jumps to a mirror. An empty range
// still needs a mapped address.
uint8_t* FakeIopHost::eeRange(uint32_t address, size_t length) {
    if (length == 0) return eePointer(address);
    // The sum is made in 64 bits: 0xFFFFFFF8 with length 16 ends at 0x100000007 and is refused,
    // where a 32-bit sum would wrap to 7.
    if (uint64_t{address} + length - 1 > 0xFFFFFFFFull) return nullptr;
    uint8_t* first = eePointer(address);
    uint8_t* last = eePointer(static_cast<uint32_t>(address + length - 1));
    if (first == nullptr || last == nullptr || last != first + (length - 1)) return nullptr;
    return first;
}

// An unmapped address reads as 0, because a refused read leaves value as it was.
uint32_t FakeIopHost::eeWord(uint32_t address) {
    uint32_t value = 0;
    readEeMemory(address, &value, 4);
    return value;
}

void FakeIopHost::setEeWord(uint32_t address, uint32_t value) {
    writeEeMemory(address, &value, 4);
}

void FakeIopHost::setHostPath(int32_t kind, std::string path) {
    hostPaths_[kind] = std::move(path);
}

// An empty function brings back the default answer of 0 in memoryCardOp.
void FakeIopHost::setMemoryCardResponder(MemoryCardResponder responder) {
    std::lock_guard guard(recordMutex_);
    memoryCardResponder_ = std::move(responder);
}

void FakeIopHost::setSoundResponder(SoundResponder responder) {
    std::lock_guard guard(recordMutex_);
    soundResponder_ = std::move(responder);
}

void FakeIopHost::setLogResponder(LogResponder responder) {
    std::lock_guard guard(recordMutex_);
    logResponder_ = std::move(responder);
}

void FakeIopHost::addEeFunction(uint32_t address) {
    eeFunctions_.insert(address);
}

std::vector<IopMemoryCardRequest> FakeIopHost::memoryCardRequests() const {
    std::lock_guard guard(recordMutex_);
    return memoryCardRequests_;
}

std::vector<FakeIopHost::SoundCall> FakeIopHost::soundCalls() const {
    std::lock_guard guard(recordMutex_);
    return soundCalls_;
}

std::vector<FakeIopHost::LogLine> FakeIopHost::logLines() const {
    std::lock_guard guard(recordMutex_);
    return logLines_;
}

size_t FakeIopHost::countLogLines(std::string_view containing) const {
    std::lock_guard guard(recordMutex_);
    size_t count = 0;
    for (const LogLine& line : logLines_) {
        if (line.text.find(containing) != std::string::npos) ++count;
    }
    return count;
}

std::vector<FakeIopHost::SifCommand> FakeIopHost::sifCommands() const {
    std::lock_guard guard(recordMutex_);
    return sifCommands_;
}

std::vector<uint32_t> FakeIopHost::freedEeMemory() const {
    std::lock_guard guard(recordMutex_);
    return freed_;
}

size_t FakeIopHost::openFileCount() const {
    std::lock_guard guard(fileMutex_);
    return files_.size();
}

bool FakeIopHost::readEeMemory(uint32_t address, void* destination, size_t length) {
    if (destination == nullptr && length > 0) return false;
    uint8_t* source = eeRange(address, length);
    if (source == nullptr) return false;
    if (length > 0) std::memcpy(destination, source, length);
    return true;
}

bool FakeIopHost::writeEeMemory(uint32_t address, const void* source, size_t length) {
    if (source == nullptr && length > 0) return false;
    uint8_t* destination = eeRange(address, length);
    if (destination == nullptr) return false;
    if (length > 0) std::memcpy(destination, source, length);
    return true;
}

bool FakeIopHost::zeroEeMemory(uint32_t address, size_t length) {
    uint8_t* destination = eeRange(address, length);
    if (destination == nullptr) return false;
    if (length > 0) std::memset(destination, 0, length);
    return true;
}

bool FakeIopHost::translateEeAddress(uint32_t address, uint32_t* rdramOffset) {
    uint8_t* pointer = eePointer(address);
    // eePointer also succeeds for the scratchpad, so the pointer must be tested against the RDRAM
    // buffer before an offset is formed.
    bool inRdram = pointer != nullptr && pointer >= rdram_.data() && pointer < rdram_.data() + rdram_.size();
    if (rdramOffset != nullptr) *rdramOffset = inRdram ? static_cast<uint32_t>(pointer - rdram_.data()) : 0;
    return inRdram;
}

bool FakeIopHost::readIopMemory(uint32_t address, void* destination, size_t length) {
    // The range check must come before the masked index below, which has no bounds check of its
    // own. The mask folds the mirrors together: 0x80001000 indexes 0x1000.
    if (!detail::isValidIopRange(address, length) || (destination == nullptr && length > 0)) return false;
    if (length > 0) std::memcpy(destination, &iopRam_[address & 0x1FFFFFFF], length);
    return true;
}

bool FakeIopHost::writeIopMemory(uint32_t address, const void* source, size_t length) {
    if (!detail::isValidIopRange(address, length) || (source == nullptr && length > 0)) return false;
    if (length > 0) std::memcpy(&iopRam_[address & 0x1FFFFFFF], source, length);
    return true;
}

bool FakeIopHost::zeroIopMemory(uint32_t address, size_t length) {
    if (!detail::isValidIopRange(address, length)) return false;
    if (length > 0) std::memset(&iopRam_[address & 0x1FFFFFFF], 0, length);
    return true;
}

bool FakeIopHost::translateIopAddress(uint32_t address, uint32_t* physicalAddress) {
    bool valid = detail::isValidIopRange(address, 0);
    if (physicalAddress != nullptr) *physicalAddress = valid ? (address & 0x1FFFFFFF) : 0;
    return valid;
}

// Hands out slots from two rings, and nothing is ever freed. A slot is reused after a full turn,
// so the 1025th packet call returns the first packet address again and wipes what was there.
uint32_t FakeIopHost::allocateEeScratch(int32_t kind) {
    uint32_t address;
    uint32_t size;
    if (kind == 1) {
        // The counter may overflow freely: 2^32 is a multiple of both 1024 and 512, so the slot
        // order continues unbroken.
        address = kPacketSlotBase + 64 * (packetIndex_++ % 1024);
        size = 64;
    } else {
        address = kServerSlotBase + 128 * (serverIndex_++ % 512);
        size = 128;
    }
    zeroEeMemory(address, size);
    return address;
}

// Bump allocator that returns 0 when the block would pass kHeapEnd, leaving the cursor where it
// was. From a fresh heap, size 100 with alignment 64 gives 0x01000000 and moves the cursor by 112
// to 0x01000070; the same call again gives 0x01000080.
uint32_t FakeIopHost::allocateEeMemory(uint32_t size, uint32_t alignment) {
    uint64_t align = alignment < 16 ? 16 : alignment;
    // Division rather than a bit mask, so the alignment need not be a power of two. The 64-bit
    // type keeps a huge size from wrapping past the limit check.
    uint64_t start = (uint64_t{heapCursor_} + align - 1) / align * align;
    uint64_t rounded = size == 0 ? 16 : (uint64_t{size} + 15) / 16 * 16;
    if (start + rounded > kHeapEnd) return 0;
    heapCursor_ = static_cast<uint32_t>(start + rounded);
    return static_cast<uint32_t>(start);
}

// Only records the address. The block is not reused, so later allocations cannot return it.
void FakeIopHost::freeEeMemory(uint32_t address) {
    std::lock_guard guard(recordMutex_);
    freed_.push_back(address);
}

void FakeIopHost::handleSoundRpc(uint32_t sid, uint32_t rpcNumber, IopEeRange send, IopEeRange receive) {
    SoundCall call{sid, rpcNumber, send, receive};
    SoundResponder responder;
    {
        std::lock_guard guard(recordMutex_);
        soundCalls_.push_back(call);
        // Copied so the call can happen after the lock is released. A responder that calls
        // soundCalls() would otherwise deadlock on the non-recursive mutex.
        responder = soundResponder_;
    }
    if (responder) responder(call);
}

std::string FakeIopHost::hostPath(int32_t kind) {
    // An out-of-range kind falls back to the executable folder. A kind that has no path set gives
    // an empty string.
    if (kind < kHostPathCdRoot || kind > kHostPathMemoryCardRoot) kind = kHostPathExecutableFolder;
    auto found = hostPaths_.find(kind);
    return found == hostPaths_.end() ? std::string() : found->second;
}

std::string FakeIopHost::resolveHostPath(std::string_view guestPath) {
    IopHostRoots roots{hostPath(kHostPathHostRoot), hostPath(kHostPathCdRoot), hostPath(kHostPathMemoryCardRoot)};
    return mapIopDevicePathToHost(guestPath, roots);
}

uint64_t FakeIopHost::openFile(std::string_view path) {
    if (path.empty()) return 0;
    // fopen needs a terminated string, which a string_view does not promise.
    std::string text(path);
    std::FILE* file = std::fopen(text.c_str(), "rb");
    if (file == nullptr) return 0;
    struct stat status {};
    // fopen can succeed on a directory in read mode, so the file type is checked on the opened
    // stream.
    if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) {
        std::fclose(file);
        return 0;
    }
    std::lock_guard guard(fileMutex_);
    uint64_t handle = nextHandle_++;
    // 0 is the failure value, so it is skipped should the counter wrap.
    if (handle == 0) handle = nextHandle_++;
    files_[handle] = OpenFile{file, static_cast<uint64_t>(status.st_size)};
    return handle;
}

bool FakeIopHost::fileSize(uint64_t handle, uint64_t* size) {
    std::lock_guard guard(fileMutex_);
    auto found = files_.find(handle);
    if (size != nullptr) *size = found == files_.end() ? 0 : found->second.size;
    return found != files_.end();
}

// Seeks and reads under one lock, because threads sharing a handle also share its file position.
// Reading at or past the end succeeds with a short or zero count.
bool FakeIopHost::readFile(uint64_t handle, uint64_t offset, void* destination, size_t length, size_t* bytesRead) {
    if (bytesRead != nullptr) *bytesRead = 0;
    if (destination == nullptr && length > 0) return false;
    std::lock_guard guard(fileMutex_);
    auto found = files_.find(handle);
    if (found == files_.end()) return false;
    // Offsets above INT64_MAX turn negative here and are refused, since fseeko takes a signed
    // offset.
    auto signedOffset = static_cast<int64_t>(offset);
    if (signedOffset < 0 || fseeko(found->second.file, signedOffset, SEEK_SET) != 0) return false;
    // Tested after the handle and offset, so an empty read still fails on a closed handle.
    if (length == 0) return true;
    size_t count = std::fread(destination, 1, length, found->second.file);
    if (bytesRead != nullptr) *bytesRead = count;
    if (count < length && std::ferror(found->second.file)) {
        // Clears the sticky error flag, so that a later short read on this handle is not mistaken
        // for a failure.
        std::clearerr(found->second.file);
        return false;
    }
    return true;
}

// Removes the entry under the lock, so a second close finds nothing and returns without touching
// the stream.
void FakeIopHost::closeFile(uint64_t handle) {
    std::FILE* file = nullptr;
    {
        std::lock_guard guard(fileMutex_);
        auto found = files_.find(handle);
        if (found == files_.end()) return;
        file = found->second.file;
        files_.erase(found);
    }
    std::fclose(file);
}

int32_t FakeIopHost::memoryCardOp(const IopMemoryCardRequest& request) {
    // Refused operations return before the recording step and do not appear in
    // memoryCardRequests().
    if (request.operation > kMcLastOperation) return -1;
    MemoryCardResponder responder;
    {
        std::lock_guard guard(recordMutex_);
        memoryCardRequests_.push_back(request);
        responder = memoryCardResponder_;
    }
    return responder ? responder(request) : 0;
}

bool FakeIopHost::hasEeFunction(uint32_t address) {
    return eeFunctions_.contains(address);
}

bool FakeIopHost::callEeFunction(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, int32_t* result) {
    // Fails even for addresses registered with addEeFunction; those affect hasEeFunction only.
    if (result != nullptr) *result = 0;
    return false;
}

bool FakeIopHost::sendSifCommand(uint32_t commandId, const void* packet, size_t length) {
    // The thread is noted and the packet bytes are copied before the lock is taken. A null packet
    // is recorded with no bytes.
    SifCommand command{commandId, {}, IopSystem::onIopThread()};
    if (packet != nullptr && length > 0) {
        const auto* bytes = static_cast<const uint8_t*>(packet);
        command.packet.assign(bytes, bytes + length);
    }
    std::lock_guard guard(recordMutex_);
    sifCommands_.push_back(std::move(command));
    return true;
}

void FakeIopHost::log(int32_t level, std::string_view text) {
    LogLine line{level, std::string(text)};
    LogResponder responder;
    {
        std::lock_guard guard(recordMutex_);
        logLines_.push_back(line);
        responder = logResponder_;
    }
    // Runs unlocked, so a responder may call logLines() or even log(). A responder that logs is
    // entered again for its own line and must stop that recursion itself.
    if (responder) responder(line);
}

}  // namespace kiln::iop::testing
