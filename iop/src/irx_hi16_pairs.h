// The HI16 relocations of an image that wait for the LO16 giving their carry.
// They wait per symbol, so a LO16 meets only the entries of its own symbol:
// every entry is remembered once and taken once, and the work stays linear in
// the number of relocations however many wait at a time. Entries of one
// symbol come back in the order they were remembered.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace kiln::iop::detail {

struct PendingHi16 {
    uint32_t place;
    uint32_t symbolValue;
};

class PendingHi16Pairs {
public:
    void remember(uint32_t symbol, PendingHi16 entry);
    // Every entry waiting for the symbol, oldest first; they wait no longer.
    std::vector<PendingHi16> take(uint32_t symbol);

    // Entries remembered plus lookups plus entries handed back.
    uint64_t steps() const { return steps_; }

private:
    std::unordered_map<uint32_t, std::vector<PendingHi16>> waiting_;
    uint64_t steps_ = 0;
};

}  // namespace kiln::iop::detail
