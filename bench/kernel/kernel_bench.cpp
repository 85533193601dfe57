// What the scheduler costs generated code: the charge at every dispatched
// call and loop back edge (no switch, pacing on, the memory's timers), and
// one switch between two guest threads that wake each other and sleep.
#include <benchmark/benchmark.h>

#include <vector>

#include "dispatch_signals.h"
#include "ee_kernel.h"
#include "guest_pc_table.h"
#include "ps2_runtime.h"

namespace {

constexpr uint32_t kBase = 0x100000;
constexpr uint32_t kPingPong = 0x100000;
constexpr uint64_t kSwitchesPerRun = 10000;

uint64_t switches = 0;

// The whole guest function of both threads: wake the other (a0), sleep. The
// pc stays here, so each wake-up runs it again.
void pingPong(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
  EeScheduler& s = *eeKernelScheduler(*rt);
  s.syscallEntrySync(rdram, ctx);
  EeThread* other = s.findThread(static_cast<int32_t>(_mm_cvtsi128_si32(ctx->gpr[4])));
  if (other != nullptr && other->isWaiting()) s.wakeThread(*other, 0, false);
  if (++switches >= kSwitchesPerRun) s.requestStop();
  s.blockCurrentThread(EeWait{EeWaitKind::Sleep, {}, {}});
}

struct Setup {
  Setup() : slots(0x100, nullptr) {
    slots[(kPingPong - kBase) >> 2] = &pingPong;
    table.attach(kBase, kBase + 0x400, 0x100, slots.data());
    runtime.useGuestPcTable(table);
    runtime.memory().initialize(0x2000000);
    scheduler = &installEeKernel(runtime);
  }
  std::vector<RecompiledFunction> slots;
  GuestPcTable table;
  PS2Runtime runtime;
  EeScheduler* scheduler = nullptr;
};

void BM_ChargeGuestCycles(benchmark::State& state) {
  Setup s;
  s.scheduler->resetKernel(s.runtime.memory().rdram(), nullptr);
  s.scheduler->syscallEntrySync(s.runtime.memory().rdram(), nullptr);
  for (auto _ : state) {
    // A true answer (a VBLANK falls due) sends the thread back to the loop,
    // which services it.
    if (s.scheduler->chargeGuestCycles(6)) s.scheduler->serviceInterrupts();
  }
  benchmark::DoNotOptimize(s.scheduler->clock());
}
BENCHMARK(BM_ChargeGuestCycles);

void BM_ThreadSwitch(benchmark::State& state) {
  Setup s;
  uint64_t total = 0;
  for (auto _ : state) {
    R5900Context entry;
    entry.pc = kPingPong;
    entry.gpr[4] = _mm_set_epi64x(0, 2);
    s.scheduler->resetKernel(s.runtime.memory().rdram(), &entry);
    EeThreadParams p;
    p.entry = kPingPong;
    const int32_t id = s.scheduler->createThread(p);
    EeThread& t = *s.scheduler->findThread(id);
    s.scheduler->startThread(t, 1, &entry, false);
    switches = 0;
    s.scheduler->runSchedulerLoop();
    total += switches;
  }
  state.SetItemsProcessed(static_cast<int64_t>(total));
}
BENCHMARK(BM_ThreadSwitch)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
