// The calls the runtime core makes into the EE kernel. The kernel installs
// them when it attaches to the runtime; while none is installed a syscall has
// no handler and DMA completions raise no interrupt.
#pragma once

#include <cstdint>
#include <functional>

struct R5900Context;
class PS2Runtime;

struct EeKernelEntries {
  // An installed SetSyscall override first, then the kernel's own handler;
  // true when one of them took the call.
  std::function<bool(uint32_t number, uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)>
      dispatchSyscallNumber;
  // The report of a syscall that no handler took; its answer is handleSyscall's.
  std::function<bool(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t code)>
      reportUnimplementedSyscall;
  // Queues the guest's DMAC handlers of one channel.
  std::function<void(uint8_t* rdram, PS2Runtime& runtime, int channel)> raiseDmacInterrupt;
};
