/*
 * Drives generated guest code in passes and supplies the native handlers the guest calls for
 * output, exit and yielding. The handlers receive no runner, so run() publishes itself in
 * activeRunner and they write into its result through that pointer. An exit is only recorded by
 * the handler; the loop ends the run once control is back from the generated frames. A yield
 * travels as an exception that the loop catches before it looks up ctx.pc again.
 */
#include "guest_runner.h"

#include <cstring>
#include <iostream>
#include <sstream>

#include "dispatch_signals.h"
#include "guest_pointer.h"
#include "ps2_runtime.h"

namespace kiln_test {
namespace {

// The runner whose run is in progress; the handlers write into it.
GuestRunner* activeRunner = nullptr;

uint32_t low32(const R5900Context* ctx, int n) { return static_cast<uint32_t>(_mm_cvtsi128_si32(ctx->gpr[n])); }

// Fills the low 64 bits with the sign-extended value and clears the upper 64 bits of the register.
void setResult(R5900Context* ctx, int64_t v) { ctx->gpr[2] = _mm_set_epi64x(0, v); }

uint64_t fnv(uint64_t h, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

}  // namespace

std::string GuestRunResult::describe() const {
  std::ostringstream s;
  if (exited) s << "exited with " << exitCode;
  if (returned) s << "returned";
  if (lookupMiss) s << "no host function for guest pc 0x" << std::hex << missPc << std::dec;
  if (limitReached) s << "pass limit reached";
  s << " after " << passes << " passes, " << entries << " entries, " << yieldsBeforeEntry << " yields before entry, "
    << threadSwitches << " thread switches";
  return s.str();
}

GuestRunner::GuestRunner(PS2Runtime& runtime, EeSchedulerInterface& scheduler) : runtime_(runtime), scheduler_(scheduler) {
  runtime_.attachScheduler(&scheduler_);
}

GuestRunner::~GuestRunner() {
  // An exception other than GuestThreadSwitch leaves run() without restoring activeRunner;
  // clearing it here keeps the handlers from reaching a destroyed runner.
  if (activeRunner == this) activeRunner = nullptr;
  runtime_.attachScheduler(nullptr);
}

void GuestRunner::exit(int32_t code) {
  result_.exited = true;
  result_.exitCode = code;
  // Every generated frame returns once the dispatcher sees the stop flag.
  runtime_.stopFlag = true;
}

GuestRunResult GuestRunner::run(R5900Context& ctx, uint64_t maxPasses, uint32_t stopPc) {
  result_ = GuestRunResult{};
  GuestRunner* previous = activeRunner;
  activeRunner = this;
  uint8_t* rdram = runtime_.memory().rdram();
  while (true) {
    if (result_.exited) break;
    if (ctx.pc == stopPc) {
      result_.returned = true;
      break;
    }
    // Passes that end in a yield count too, so a scheduler that asks for control every time cannot
    // loop forever: with maxPasses 3 it gives 3 yields, 0 entries and limitReached.
    if (result_.passes >= maxPasses) {
      result_.limitReached = true;
      break;
    }
    ++result_.passes;
    if (!runtime_.hasFunction(ctx.pc)) {
      result_.lookupMiss = true;
      result_.missPc = ctx.pc;
      break;
    }
    const RecompiledFunction f = runtime_.lookupFunction(ctx.pc);
    if (scheduler_.chargeGuestCycles(takeCycles(&ctx))) {
      ++result_.yieldsBeforeEntry;
      continue;
    }
    clearYieldPending();
    ++result_.entries;
    try {
      f(rdram, &ctx, &runtime_);
    } catch (const GuestThreadSwitch&) {
      // Catching inside the loop lets closeInlineCharges run after a switch just as after a normal
      // return.
      ++result_.threadSwitches;
    }
    // What generated code charged inline reaches the scheduler before the
    // next pass charges and enters again.
    runtime_.closeInlineCharges();
  }
  // Putting the earlier runner back lets one run be nested inside another.
  activeRunner = previous;
  return result_;
}

bool loadGuestProgram(PS2Runtime& runtime, const std::string& elfPath) {
  if (!runtime.memory().initialize(kRdramSize)) {
    std::cerr << "Failed to initialize PS2 memory" << std::endl;
    return false;
  }
  if (!runtime.loadELF(elfPath)) {
    std::cerr << "Failed to load ELF file: " << elfPath << std::endl;
    return false;
  }
  R5900Context& c = runtime.mainContext;
  c.gpr[4] = _mm_setzero_si128();
  c.gpr[5] = _mm_setzero_si128();
  // The stack pointer starts 16 bytes below the 32 MiB mark (0x2000000), which keeps it 16-byte
  // aligned.
  c.gpr[29] = _mm_set_epi64x(0, 0x1FFFFF0);
  return true;
}

std::optional<GuestRunResult> runGuestProgram(PS2Runtime& runtime, const std::string& elfPath,
                                              EeSchedulerInterface& scheduler) {
  if (!loadGuestProgram(runtime, elfPath)) return std::nullopt;
  GuestRunner runner(runtime, scheduler);
  return runner.run(runtime.mainContext);
}

uint64_t guestStateDigest(const PS2Runtime& runtime, const R5900Context& ctx) {
  uint64_t h = 14695981039346656037ull;
  // The context's hash seeds the one over RDRAM, so one value covers both. Raw bytes are hashed,
  // so any padding in the context counts as well.
  h = fnv(h, &ctx, sizeof ctx);
  return fnv(h, runtime.ps2Memory.rdram(), kRdramSize);
}

void tpWrite(uint8_t* rdram, R5900Context* ctx, PS2Runtime* /*runtime*/) {
  const uint32_t address = low32(ctx, 4);
  const int32_t n = static_cast<int32_t>(low32(ctx, 5));
  if (n > 0) {
    if (const uint8_t* bytes = guestSpan(rdram, address, static_cast<uint32_t>(n))) {
      if (activeRunner) {
        activeRunner->write(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
      } else {
        std::cout.write(reinterpret_cast<const char*>(bytes), n);
      }
    } else {
      std::cerr << "[tp_write] 0x" << std::hex << n << " bytes at 0x" << address << std::dec
                << " are not guest memory" << std::endl;
    }
  }
  // The guest gets its own count back in every case, even when n is not positive or the span was
  // rejected and nothing was written.
  setResult(ctx, n);
}

void tpExit(uint8_t* /*rdram*/, R5900Context* ctx, PS2Runtime* runtime) {
  const int32_t code = static_cast<int32_t>(low32(ctx, 4));
  if (activeRunner) {
    activeRunner->exit(code);
  } else {
    runtime->stopFlag = true;
  }
}

// Throws only while a runner is active, since run() is what catches the switch; otherwise the call
// simply returns.
void tpYield(uint8_t* /*rdram*/, R5900Context* /*ctx*/, PS2Runtime* /*runtime*/) {
  // The wrapper has set pc to the return address; the thread resumes there.
  if (activeRunner) throw GuestThreadSwitch{};
}

}  // namespace kiln_test
