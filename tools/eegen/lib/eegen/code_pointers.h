// The code addresses an executable materialises as values: functions that
// are reached only through a pointer (a callback handed to a formatter, the
// write routine stored in a stream record, a handler table, a thread entry)
// and so never appear as the target of a call.
//
//   std::vector<CodePointer> found = dataWordPointers(elf, code);
//   collectCodePointers(code, luiAddress, found);           // one LUI
//   collectKernelEntries(elf, code, kernel, start, end, found);
//
// Three sources, each giving candidates that discovery still checks:
//   - data words: every file-backed word outside the code whose value is
//     the address of a code word;
//   - code pointers: the value a LUI leaves in its register, followed along
//     the control flow after it (through branches, their delay slots and
//     register copies; across calls only in registers the callee keeps)
//     up to the ADDIU, ORI, ADDU or OR that adds the low half;
//   - kernel entries: the guest function handed to a kernel call that runs
//     it later (an interrupt or DMA handler, an alarm handler, a syscall
//     override, a thread entry in a thread's parameter block), read from
//     the straight code before the call.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "eegen/code_map.h"
#include "eegen/elf_reader.h"

namespace eegen {

struct CodePointer {
  uint32_t target = 0;
  uint32_t reason = 0;  // a StartReason bit (guest_program.h)
  uint32_t from = 0;    // the data word, or the instruction that completes the address
};

// Where a kernel call takes the guest function it runs later.
enum class KernelEntryArgument : uint8_t {
  kA1,                // the second argument register
  kThreadParamEntry,  // word 1 of the parameter block that a0 points to
};

// The calls that hand the kernel a guest function: system calls by number,
// and guest functions that make one (bound to the kernel's handler, or a
// stub that loads the number into v1 and makes the SYSCALL).
class KernelCalls {
 public:
  static std::optional<KernelEntryArgument> forSyscall(int32_t number);
  // A binding's handler name ("ps2_syscalls::AddIntcHandler").
  static std::optional<KernelEntryArgument> forHandler(std::string_view handler);

  void addFunction(uint32_t address, KernelEntryArgument how) { functions_[address] = how; }
  std::optional<KernelEntryArgument> forCallTarget(uint32_t address) const;

 private:
  std::map<uint32_t, KernelEntryArgument> functions_;
};

// The number of the system call that the function at `start` makes when it
// is a stub: v1 loaded with a constant and the SYSCALL within its first four
// instructions.
std::optional<int32_t> syscallStubNumber(const CodeMap& code, uint32_t start);

// Every aligned, file-backed word outside the code whose value is a code word.
std::vector<CodePointer> dataWordPointers(const ElfImage& elf, const CodeMap& code);

// The code addresses completed from the value of the LUI at `lui` (nothing
// when the word is no LUI or its upper half cannot lead to code).
void collectCodePointers(const CodeMap& code, uint32_t lui, std::vector<CodePointer>& out);

// The guest functions that the code in [start, end) hands to the kernel.
void collectKernelEntries(const ElfImage& elf, const CodeMap& code, const KernelCalls& kernel, uint32_t start,
                          uint32_t end, std::vector<CodePointer>& out);

}  // namespace eegen
