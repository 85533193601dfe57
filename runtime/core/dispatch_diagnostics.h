// The dispatcher's developer aids: dispatch counts per (from, to) pair for
// the frame statistics, the capped "[call]" log of chosen targets, and the
// report of calls that came back to an implausible address. Process-wide;
// the pair counts and the call log are used on the game thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct R5900Context;

class DispatchDiagnostics {
 public:
  static constexpr uint32_t kCallLogLineLimit = 3000;
  static constexpr size_t kBadReturnPairLimit = 64;  // the set's size; 63 lines at most

  static uint64_t pairKey(uint32_t fromPc, uint32_t target) { return (uint64_t(fromPc) << 32) | target; }

  // Frame statistics. The scheduler counts its own dispatches with fromPc
  // 0xFFFFFFFF; the frame report reads the map and clears it.
  void countPair(uint32_t fromPc, uint32_t target) { ++pairCounts_[pairKey(fromPc, target)]; }
  std::unordered_map<uint64_t, uint32_t>& pairCounts() { return pairCounts_; }

  // One "[call]" line when target is one of those the list names and fewer
  // than 3000 lines have been printed. The list is parsed on the first call.
  void logCall(const std::string& list, uint32_t target, uint32_t fromPc, const R5900Context& ctx);
  const std::vector<uint32_t>& callLogTargets() const { return callLogTargets_; }
  uint32_t callLogLines() const { return callLogLines_; }

  // The bad-return line, once per (fromPc, target) pair while the set of
  // reported pairs holds fewer than 64.
  void reportBadReturn(uint32_t fromPc, uint32_t target, uint32_t returnPc, const R5900Context& ctx);

 private:
  std::unordered_map<uint64_t, uint32_t> pairCounts_;

  bool callLogParsed_ = false;
  std::vector<uint32_t> callLogTargets_;
  uint32_t callLogLines_ = 0;
  std::chrono::steady_clock::time_point callLogOrigin_{};

  std::mutex badReturnMutex_;
  std::unordered_set<uint64_t> badReturnPairs_;
};

DispatchDiagnostics& dispatchDiagnostics();

// The list syntax of BMQAC_CALLLOG: hexadecimal numbers as strtoul reads them
// with base 16 ("0x" accepted), separated by ','.
std::vector<uint32_t> parseCallLogTargets(const std::string& list);
