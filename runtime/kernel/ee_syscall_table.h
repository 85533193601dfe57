// The kernel's syscall numbers and their handlers, the SetSyscall overrides
// that run before them, and the report of a number nothing handles.
//
// A SYSCALL reaches dispatchSyscallNumber through the runtime's syscall
// entry; the guest's own syscall stubs are bound straight to the same
// handlers by the generator (the kernel section of runtime/core/game_profile.txt
// for the game, by address; test guests by symbol), and those never see an override.
// Negative numbers are the interrupt forms.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <unordered_map>

#include "ps2_recompiled.h"

class PS2Runtime;

using SyscallHandler = void (*)(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

struct SyscallRow {
  int32_t number;
  const char* name;
  SyscallHandler handler;
};

// Every row of the number table: the kernel's own in table order, then the
// rows installed from above.
std::span<const SyscallRow> syscallTable();
// Handlers of libraries above the kernel (the SIF calls) join the table; a
// row replaces an installed row of the same number. Called at start-up,
// before guest code runs; installing the same rows again changes nothing.
void installSyscallRows(std::span<const SyscallRow> rows);
// The built-in handler of a number, or null when it has none.
SyscallHandler findSyscallHandler(int32_t number);

// An override first, then the built-in handler; false for a number without
// either.
bool dispatchSyscallNumber(int32_t number, uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// How often each number without a handler was called. The process keeps one
// (its calls come from the game thread; the mutex guards tools that read it).
class UnknownSyscallCounter {
 public:
  static UnknownSyscallCounter& instance();
  // The count after this call.
  uint64_t count(uint32_t number);

 private:
  std::mutex mutex_;
  std::unordered_map<uint32_t, uint64_t> hits_;
};

// Prints the lines of a syscall nothing took (the count line on a number's
// first call and every 5000th) and answers 0; `encoded` is the code field.
void reportUnimplementedSyscall(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t encoded);
void reportUnimplementedSyscall(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t encoded,
                                UnknownSyscallCounter& counter);

namespace ps2_syscalls {

// The number of entries of the guest kernel's syscall vector that SetSyscall
// fills (0x11F80 + 4 n); numbers outside it are refused.
inline constexpr int32_t kSyscallVectorEntries = 256;

// True when an installed guest handler took the call: it then runs on the
// calling thread as a pushed guest call and this does not return. A handler
// that issues its own number again gets the built-in handler.
bool dispatchSyscallOverride(int32_t number, uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// SetSyscall(number, handler): installs (0 removes) an override and mirrors
// it into the guest's syscall vector; v0 = 0, or -1 for a number outside
// the vector.
void SetSyscall(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// An empty handler: v0 stays as it was.
void ignoreCall(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_syscalls
