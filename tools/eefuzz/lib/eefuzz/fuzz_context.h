// Contexts of fuzz runs: the random full context a function starts from
// (every one of the 1,648 bytes random, the upper register halves too,
// biased register values), the context the reference run says it must end
// with, and the differences between two contexts by field name.
#pragma once

#include <string>
#include <vector>

#include "eefuzz/random_source.h"
#include "eeref/reference_machine.h"
#include "ps2_recompiled.h"

namespace eefuzz {

// r0 is zero, pc is `entry`, the delay-slot byte is 0 (the state in which
// the scheduler enters generated code); everything else is random.
R5900Context randomContext(RandomSource& r, uint32_t entry);

// What the reference interpreter models of a context.
eeref::RefState referenceStateOf(const R5900Context& c);

// The context a run from `initial` must leave: the modelled fields as the
// reference run left them, the pending count raised by the instructions
// run, every other byte unchanged. The branch pc may hold the return's
// address, where a delay slot was bracketed for a runtime call, or keep its
// value; `actual` says which.
R5900Context expectedContext(const R5900Context& initial, const eeref::RefState& reference, uint64_t instructions,
                             uint32_t returnAddress, const R5900Context& actual);

// One line per differing field: "gpr[5].d1: expected 0x..., got 0x...".
std::vector<std::string> contextDifferences(const R5900Context& expected, const R5900Context& actual);

}  // namespace eefuzz
