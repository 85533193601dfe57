// The two process-wide signals that tie the dispatcher, the loop poll, the
// EE scheduler and the float-trap report together.
//
// yieldPending: set whenever the scheduler has asked for control (every true
// answer of chargeGuestCycles, a firing loop-poll hook) and cleared by the
// scheduler immediately before each entry into generated code.
//
// The last dispatched context: set by every call dispatch; the loop poll's
// hooks and the cycle profile read its pc on the game thread, and the
// float-trap report may read it from whichever thread trapped. The kernel
// keeps contexts at stable addresses and, when the record the pointer names
// moves or dies, re-points or clears it, so the pointer never dangles.
#pragma once

#include <atomic>
#include <cstdint>

struct R5900Context;

bool yieldPending();
void setYieldPending();
void clearYieldPending();

R5900Context* lastDispatchContext();
void publishDispatchContext(R5900Context* ctx);
// The pointer itself, which generated code's inline calls publish into.
std::atomic<R5900Context*>& lastDispatchContextSlot();
// Moves the pointer from a record to its new place, only while it still
// names that record; answers whether it did.
bool repointLastDispatchContext(const R5900Context* from, R5900Context* to);
// Clears the pointer when it names a record that is going away.
bool clearLastDispatchContext(const R5900Context* dying);

// The pc of the last dispatched context, 0 before the first dispatch or
// after the context was cleared.
uint32_t currentGuestPc();
