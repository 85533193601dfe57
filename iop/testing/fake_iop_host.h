// An IopHost for tests of the IOP library: EE memory (32 MiB RDRAM and the
// 16 KiB scratchpad) under the same address rules the runtime uses, IOP memory,
// real read-only host files, and recordings of the sound, memory-card, SIF
// command and log traffic, with scriptable answers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "kiln/iop/iop_host.h"

namespace kiln::iop::testing {

// Test code sets paths, responders and functions first, runs the library against the IopHost
// overrides, then reads the recordings back.
class FakeIopHost : public IopHost {
public:
    static constexpr uint32_t kRdramSize = 32u << 20;
    static constexpr uint32_t kScratchpadBase = 0x70000000;
    static constexpr uint32_t kScratchpadSize = 0x4000;
    // 1024 slots of 64 bytes fill 0x10000 bytes, ending exactly at kServerSlotBase. Changing the
    // slot count or size means moving the next base too.
    static constexpr uint32_t kPacketSlotBase = 0x01F00000;
    // 512 slots of 128 bytes end at 0x01F20000, inside the 32 MiB of RDRAM.
    static constexpr uint32_t kServerSlotBase = 0x01F10000;
    static constexpr uint32_t kHeapBase = 0x01000000;
    // Exclusive limit, equal to kPacketSlotBase, so heap blocks never overlap the scratch slots.
    static constexpr uint32_t kHeapEnd = 0x01F00000;

    // One handleSoundRpc call. The ranges are kept as passed, without a copy of the EE bytes they
    // describe, so a responder must read or fill that memory during the call.
    struct SoundCall {
        uint32_t sid;
        uint32_t rpcNumber;
        IopEeRange send;
        IopEeRange receive;
    };
    struct LogLine {
        int32_t level;
        std::string text;
    };
    struct SifCommand {
        uint32_t commandId;
        std::vector<uint8_t> packet;
        // Taken from IopSystem::onIopThread() on the thread that called sendSifCommand.
        bool fromIopThread;
    };
    using MemoryCardResponder = std::function<int32_t(const IopMemoryCardRequest&)>;
    using SoundResponder = std::function<void(const SoundCall&)>;
    // Sees every log line after it is recorded, on the thread that logged it.
    using LogResponder = std::function<void(const LogLine&)>;

    // Passing false imitates a host without a scratchpad: accesses at kScratchpadBase are then
    // refused like unmapped ones.
    explicit FakeIopHost(bool withScratchpad = true);
    ~FakeIopHost() override;

    // Test set-up and inspection.
    uint8_t* rdram() { return rdram_.data(); }
    uint32_t eeWord(uint32_t address);
    // A write to an unmapped address is dropped without a report.
    void setEeWord(uint32_t address, uint32_t value);
    // Takes no lock, so set the paths before other threads use the host.
    void setHostPath(int32_t kind, std::string path);
    void setMemoryCardResponder(MemoryCardResponder responder);
    void setSoundResponder(SoundResponder responder);
    void setLogResponder(LogResponder responder);
    // Also unlocked; register functions during set-up.
    void addEeFunction(uint32_t address);
    // Like the other recording getters, returns a copy made under the lock, which stays stable
    // while other threads go on recording.
    std::vector<IopMemoryCardRequest> memoryCardRequests() const;
    std::vector<SoundCall> soundCalls() const;
    std::vector<LogLine> logLines() const;
    // Counts lines that contain the text anywhere; an empty string matches every line.
    size_t countLogLines(std::string_view containing) const;
    std::vector<SifCommand> sifCommands() const;
    std::vector<uint32_t> freedEeMemory() const;
    // Lets a test show that the library closed what it opened: the count is back to 0 once each
    // handle is closed.
    size_t openFileCount() const;

    // IopHost
    bool readEeMemory(uint32_t address, void* destination, size_t length) override;
    bool writeEeMemory(uint32_t address, const void* source, size_t length) override;
    bool zeroEeMemory(uint32_t address, size_t length) override;
    bool translateEeAddress(uint32_t address, uint32_t* rdramOffset) override;
    bool readIopMemory(uint32_t address, void* destination, size_t length) override;
    bool writeIopMemory(uint32_t address, const void* source, size_t length) override;
    bool zeroIopMemory(uint32_t address, size_t length) override;
    bool translateIopAddress(uint32_t address, uint32_t* physicalAddress) override;
    uint32_t allocateEeScratch(int32_t kind) override;
    uint32_t allocateEeMemory(uint32_t size, uint32_t alignment) override;
    void freeEeMemory(uint32_t address) override;
    void handleSoundRpc(uint32_t sid, uint32_t rpcNumber, IopEeRange send, IopEeRange receive) override;
    std::string hostPath(int32_t kind) override;
    std::string resolveHostPath(std::string_view guestPath) override;
    uint64_t openFile(std::string_view hostPath) override;
    bool fileSize(uint64_t handle, uint64_t* size) override;
    bool readFile(uint64_t handle, uint64_t offset, void* destination, size_t length, size_t* bytesRead) override;
    void closeFile(uint64_t handle) override;
    int32_t memoryCardOp(const IopMemoryCardRequest& request) override;
    bool hasEeFunction(uint32_t address) override;
    bool callEeFunction(uint32_t address, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t t0,
                        int32_t* result) override;
    bool sendSifCommand(uint32_t commandId, const void* packet, size_t length) override;
    void log(int32_t level, std::string_view text) override;

private:
    struct OpenFile {
        std::FILE* file;
        // Taken when the file is opened, so fileSize does not follow later changes to the file.
        uint64_t size;
    };

    // Gives the host address of one EE byte, or null when nothing backs it. Use eeRange for
    // anything longer.
    uint8_t* eePointer(uint32_t address);
    uint8_t* eeRange(uint32_t address, size_t length);

    std::vector<uint8_t> rdram_;
    std::vector<uint8_t> scratchpad_;
    std::vector<uint8_t> iopRam_;
    // Counts packet slots handed out so far; the slot number is this value modulo 1024.
    uint32_t packetIndex_ = 0;
    uint32_t serverIndex_ = 0;
    // Next free heap address. It only moves up.
    uint32_t heapCursor_ = kHeapBase;
    std::map<int32_t, std::string> hostPaths_;
    std::set<uint32_t> eeFunctions_;

    // Guards the responders and recordings below. Mutable so the const getters can lock it.
    mutable std::mutex recordMutex_;
    MemoryCardResponder memoryCardResponder_;
    SoundResponder soundResponder_;
    LogResponder logResponder_;
    std::vector<IopMemoryCardRequest> memoryCardRequests_;
    std::vector<SoundCall> soundCalls_;
    std::vector<LogLine> logLines_;
    std::vector<SifCommand> sifCommands_;
    std::vector<uint32_t> freed_;

    // Guards files_ and nextHandle_, and is held during reads so closeFile cannot close a stream
    // in use.
    mutable std::mutex fileMutex_;
    std::unordered_map<uint64_t, OpenFile> files_;
    uint64_t nextHandle_ = 1;
};

}  // namespace kiln::iop::testing
