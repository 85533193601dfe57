// Everything the IOP library needs from the program around it. The library
// reaches the runtime by no other road, so it can be built and tested alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kiln/iop/iop_records.h"

namespace kiln::iop {

// Kinds of IopHost::hostPath.
enum IopHostPathKind : int32_t {
    kHostPathCdRoot = 1,
    kHostPathCdImage = 2,
    kHostPathHostRoot = 3,
    kHostPathMemoryCardRoot = 4,
    kHostPathExecutableFolder = 0,  // any other value
};

// Log levels of IopHost::log.
enum IopLogLevel : int32_t {
    kIopLogInfo = 1,
    kIopLogWarning = 2,
    kIopLogError = 3,
};

// EE memory means RDRAM and the scratchpad; EE addresses are 32-bit guest
// addresses. Memory operations fail (false) when the range is not one
// contiguous backed piece of EE memory, or a buffer is null with length > 0.
//
// Called from the thread that entered the library and, with the IOP thread
// running, from the IOP thread: sendSifCommand and log must accept that.
// The slot order below is fixed.
class IopHost {
public:
    virtual ~IopHost() = default;

    virtual bool readEeMemory(uint32_t address, void* destination, size_t length) = 0;
    virtual bool writeEeMemory(uint32_t address, const void* source, size_t length) = 0;
    virtual bool zeroEeMemory(uint32_t address, size_t length) = 0;
    virtual bool translateEeAddress(uint32_t address, uint32_t* rdramOffset) = 0;

    virtual bool readIopMemory(uint32_t address, void* destination, size_t length) = 0;
    virtual bool writeIopMemory(uint32_t address, const void* source, size_t length) = 0;
    virtual bool zeroIopMemory(uint32_t address, size_t length) = 0;
    virtual bool translateIopAddress(uint32_t address, uint32_t* physicalAddress) = 0;

    // A zeroed EE scratch block: kind 1 a 64-byte packet slot, any other kind a
    // 128-byte server slot. 0 when no EE memory is at hand.
    virtual uint32_t allocateEeScratch(int32_t kind) = 0;
    virtual uint32_t allocateEeMemory(uint32_t size, uint32_t alignment) = 0;
    virtual void freeEeMemory(uint32_t address) = 0;

    // The sound unit writes its reply data into the receive range itself.
    virtual void handleSoundRpc(uint32_t sid, uint32_t rpcNumber, IopEeRange send, IopEeRange receive) = 0;

    // UTF-8 host folders and files (see IopHostPathKind).
    virtual std::string hostPath(int32_t kind) = 0;
    // Host path of a guest device path, empty when it cannot be resolved or
    // would leave its root.
    virtual std::string resolveHostPath(std::string_view guestPath) = 0;

    // Read-only host files by handle; 0 is never a handle.
    virtual uint64_t openFile(std::string_view hostPath) = 0;
    virtual bool fileSize(uint64_t handle, uint64_t* size) = 0;
    // offset is a signed 64-bit value carried unsigned; negative offsets fail.
    // A short read at the end of the file succeeds with the short count.
    virtual bool readFile(uint64_t handle, uint64_t offset, void* destination, size_t length,
                          size_t* bytesRead) = 0;
    virtual void closeFile(uint64_t handle) = 0;

    // The memory-card unit's last result after the operation; -1 for an
    // operation number above kMcLastOperation, without running anything.
    virtual int32_t memoryCardOp(const IopMemoryCardRequest& request) = 0;

    virtual bool hasEeFunction(uint32_t address) = 0;
    virtual bool callEeFunction(uint32_t address, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
                                uint32_t t0, int32_t* result) = 0;

    virtual bool sendSifCommand(uint32_t commandId, const void* packet, size_t length) = 0;

    virtual void log(int32_t level, std::string_view text) = 0;
};

}  // namespace kiln::iop
