// The thread syscalls: create, start, end, delete and inspect guest threads,
// priorities and ready-queue rotation, sleep and wake-up, suspend and
// resume, and the exit handlers a thread registered before it ends.
//
// Normal forms let a thread they make ready with a higher priority run at
// once (unless the caller is in interrupt context); the interrupt forms
// (names beginning with i) only make generated code leave at its next
// charge point.
#pragma once

#include <cstdint>
#include <vector>

#include "ps2_recompiled.h"
#include "ps2_runtime.h"

class EeScheduler;

namespace ps2_syscalls {

void CreateThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void DeleteThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void StartThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ExitThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ExitDeleteThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void TerminateThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ChangeThreadPriority(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iChangeThreadPriority(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void RotateThreadReadyQueue(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iRotateThreadReadyQueue(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ReleaseWaitThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iReleaseWaitThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void GetThreadId(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ReferThreadStatus(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iReferThreadStatus(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SleepThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void WakeupThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iWakeupThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void CancelWakeupThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iCancelWakeupThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SuspendThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ResumeThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// Ends the running thread (erasing its record with deleteRecord, except
// thread 1's) after running the exit handlers the runtime holds for it, in
// registration order, as guest calls on that thread. Never returns.
[[noreturn]] void exitThreadWithHandlers(int32_t threadId, R5900Context* callerContext, PS2Runtime* runtime,
                                         bool deleteRecord);
// The same with the handler list in hand.
[[noreturn]] void runThreadExitHandlers(EeScheduler& scheduler, const std::vector<ThreadExitHandler>& handlers,
                                        const R5900Context& callerContext, PS2Runtime& runtime, bool deleteRecord);

}  // namespace ps2_syscalls
