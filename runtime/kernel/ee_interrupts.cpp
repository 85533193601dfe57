// Interrupt causes and their handlers, alarms and the VSYNC flag: the cores
// that the interrupt and alarm syscalls and the timed events share. Raising
// a cause never runs guest code here; it queues one guest call per handler.
#include <algorithm>
#include <cstring>

#include "context_words.h"
#include "ee_guest_blocks.h"
#include "ee_scheduler.h"
#include "ps2_runtime.h"

namespace {

// Sign-extends the word to 64 bits, as MIPS keeps 32-bit values in 64-bit registers: 0x80000000 is
// stored as 0xFFFFFFFF80000000.
void setWord(R5900Context& ctx, int reg, uint32_t value) {
  setGprResult64(ctx, reg, static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(value))));
}

}  // namespace

std::unordered_map<int32_t, EeInterruptHandler>& EeScheduler::handlerTable(EeInterruptKind kind) {
  return kind == EeInterruptKind::Intc ? intcHandlers_ : dmacHandlers_;
}

// Selects the enabled handlers registered for this cause, sorts them and queues one call for each.
// Handlers whose address has no function in the runtime are skipped.
void EeScheduler::raiseInterrupt(EeInterruptKind kind, int32_t cause) {
  const uint32_t mask = interruptMask(kind);
  // Only causes 0 to 31 have a mask bit. The range test comes first so that the shift stays
  // defined, and a cause outside the range is not masked at all.
  if (cause >= 0 && cause < 32 && (mask & (1u << cause)) == 0) return;
  // Pointers into the table are enough because nothing adds or removes entries before the loop
  // below has finished.
  std::vector<const EeInterruptHandler*> handlers;
  for (const auto& [id, h] : handlerTable(kind)) {
    if (h.cause == cause && h.enabled && h.handler != 0 && runtime_.hasFunction(h.handler)) handlers.push_back(&h);
  }
  // The table is unordered, so orderKey alone decides which handler is queued first.
  std::sort(handlers.begin(), handlers.end(),
            [](const EeInterruptHandler* a, const EeInterruptHandler* b) { return a->orderKey < b->orderKey; });
  for (const EeInterruptHandler* h : handlers) {
    R5900Context ctx;
    ctx.pc = h->handler;
    setWord(ctx, ee_reg::kA0, static_cast<uint32_t>(cause));
    setWord(ctx, ee_reg::kA1, h->argument);
    setWord(ctx, ee_reg::kGp, h->gp);
    queueInvocation(EeInvocation(EeInvocationKind::Interrupt, ctx));
  }
}

int32_t EeScheduler::addInterruptHandler(EeInterruptKind kind, int32_t cause, uint32_t handler, bool atTail,
                                         uint32_t argument, uint32_t gp, uint32_t sp) {
  auto& table = handlerTable(kind);
  EeObjectIdCounter& ids = kind == EeInterruptKind::Intc ? intcIds_ : dmacIds_;
  // The callback lets the allocator pass over ids still in use in this table. INTC and DMAC have
  // separate counters, so both can hold the same id.
  const int32_t id = ids.allocate([&](int32_t candidate) { return table.count(candidate) != 0; });
  if (id < 0) return -1;
  int32_t& headKey = kind == EeInterruptKind::Intc ? intcHeadKey_ : dmacHeadKey_;
  int32_t& tailKey = kind == EeInterruptKind::Intc ? intcTailKey_ : dmacTailKey_;
  EeInterruptHandler h;
  h.id = id;
  h.cause = cause;
  h.handler = handler;
  h.argument = argument;
  h.gp = gp;
  h.sp = sp;
  h.enabled = true;
  // Tail keys count up and head keys count down. With both at 0, two tail additions get 1 and 2,
  // and a head addition then gets -1 and sorts before them.
  h.orderKey = atTail ? ++tailKey : --headKey;
  table.emplace(id, h);
  return id;
}

