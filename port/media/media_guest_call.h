// How the media library replacements call a guest routine of the game: on
// the calling guest thread, at once, on a copy of the caller's context with
// the routine's arguments in a0 onward, a stack of the kernel's choosing and
// a return address of 0. The handler leaves through the scheduler's transfer;
// the completion runs when the routine returns, with the caller's context
// (where the handler's own work goes on).
#pragma once

#include <cstdint>
#include <initializer_list>

#include "ee_kernel_records.h"

class EeScheduler;

[[noreturn]] void pushMediaGuestCall(EeScheduler& scheduler, uint8_t* rdram, R5900Context* caller, uint32_t routine,
                                     std::initializer_list<uint32_t> arguments, EeCompletion completion);
