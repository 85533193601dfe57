/*
 * Turns RPC events and call counts into text on standard error. Two process-wide objects hold what
 * has been seen: a locked set of call keys decides whether an unanswered call still deserves a
 * line, and a map of counters feeds the statistics. The first path starts at reportUnhandledRpc,
 * which fetches the module names; the second starts at count, which takes no lock.
 */
#include "sif_rpc_diagnostics.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "sif_module_registry.h"

namespace ps2_syscalls {
namespace {

constexpr size_t kReportedModules = 6;

std::string hexBytes(const uint8_t* bytes, uint32_t count) {
  std::string text;
  char digits[4];
  for (uint32_t i = 0; i < count; ++i) {
    std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
    if (i != 0) text += ' ';
    text += digits;
  }
  return text;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i != 0) text += "; ";
    text += names[i];
  }
  return text;
}

}  // namespace

SifUnhandledRpcReport& SifUnhandledRpcReport::instance() {
  static SifUnhandledRpcReport report;
  return report;
}

bool SifUnhandledRpcReport::report(const SifRpcEvent& event, const std::vector<std::string>& loadedModules) {
  if (std::string_view(event.name) != "CallRpc") return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The key is claimed under the lock, so two threads with the same call print one line.
    // Inserting precedes the size test: the 128th distinct key makes the size 128 and is written,
    // the 129th is refused.
    if (!keys_.emplace(event.sid, event.rpcNumber, event.sendSize, event.recvSize).second) return false;
    if (keys_.size() > kReportLimit) return false;
  }
  // A captured count beyond the event's buffer prints no bytes instead of reading past its end.
  const uint32_t captured = event.sendCaptured <= SifRpcEvent::kCaptureBytes ? event.sendCaptured : 0;
  std::fprintf(stderr,
               "[IOP/RPC trace:unhandled] sid=0x%x rpc=0x%x pc=0x%x ra=0x%x send=0x%x/%u recv=0x%x/%u "
               "sendBytes=[%s] loadedModules=[%s]\n",
               event.sid, event.rpcNumber, event.pc, event.ra, event.sendAddress, event.sendSize, event.recvAddress,
               event.recvSize, hexBytes(event.sendBytes, captured).c_str(), joined(loadedModules).c_str());
  return true;
}

void reportUnhandledRpc(const SifRpcEvent& event) {
  // Tested here as well, so that the module registry is not asked about events that report would
  // refuse.
  if (std::string_view(event.name) != "CallRpc") return;
  SifUnhandledRpcReport::instance().report(event, ps2_stubs::SifModuleRegistry::instance().loadedNames(kReportedModules));
}

SifRpcStatistics& SifRpcStatistics::instance() {
  static SifRpcStatistics statistics([] {
    const char* value = std::getenv("BMQAC_RPCLOG");
    return value != nullptr && value[0] == '1';
  }());
  return statistics;
}

void SifRpcStatistics::count(uint32_t sid, uint32_t rpcNumber, uint32_t mode, uint32_t sendSize, uint32_t recvSize,
                             uint32_t ra) {
  if (!enabled_) return;
  // SID 0x12, RPC 3 and 64 bytes give 0x0000001200030040, which the summary prints as
  // 00000012/3/64. The fields read back intact while RPC number and send size each fit 16 bits.
  const uint64_t key = (uint64_t(sid) << 32) ^ (uint64_t(rpcNumber) << 16) ^ uint64_t(sendSize);
  if (counts_[key]++ == 0) {
    std::fprintf(stderr, "[rpc] new sid=0x%08X fn=0x%X mode=%u send=%u recv=%u ra=0x%06X\n", sid, rpcNumber, mode,
                 sendSize, recvSize, ra);
  }
  if (++total_ % kSummaryInterval != 0) return;
  std::string line = "[rpc] " + std::to_string(total_) + " calls:";
  char entry[64];
  for (const auto& [k, n] : counts_) {
    std::snprintf(entry, sizeof entry, " %08X/%X/%u=%" PRIu64, uint32_t(k >> 32), uint32_t(k) >> 16,
                  uint32_t(k & 0xFFFF), n);
    line += entry;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace ps2_syscalls
