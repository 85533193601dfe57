/* Import stubs of the IOP kernel libraries for our end-to-end modules (see
   iop_kernel.h); each module links this file with its own module
   information. */
#include "irx_tables.inc"

	IRX_IMPORTS "thbase", 1, 1
	IRX_IMPORT 4, CreateThread
	IRX_IMPORT 5, DeleteThread
	IRX_IMPORT 6, StartThread
	IRX_IMPORT 8, ExitThread
	IRX_IMPORT 20, GetThreadId
	IRX_IMPORT 22, ReferThreadStatus
	IRX_IMPORT 24, SleepThread
	IRX_IMPORT 25, WakeupThread
	IRX_IMPORT 33, DelayThread
	IRX_IMPORT 34, GetSystemTime
	IRX_IMPORT 40, SysClock2USec
	IRX_IMPORTS_END

	IRX_IMPORTS "thsemap", 1, 1
	IRX_IMPORT 4, CreateSema
	IRX_IMPORT 5, DeleteSema
	IRX_IMPORT 6, SignalSema
	IRX_IMPORT 7, iSignalSema
	IRX_IMPORT 8, WaitSema
	IRX_IMPORT 9, PollSema
	IRX_IMPORTS_END

	IRX_IMPORTS "thevent", 1, 1
	IRX_IMPORT 4, CreateEventFlag
	IRX_IMPORT 6, SetEventFlag
	IRX_IMPORT 7, iSetEventFlag
	IRX_IMPORT 8, ClearEventFlag
	IRX_IMPORT 10, WaitEventFlag
	IRX_IMPORTS_END

	IRX_IMPORTS "intrman", 1, 2
	IRX_IMPORT 17, CpuSuspendIntr
	IRX_IMPORT 18, CpuResumeIntr
	IRX_IMPORTS_END

	IRX_IMPORTS "timrman", 1, 1
	IRX_IMPORT 4, AllocHardTimer
	IRX_IMPORT 6, FreeHardTimer
	IRX_IMPORT 20, SetTimerHandler
	IRX_IMPORT 22, SetupHardTimer
	IRX_IMPORT 23, StartHardTimer
	IRX_IMPORT 24, StopHardTimer
	IRX_IMPORTS_END

	IRX_IMPORTS "vblank", 1, 1
	IRX_IMPORT 4, WaitVblankStart
	IRX_IMPORTS_END

	IRX_IMPORTS "sysmem", 1, 1
	IRX_IMPORT 4, AllocSysMemory
	IRX_IMPORT 5, FreeSysMemory
	IRX_IMPORT 14, Kprintf
	IRX_IMPORTS_END

	IRX_IMPORTS "sysclib", 1, 1
	IRX_IMPORT 4, setjmp
	IRX_IMPORT 5, longjmp
	IRX_IMPORT 12, memcpy
	IRX_IMPORT 14, memset
	IRX_IMPORT 19, sprintf
	IRX_IMPORT 22, strcmp
	IRX_IMPORT 23, strcpy
	IRX_IMPORT 27, strlen
	IRX_IMPORT 36, strtol
	IRX_IMPORTS_END

	IRX_IMPORTS "stdio", 1, 2
	IRX_IMPORT 4, printf
	IRX_IMPORT 6, putchar
	IRX_IMPORT 7, puts
	IRX_IMPORTS_END

	IRX_IMPORTS "sifcmd", 1, 1
	IRX_IMPORT 12, sceSifSendCmd
	IRX_IMPORT 14, sceSifInitRpc
	IRX_IMPORT 17, sceSifRegisterRpc
	IRX_IMPORT 19, sceSifSetRpcQueue
	IRX_IMPORT 22, sceSifRpcLoop
	IRX_IMPORTS_END

	IRX_IMPORTS "sifman", 1, 1
	IRX_IMPORT 5, sceSifInit
	IRX_IMPORT 7, sceSifSetDma
	IRX_IMPORT 8, sceSifDmaStat
	IRX_IMPORT 29, sceSifCheckInit
	IRX_IMPORTS_END

	IRX_IMPORTS "cdvdman", 1, 1
	IRX_IMPORT 4, sceCdInit
	IRX_IMPORT 6, sceCdRead
	IRX_IMPORT 8, sceCdGetError
	IRX_IMPORT 10, sceCdSearchFile
	IRX_IMPORT 37, sceCdCallback
	IRX_IMPORTS_END
