// eeref: a plain reference interpreter of R5900 guest code.
//
// It runs one guest thread instruction by instruction, straight from the
// rules of the integer, memory, control-flow and system tables, with none of
// the generator's machinery: no blocks, no entry switches, no dispatcher. It
// shares only the instruction decoder with eegen, and for the FPU and VU0
// the float helpers of recompiled/ (ee_float.h, ee_vu0.h), which are
// checked on their own against the EE's definitions. Tests run the same guest
// program both ways and compare output, registers, memory and the number of
// instructions executed.
//
//   eeref::ReferenceMachine m;
//   m.load(elf);                                   // segments into RDRAM, pc := entry
//   m.bind(tpWriteAddress, [](ReferenceMachine& m) { ... });
//   m.state().gpr[29][0] = 0x1FFFFF0;
//   eeref::StopReason why = m.run(100'000'000);
//
// Memory: 32 MiB of RDRAM at (address & 0x1FFFFFF) for every address that
// is not a device address, the 16 KiB scratchpad, and addresses from
// 0xC0000000 up through the TLB that TLBWI and TLBWR write (onto RDRAM);
// any other device address stops the run. Misaligned accesses to the
// scratchpad or through the TLB, and TLB misses, are address errors.
// Exceptions are recorded in COP0 (Cause, EPC, Status.EXL) as the runtime
// records them and execution goes on with the next instruction.
//
// Instruction count: every executed instruction counts one, a delay slot
// included; a branch-likely that is not taken counts its skipped slot too,
// as the block counts of generated code do. A bound function's handler runs
// in place of its code and counts nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "eegen/elf_reader.h"
#include "eegen/r5900_decoder.h"
#include "eeref/reference_coprocessors.h"

namespace eeref {

// One TLB entry as the runtime keeps it: the whole range its mask covers
// maps to one contiguous physical range.
struct RefTlbEntry {
  uint32_t vpn2 = 0;
  uint32_t pfn = 0;
  uint32_t mask = 0;
  bool valid = false;
};

struct RefState {
  static constexpr uint32_t kTlbEntries = 48;

  uint64_t gpr[32][2] = {};  // [n][0] doubleword 0, [n][1] doubleword 1
  uint64_t hi = 0, lo = 0, hi1 = 0, lo1 = 0;
  uint32_t pc = 0;
  uint32_t sa = 0;
  // COP0, by register number; the initial values are the context's.
  uint32_t cop0Index = 0, cop0Random = 47, cop0EntryLo0 = 0, cop0EntryLo1 = 0, cop0Context = 0;
  uint32_t cop0PageMask = 0, cop0Wired = 0, cop0BadVAddr = 0, cop0Count = 0, cop0EntryHi = 0;
  uint32_t cop0Compare = 0;
  uint32_t cop0Status = 0x10001;
  uint32_t cop0Cause = 0;
  uint32_t cop0Epc = 0;
  uint32_t cop0PrId = 0x2E20, cop0Config = 0, cop0BadPAddr = 0, cop0Debug = 0, cop0Perf = 0;
  uint32_t cop0TagLo = 0, cop0TagHi = 0, cop0ErrorEpc = 0;
  uint32_t eretScratch[2] = {};  // cleared by every ERET
  RefFpuState fpu;
  RefVu0State vu0;
  RefTlbEntry tlb[kTlbEntries] = {};
};

enum class StopReason {
  kStopped,        // a handler asked to stop (the program exited)
  kLimit,          // the instruction limit was reached
  kUnsupported,    // an instruction this interpreter does not run
  kDeviceAccess,   // an access to a device address other than the scratchpad
  kNoCode,         // the pc left the loaded code
};

class ReferenceMachine;
using NativeHandler = std::function<void(ReferenceMachine&)>;

class ReferenceMachine {
 public:
  static constexpr uint32_t kRdramSize = 0x2000000u;
  static constexpr uint32_t kScratchpadSize = 0x4000u;

  ReferenceMachine();

  // Copies every PT_LOAD segment into RDRAM (or the scratchpad) and sets pc
  // to the entry point; code words are decoded once from the file.
  void load(const eegen::ElfImage& elf);

  // Reaching `address` runs the handler instead of the guest function there,
  // after pc := ra, as a bound function behaves.
  void bind(uint32_t address, NativeHandler handler);
  // SYSCALL: the handler sees pc = the instruction after the SYSCALL.
  void onSyscall(NativeHandler handler) { syscall_ = std::move(handler); }

  StopReason run(uint64_t maxInstructions);
  void requestStop() { stop_ = true; }

  RefState& state() { return s_; }
  const RefState& state() const { return s_; }
  uint8_t* rdram() { return rdram_.get(); }
  uint64_t instructions() const { return count_; }
  const std::string& stopText() const { return stopText_; }

  // Guest memory through the same map the guest sees; false for a device
  // address other than the scratchpad.
  bool read8(uint32_t address, uint8_t& v) const;
  bool write8(uint32_t address, uint8_t v);

 private:
  bool step();
  bool execute(const eegen::Instruction& in);
  bool branch(const eegen::Instruction& in, bool taken, bool likely);
  bool runDelaySlot(uint32_t branchAddress);
  // The FPU and VU0 groups (reference_fpu.cpp, reference_vu0.cpp): the
  // result of execute, or nothing when the group has no rule for the
  // instruction.
  std::optional<bool> executeFpu(const eegen::Instruction& in);
  std::optional<bool> executeVu0(const eegen::Instruction& in);
  void raise(uint32_t code);
  // The system, COP0 and coprocessor load/store rules
  // (reference_system.cpp): true when `in` is one of them, with the result
  // of executing it in `ok`.
  bool executeSystem(const eegen::Instruction& in, bool& ok);
  uint32_t& cop0Field(unsigned reg, uint32_t& none);

  // Where an access goes: kGo with the address to use (a TLB-mapped one
  // translated), kFault after raising the address error of a TLB miss or a
  // misaligned scratchpad or TLB access, kStop for a mapping outside RDRAM.
  enum class Route { kGo, kFault, kStop };
  Route route(uint32_t address, uint32_t size, bool write, uint32_t& routed);
  bool translateTlb(uint32_t address, uint32_t& physical) const;
  const eegen::Instruction* fetch(uint32_t address);

  uint8_t* hostByte(uint32_t address) const;
  template <typename T>
  bool load(uint32_t address, T& v);
  template <typename T>
  bool store(uint32_t address, T v);

  uint64_t& reg(unsigned n) { return s_.gpr[n & 31][0]; }
  void setReg(unsigned n, uint64_t v) {
    if ((n & 31) != 0) s_.gpr[n & 31][0] = v;
  }
  void setReg32(unsigned n, uint32_t v) { setReg(n, static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v)))); }

  RefState s_;
  std::unique_ptr<uint8_t[]> rdram_;
  std::unique_ptr<uint8_t[]> scratchpad_;
  // Decoded words of the executable segments, from codeBase_ upward.
  uint32_t codeBase_ = 0;
  std::vector<eegen::Instruction> code_;
  std::vector<uint8_t> isCode_;
  std::map<uint32_t, NativeHandler> handlers_;
  NativeHandler syscall_;
  uint64_t count_ = 0;
  bool stop_ = false;
  uint32_t nextPc_ = 0;  // where the instruction being executed continues
  bool inDelaySlot_ = false;
  uint32_t branchPc_ = 0;
  StopReason failure_ = StopReason::kStopped;
  std::string stopText_;
};

}  // namespace eeref
