# The kernel calls of the demo and the runtime's run guests, made as the
# console's kernel library makes them: the call's number in v1, then SYSCALL.
# The kernel's i-forms (callable from an interrupt handler) have negative
# numbers.
    .set noreorder
    .text

#include "kiln_asm.h"

KERNEL_CALL AddIntcHandler, 0x10
KERNEL_CALL EnableIntc, 0x14
KERNEL_CALL CreateThread, 0x20
KERNEL_CALL StartThread, 0x22
KERNEL_CALL ExitThread, 0x23
KERNEL_CALL GetThreadId, 0x2F
KERNEL_CALL ReferThreadStatus, 0x30
KERNEL_CALL SleepThread, 0x32
KERNEL_CALL WakeupThread, 0x33
KERNEL_CALL CreateSema, 0x40
KERNEL_CALL SignalSema, 0x42
KERNEL_CALL iSignalSema, -0x43
KERNEL_CALL WaitSema, 0x44
