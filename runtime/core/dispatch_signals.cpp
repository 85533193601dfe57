#include "dispatch_signals.h"

#include <atomic>

#include "ps2_recompiled.h"

namespace {

// Both are written and read on the game thread in the normal course; the
// atomics make the rarer readers on other threads (a float trap taken
// elsewhere, the debugger) and the kernel's re-pointing well defined.
constinit std::atomic<bool> yieldFlag{false};
constinit std::atomic<R5900Context*> lastContext{nullptr};

}  // namespace

bool yieldPending() { return yieldFlag.load(std::memory_order_relaxed); }
void setYieldPending() { yieldFlag.store(true, std::memory_order_relaxed); }
void clearYieldPending() { yieldFlag.store(false, std::memory_order_relaxed); }

R5900Context* lastDispatchContext() { return lastContext.load(std::memory_order_acquire); }

void publishDispatchContext(R5900Context* ctx) { lastContext.store(ctx, std::memory_order_release); }

std::atomic<R5900Context*>& lastDispatchContextSlot() { return lastContext; }

bool repointLastDispatchContext(const R5900Context* from, R5900Context* to) {
  R5900Context* expected = const_cast<R5900Context*>(from);
  return lastContext.compare_exchange_strong(expected, to, std::memory_order_acq_rel);
}

bool clearLastDispatchContext(const R5900Context* dying) { return repointLastDispatchContext(dying, nullptr); }

uint32_t currentGuestPc() {
  R5900Context* ctx = lastDispatchContext();
  if (ctx == nullptr) return 0;
  // The game thread may be storing a new pc while another thread reads it.
  return std::atomic_ref<uint32_t>(ctx->pc).load(std::memory_order_relaxed);
}
