// Records that cross the boundary between the IOP library, the runtime and the
// native services. Plain values; field order and widths are part of the contract.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kiln::iop {

// One SIF RPC call as the EE side hands it over. The library reads only sid,
// rpcNumber and the send and receive ranges; the rest travels with the call.
struct IopRpcRequest {
    uint64_t callToken = 0;
    uint32_t client = 0;
    uint32_t server = 0;
    uint32_t serverFunction = 0;
    uint32_t serverBuffer = 0;
    uint32_t sid = 0;
    uint32_t rpcNumber = 0;
    uint32_t mode = 0;  // bit 0: no-wait call
    uint32_t sendAddress = 0;
    uint32_t sendSize = 0;
    uint32_t recvAddress = 0;
    uint32_t recvSize = 0;
    uint32_t endFunction = 0;
    uint32_t endParam = 0;
};

// The answer to an RPC. All zero means nobody handled the call.
struct IopRpcReply {
    uint8_t handled = 0;
    uint32_t replyAddress = 0;
    uint8_t signalSemaphoreNoWait = 0;
    uint8_t signalSemaphore = 0;
    uint32_t skipEndFunction = 0;
    uint32_t servedByIop = 0;
    uint32_t eeFunction = 0;
    uint32_t eeArguments[4] = {0, 0, 0, 0};
    uint32_t eeReplyBuffer = 0;
};

// An EE buffer passed by value.
struct IopEeRange {
    uint32_t address = 0;
    uint32_t size = 0;
};

// Memory-card operation numbers of IopMemoryCardRequest::operation.
enum IopMemoryCardOperation : uint32_t {
    kMcInit = 0,
    kMcGetInfo = 1,
    kMcOpen = 2,
    kMcClose = 3,
    kMcSeek = 4,
    kMcRead = 5,
    kMcWrite = 6,
    kMcFlush = 7,
    kMcChangeDirectory = 8,
    kMcGetDirectory = 9,
    kMcSetFileInformation = 10,
    kMcDelete = 11,
    kMcFormat = 12,
    kMcUnformat = 13,
    kMcMakeDirectory = 14,
};
inline constexpr uint32_t kMcLastOperation = kMcMakeDirectory;

// One memory-card library call: the five words become a0..a3 and t0.
struct IopMemoryCardRequest {
    uint32_t operation = 0;
    uint32_t arguments[5] = {0, 0, 0, 0, 0};
};

// Sent around every SIF DMA copy, once before (phase 0) and once after (phase 1).
struct IopSifDmaNotice {
    uint32_t direction = 0;  // 0 EE to IOP, 1 IOP to EE
    uint32_t phase = 0;
    uint32_t source = 0;
    uint32_t destination = 0;
    uint32_t byteCount = 0;
};

struct IopModuleLoadResult {
    bool handled = false;
    int32_t moduleId = -1;
    int32_t status = -1;
};

inline IopModuleLoadResult failedModuleLoad() { return {true, -1, -1}; }

struct IopServiceMetric {
    std::string key;
    uint64_t value = 0;
    bool hexadecimal = false;
};

struct IopServiceSnapshot {
    std::string name;
    std::vector<uint32_t> sids;
    bool active = false;
    std::vector<IopServiceMetric> metrics;
};

// The debugger's copy of the IOP state.
struct IopSnapshot {
    uint64_t cycles = 0;
    uint64_t instructions = 0;
    uint32_t modules = 0;
    uint32_t threads = 0;
    uint32_t rpcServers = 0;
    std::vector<IopServiceSnapshot> services;
    std::vector<std::string> diagnostics;
};

// A pending guest RPC call read two ways (register and stack argument layout),
// so a service that knows its callers can say which reading is right.
struct IopRpcLayoutQuery {
    uint32_t sid = 0;
    uint32_t rpcNumber = 0;
    uint32_t registerSendSize = 0;
    uint32_t registerRecvAddress = 0;
    uint32_t registerRecvSize = 0;
    uint32_t registerEndFunction = 0;
    uint32_t registerEndParam = 0;
    bool registerPlausible = false;
    uint32_t stackSendSize = 0;
    uint32_t stackRecvAddress = 0;
    uint32_t stackRecvSize = 0;
    uint32_t stackEndFunction = 0;
    uint32_t stackEndParam = 0;
    bool stackPlausible = false;
};

// Answers of rpcArgumentLayout.
inline constexpr int32_t kRpcLayoutNoOpinion = 0;
inline constexpr int32_t kRpcLayoutRegisters = 1;
inline constexpr int32_t kRpcLayoutStack = 2;

}  // namespace kiln::iop
