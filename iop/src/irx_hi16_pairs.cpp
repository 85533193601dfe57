/*
 * Stores the waiting entries as one vector per symbol; taking a symbol moves its vector out, then
 * erases the key, and both calls add to the step count.
 */
#include "irx_hi16_pairs.h"

#include <utility>

namespace kiln::iop::detail {

void PendingHi16Pairs::remember(uint32_t symbol, PendingHi16 entry) {
    ++steps_;
    waiting_[symbol].push_back(entry);
}

std::vector<PendingHi16> PendingHi16Pairs::take(uint32_t symbol) {
    ++steps_;
    auto it = waiting_.find(symbol);
    if (it == waiting_.end()) return {};
    std::vector<PendingHi16> entries = std::move(it->second);
    waiting_.erase(it);
    steps_ += entries.size();
    return entries;
}

}  // namespace kiln::iop::detail
