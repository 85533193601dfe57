// The vblank library: a thread waits for the next frame start or the next end
// of a vertical blank, on the IOP's own frame clock (59.94 frames per second
// in IOP cycles). Vertical-blank handlers are accepted and never called.
#pragma once

#include <cstdint>

#include "kiln/iop/detail/iop_cpu_context.h"

namespace kiln::iop::detail {

class IopThreadManager;

inline constexpr uint64_t kIopCyclesPerFrame = 615'014;
inline constexpr uint64_t kIopVblankEndOffset = 38'438;

// First frame start strictly after now, and first vertical-blank end.
uint64_t nextVblankStart(uint64_t now);
uint64_t nextVblankEnd(uint64_t now);

bool vblankHle(uint32_t function, IopCpuContext& context, uint64_t now, IopThreadManager& threads);

}  // namespace kiln::iop::detail
