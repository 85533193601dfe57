// A builder of small R3000 programs for tests of the emulator's run loop:
// words at a base address, with helpers for constants, calls and loops.
#pragma once

#include <cstdint>
#include <vector>

#include "kiln/iop/detail/iop_memory.h"
#include "r3000_assembler.h"

namespace kiln::iop::detail::testing {

class GuestCode {
public:
    explicit GuestCode(uint32_t base) : base_(base) {}

    GuestCode& operator<<(uint32_t word) {
        words_.push_back(word);
        return *this;
    }
    GuestCode& li(Reg r, uint32_t value) { return *this << LUI(r, value >> 16) << ORI(r, r, value & 0xFFFF); }
    // JAL with an empty delay slot.
    GuestCode& call(uint32_t target) { return *this << JAL(target) << NOP; }
    // The word at address + 0 in base grows by one (base keeps an address).
    GuestCode& increment(Reg base) { return *this << LW(t0, 0, base) << NOP << ADDIU(t0, t0, 1) << SW(t0, 0, base); }
    // An unconditional branch to target with an empty delay slot.
    GuestCode& branchTo(uint32_t target) { return *this << BEQ(zero, zero, offsetTo(target)) << NOP; }
    GuestCode& branchIf(uint32_t (*branch)(Reg, Reg, int32_t), Reg rs, Reg rt, uint32_t target) {
        return *this << branch(rs, rt, offsetTo(target)) << NOP;
    }

    uint32_t here() const { return base_ + 4 * static_cast<uint32_t>(words_.size()); }
    uint32_t base() const { return base_; }

    uint32_t writeTo(IopMemory& memory) const {
        uint32_t at = base_;
        for (uint32_t word : words_) {
            memory.write32(at, word);
            at += 4;
        }
        return base_;
    }

private:
    int32_t offsetTo(uint32_t target) const {
        return (static_cast<int32_t>(target) - static_cast<int32_t>(here()) - 4) / 4;
    }

    uint32_t base_;
    std::vector<uint32_t> words_;
};

}  // namespace kiln::iop::detail::testing
