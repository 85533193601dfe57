#pragma once
// The debugger's IOP/SIF, RPC History, PAD and File/CD tabs. Each frame they
// copy what they show (the SIF module registry under its mutex, the SIF RPC
// state, the guest server and client records and the RPC ring under the RPC
// state mutex, the IOP, pad, file, CD and card state through their snapshot
// operations) and draw the copy with no lock held. Only view filters change.

#include <array>
#include <cstdint>
#include <vector>

#include "kiln/iop/iop_records.h"
#include "sif_module_registry.h"
#include "sif_rpc_state.h"

class PS2Runtime;
struct PadSnapshot;
struct CdSnapshot;
namespace ps2_stubs {
struct MemoryCardSnapshot;
}
struct RuntimePaths;
struct OpenFileSnapshotRow;

struct SifServerCopy {
  uint32_t sid = 0, address = 0;
  bool valid = false;
  std::array<uint8_t, 68> record{};
  uint32_t word(uint32_t offset) const;  // 0 unless valid
};

struct SifClientCopy {
  uint32_t address = 0;
  ps2_syscalls::SifRpcBinding binding;
  bool valid = false;
  std::array<uint8_t, 40> record{};
  uint32_t word(uint32_t offset) const;
};

struct SifTabCopy {
  std::vector<ps2_stubs::SifModuleRecord> modules;  // by id
  int32_t nextModuleId = 0;
  uint32_t moduleLogs = 0;
  bool initialized = false;
  uint32_t nextId = 0, packetIndex = 0, serverIndex = 0, activeQueue = 0;
  std::vector<SifServerCopy> servers;  // by SID
  std::vector<SifClientCopy> clients;  // by client address
};
SifTabCopy copySifTabState(ps2_stubs::SifModuleRegistry& registry, ps2_syscalls::SifRpcState& rpc, uint8_t* rdram);

// The ring's filled slots, oldest first, and its next sequence number.
struct RpcHistoryCopy {
  std::vector<ps2_syscalls::SifRpcEvent> events;
  uint64_t nextSequence = 0;
};
RpcHistoryCopy copyRpcHistory(ps2_syscalls::SifRpcState& rpc);

struct RpcTabSettings {
  bool onlyCallRpc = false;
  bool hideBindRegisterInit = false;
  bool onlyUnhandled = true;
  static RpcTabSettings& instance();
};
// The rows the tracer and the history table show.
std::vector<const ps2_syscalls::SifRpcEvent*> rpcTracerRows(const RpcHistoryCopy& copy, bool onlyUnhandled);
std::vector<const ps2_syscalls::SifRpcEvent*> rpcHistoryRows(const RpcHistoryCopy& copy, bool onlyCallRpc);
// The name of the first active service whose SIDs hold `sid`, else "".
const char* serviceNameForSid(const kiln::iop::IopSnapshot& iop, uint32_t sid);
// The "Metrics" cell of a service row with SIDs.
std::string serviceMetricsText(const kiln::iop::IopServiceSnapshot& service);

void drawIopSifTab(const kiln::iop::IopSnapshot& iop, const SifTabCopy& copy);
void drawIopSifTab(PS2Runtime& runtime);
void drawRpcHistoryTab(const kiln::iop::IopSnapshot& iop, const RpcHistoryCopy& copy);
void drawRpcHistoryTab(PS2Runtime& runtime);
void drawPadTab(const PadSnapshot& pad);
void drawPadTab();
void drawFileCdTab(const RuntimePaths& paths, std::vector<OpenFileSnapshotRow> files, const CdSnapshot& cd,
                   const ps2_stubs::MemoryCardSnapshot& mc);
void drawFileCdTab(PS2Runtime& runtime);
