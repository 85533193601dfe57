// What every guest call and every loop back edge costs on the normal path:
// a scheduler that never asks for control, no switches on.
#include <benchmark/benchmark.h>

#include <vector>

#include "dispatch_signals.h"
#include "guest_pc_table.h"
#include "ps2_runtime.h"

namespace {

constexpr uint32_t kBase = 0x100000;
constexpr uint32_t kCallee = 0x100100;
constexpr uint32_t kReturn = 0x100008;

// Returning false from each charge keeps control with the guest code; the running total gives the
// charges a visible result that BM_CallThatReturns reads at its end.
class NeverYields final : public EeSchedulerInterface {
 public:
  bool chargeGuestCycles(uint32_t instructions) override {
    charged += instructions;
    return false;
  }
  void requestStop() override {}
  uint64_t charged = 0;
};

// A leaf that returns through ra.
void leaf(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  // Counts its own instructions, then sets pc to the low 32 bits of register 31, which the caller
  // must have loaded with the return address.
  ctx->pendingInstructions += 3;
  ctx->pc = static_cast<uint32_t>(_mm_cvtsi128_si32(ctx->gpr[31]));
}

struct Setup {
  Setup() : slots(0x100, nullptr) {
    // One slot per 4-byte instruction: (0x100100 - 0x100000) >> 2 = 0x40, within the 0x100 slots
    // that cover 0x400 bytes.
    slots[(kCallee - kBase) >> 2] = &leaf;
    table.attach(kBase, kBase + 0x400, 0x100, slots.data());
    runtime.useGuestPcTable(table);
    runtime.attachScheduler(&scheduler);
    runtime.memory().initialize(0x2000000);
  }
  // Withdraws the pointer BM_LoopPoll published to its local context, so that it does not stay
  // published after the benchmark.
  ~Setup() { publishDispatchContext(nullptr); }
  std::vector<RecompiledFunction> slots;
  GuestPcTable table;
  NeverYields scheduler;
  // Declared last and so destroyed first, while the table and scheduler it was given still exist.
  PS2Runtime runtime;
};

void BM_CallThatReturns(benchmark::State& state) {
  Setup s;
  R5900Context ctx;
  uint8_t* rdram = s.runtime.memory().rdram();
  for (auto _ : state) {
    ctx.pendingInstructions += 2;
    // Plays the part of the call instruction's link write; leaf jumps to this value.
    ctx.gpr[31] = _mm_set_epi64x(0, kReturn);
    benchmark::DoNotOptimize(
        ee_runtime::callDispatch(&s.runtime, rdram, &ctx, kCallee, kBase, kReturn, 1, "JAL"));
  }
  benchmark::DoNotOptimize(s.scheduler.charged);
}
BENCHMARK(BM_CallThatReturns);

void BM_LoopPoll(benchmark::State& state) {
  Setup s;
  R5900Context ctx;
  ctx.pc = kBase;
  publishDispatchContext(&ctx);
  for (auto _ : state) {
    ctx.pendingInstructions += 4;
    benchmark::DoNotOptimize(ee_runtime::loopPoll(&s.runtime, takeCycles(&ctx)));
  }
}
BENCHMARK(BM_LoopPoll);

}  // namespace

BENCHMARK_MAIN();
