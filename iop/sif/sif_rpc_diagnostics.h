// What the RPC layer reports besides its event ring: each call that neither
// the IOP side nor an EE server function answered, once per (SID, RPC
// number, send size, receive size) and at most 128 times in a run, and the
// call statistics of BMQAC_RPCLOG. Both write to the standard error stream
// and change nothing a call does. The process keeps one of each; tests make
// fresh ones.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "sif_rpc_state.h"

namespace ps2_syscalls {

class SifUnhandledRpcReport {
 public:
  static constexpr size_t kReportLimit = 128;

  static SifUnhandledRpcReport& instance();

  // Writes the report line of a "CallRpc" event with the given loaded-module
  // names, unless its key was reported before or the limit is spent. True
  // when a line was written.
  bool report(const SifRpcEvent& event, const std::vector<std::string>& loadedModules);

 private:
  std::mutex mutex_;
  std::set<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>> keys_;
};

// reportUnhandledRpc: the process report with the module registry's loaded
// modules (at most six).
void reportUnhandledRpc(const SifRpcEvent& event);

// BMQAC_RPCLOG: calls counted by SID, RPC number and send size; the first
// call of a key and every 2000th call overall are written out.
class SifRpcStatistics {
 public:
  static constexpr uint64_t kSummaryInterval = 2000;

  // On when BMQAC_RPCLOG begins with '1', read once, at the first call.
  static SifRpcStatistics& instance();
  explicit SifRpcStatistics(bool enabled) : enabled_(enabled) {}

  bool enabled() const { return enabled_; }
  void count(uint32_t sid, uint32_t rpcNumber, uint32_t mode, uint32_t sendSize, uint32_t recvSize, uint32_t ra);
  uint64_t total() const { return total_; }

 private:
  bool enabled_;
  std::map<uint64_t, uint64_t> counts_;
  uint64_t total_ = 0;
};

}  // namespace ps2_syscalls