// The cause must match as well as the id; otherwise the entry stays.
void EeScheduler::removeInterruptHandler(EeInterruptKind kind, int32_t cause, int32_t id) {
  auto& table = handlerTable(kind);
  auto it = table.find(id);
  if (it != table.end() && it->second.cause == cause) table.erase(it);
}

void EeScheduler::setHandlerEnabled(EeInterruptKind kind, int32_t id, bool enabled) {
  auto& table = handlerTable(kind);
  if (auto it = table.find(id); it != table.end()) it->second.enabled = enabled;
}

bool EeScheduler::setInterruptMask(EeInterruptKind kind, uint32_t bit, bool enable) {
  // Shifting a 32-bit value by more than 31 would be undefined.
  if (bit > 31) return false;
  uint32_t& mask = kind == EeInterruptKind::Intc ? intcMask_ : dmacMask_;
  const uint32_t b = 1u << bit;
  const bool wasSet = (mask & b) != 0;
  if (enable) {
    mask |= b;
  } else {
    mask &= ~b;
  }
  // True only if the bit changed: enabling needs it to have been clear, disabling needs it to have
  // been set.
  return enable ? !wasSet : wasSet;
}

// An alarm lives in two places tied together by its id: the record in alarms_ with the handler
// data, and a timed event that carries only the id. A handler the runtime cannot find is refused
// before an id is used up.
int32_t EeScheduler::setAlarm(uint16_t ticks, uint32_t handler, uint32_t argument, uint32_t gp, uint32_t sp) {
  if (handler == 0 || !runtime_.hasFunction(handler)) return -1;
  const int32_t id = alarmIds_.allocate([this](int32_t candidate) { return alarms_.count(candidate) != 0; });
  if (id < 0) return -1;
  alarms_.emplace(id, EeAlarm{id, ticks, handler, argument, gp, sp});
  // Zero ticks count as one, so the due time lies after the present.
  const uint64_t n = ticks == 0 ? 1 : ticks;
  // The due time is given on both the guest cycle clock and the host clock.
  scheduleEvent(clock_ + n * ee_timing::kAlarmTickCycles,
                hostClock_->now() + static_cast<int64_t>(n) * ee_timing::kAlarmTickNs,
                EeEventPayload{EeEventKind::AlarmExpiry, static_cast<uint32_t>(id), 0});
  return id;
}

bool EeScheduler::releaseAlarm(int32_t id) {
  auto it = alarms_.find(id);
  if (it == alarms_.end()) return false;
  alarms_.erase(it);
  // The event list is changed under the mutex, and the next due event is worked out again before
  // it is released, since the erased entry may have been the earliest.
  std::lock_guard<std::mutex> lock(mutex_);
  events_.erase(std::remove_if(events_.begin(), events_.end(),
                               [id](const EeTimedEvent& e) {
                                 return e.payload.kind == EeEventKind::AlarmExpiry &&
                                        e.payload.argument == static_cast<uint32_t>(id);
                               }),
                events_.end());
  recomputeNextEvent();
  return true;
}

void EeScheduler::setVSyncFlag(uint32_t flagAddress, uint32_t counterAddress) {
  vsyncFlagAddress_ = flagAddress;
  vsyncCounterAddress_ = counterAddress;
  // Both words are cleared as soon as they are registered.
  writeVsyncWords(0, 0);
}

// The flag word and the 64-bit counter go wherever the syscall accepted
// them, RDRAM or the scratchpad.
void EeScheduler::writeVsyncWords(uint32_t flag, uint64_t counter) {
  uint8_t* scratchpad = runtime_.memory().scratchpad();
  if (vsyncFlagAddress_ != 0) {
    // The stored value is a guest address, so it is resolved afresh at each write.
    if (uint8_t* p = resolveKernelBlock(rdram_, scratchpad, vsyncFlagAddress_, 4)) std::memcpy(p, &flag, 4);
  }
  if (vsyncCounterAddress_ != 0) {
    if (uint8_t* p = resolveKernelBlock(rdram_, scratchpad, vsyncCounterAddress_, 8)) std::memcpy(p, &counter, 8);
  }
}
