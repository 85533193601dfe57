/*
 * Readies memory and the core subsystems, then sends a fixed order of register writes and FIFO
 * quadwords through the runtime's memory accessors. The sequence runs either directly or as the
 * completion of a guest routine, and in both cases it is what sets the successful result.
 */
#include "ipu_library_calls.h"

#include "ee_kernel.h"
#include "game_profile.h"
#include "handler_registers.h"
#include "media_guest_call.h"
#include "ps2_runtime.h"

namespace {

using ps2_map::kIpuCmd;
using ps2_map::kIpuCtrl;
using ps2_map::kIpuInFifo;
constexpr uint32_t kIpuReset = 0x40000000u;
constexpr uint32_t kRdramBytes = 0x2000000u;

void pushQuadwords(uint8_t* rdram, R5900Context* ctx, PS2Runtime& runtime, uint32_t table,
                   std::initializer_list<uint32_t> indices) {
  // Indices count 16-byte quadwords, so index 4 reads at table + 64. The reset passes 4 four
  // times, which pushes that quadword four times.
  for (uint32_t i : indices) runtime.slowWrite128(rdram, ctx, kIpuInFifo, runtime.slowRead128(rdram, ctx, table + 16 * i));
}

}  // namespace

void ipuResetSequence(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  if (runtime != nullptr) {
    PS2Runtime& rt = *runtime;
    const std::optional<uint32_t> table = gameProfile().dataValue("ipu-reset-quadwords");
    rt.slowWrite32(rdram, ctx, kIpuCtrl, kIpuReset);
    rt.slowWrite32(rdram, ctx, kIpuCmd, 0);
    if (table) pushQuadwords(rdram, ctx, rt, *table, {0, 1, 2, 3, 4, 4, 4, 4});
    rt.slowWrite32(rdram, ctx, kIpuCmd, 0x50000000u);
    rt.slowWrite32(rdram, ctx, kIpuCmd, 0x58000000u);
    if (table) pushQuadwords(rdram, ctx, rt, *table, {5, 6});
    rt.slowWrite32(rdram, ctx, kIpuCmd, 0x60000000u);
    rt.slowWrite32(rdram, ctx, kIpuCmd, 0x90000000u);
    rt.slowWrite32(rdram, ctx, kIpuCtrl, kIpuReset);
    rt.slowWrite32(rdram, ctx, kIpuCmd, 0);
  }
  ps2_stubs::setV0Whole(ctx, 0);
}

namespace ps2_stubs {

void sceIpuInit(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
  if (runtime == nullptr) return;
  PS2Memory& memory = runtime->memory();
  // Memory that already exists is kept, as initialising it again could lose what the guest has
  // loaded.
  if (memory.rdram() == nullptr && !memory.initialize(kRdramBytes)) {
    setV0Whole(ctx, -1);
    return;
  }
  if (!runtime->syncCoreSubsystems()) {
    setV0Whole(ctx, -1);
    return;
  }
  uint8_t* rdram = memory.rdram();
  const std::optional<uint32_t> routine = gameProfile().dataValue("ipu-init-routine");
  EeScheduler* scheduler = eeKernelScheduler(*runtime);
  if (!routine || !runtime->hasFunction(*routine) || scheduler == nullptr) {
    ipuResetSequence(rdram, ctx, runtime);
    return;
  }
  // This call does not return, so v0 is set by the completion on the caller's context. The lambda
  // copies both pointers because this frame is gone by then.
  pushMediaGuestCall(*scheduler, rdram, ctx, *routine, {1}, [rdram, runtime](R5900Context&, R5900Context& caller) {
    ipuResetSequence(rdram, &caller, runtime);
  });
}

}  // namespace ps2_stubs
