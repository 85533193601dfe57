/*
 * Gives one view of guest state over two engines: generated code running on the runtime, and an
 * interpreter of the same ELF. A test obtains a machine by kind, sets registers and memory, calls
 * a guest function and reads the results back. Registers, COP0 and memory carry over from one call
 * to the next, since a call itself sets just ra and pc, so a test must reset whatever an earlier
 * run may have changed. A syscall handler is looked up when the guest traps, so it can be
 * installed or replaced at any time before a run.
 */
#include "guest_machines.h"

#include <cstring>

#include "eegen/binding_list.h"
#include "eegen/code_map.h"
#include "eeref/reference_machine.h"
#include "eeref/test_handlers.h"
#include "guest_runner.h"
#include "ps2_runtime.h"
#include "scripted_scheduler.h"

namespace mem_sys_test {
namespace {

// Numbers without a case here, such as 7 or 31, share the caller's `none` word. It is zeroed at
// each such lookup, so a value written through the reference is lost at the next one. The caller
// owns the word because the returned reference must outlive this call.
uint32_t& contextCop0(R5900Context& c, int n, uint32_t& none) {
  switch (n) {
    case 0: return c.cop0Index;
    case 1: return c.cop0Random;
    case 2: return c.cop0EntryLo0;
    case 3: return c.cop0EntryLo1;
    case 4: return c.cop0Context;
    case 5: return c.cop0PageMask;
    case 6: return c.cop0Wired;
    case 8: return c.cop0BadVAddr;
    case 9: return c.cop0Count;
    case 10: return c.cop0EntryHi;
    case 11: return c.cop0Compare;
    case 12: return c.cop0Status;
    case 13: return c.cop0Cause;
    case 14: return c.cop0Epc;
    case 15: return c.cop0PrId;
    case 16: return c.cop0Config;
    case 23: return c.cop0BadPAddr;
    case 24: return c.cop0Debug;
    case 25: return c.cop0Perf;
    case 28: return c.cop0TagLo;
    case 29: return c.cop0TagHi;
    case 30: return c.cop0ErrorEpc;
    default: none = 0; return none;
  }
}

class GeneratedMachine final : public GuestMachine {
 public:
  explicit GeneratedMachine(const std::string& elf) {
    loaded_ = kiln_test::loadGuestProgram(runtime_, elf);
    ctx_ = R5900Context{};
    EeKernelEntries entries;
    // Captures `this`, so the machine must stay at one address while the runtime holds the entry.
    // With no handler set it returns false instead of claiming the syscall.
    entries.dispatchSyscallNumber = [this](uint32_t number, uint8_t*, R5900Context*, PS2Runtime*) {
      if (!syscall_) return false;
      syscall_(number);
      return true;
    };
    runtime_.setKernelEntries(entries);
  }
  // The schedulers that call() uses are locals and gone by now, so the runtime is left without one
  // before the members are destroyed.
  ~GeneratedMachine() override { runtime_.attachScheduler(nullptr); }

  bool isGenerated() const override { return true; }
  uint64_t gpr(int n) const override { return static_cast<uint64_t>(_mm_extract_epi64(ctx_.gpr[n], 0)); }
  uint64_t gprHigh(int n) const override { return static_cast<uint64_t>(_mm_extract_epi64(ctx_.gpr[n], 1)); }
  void setGpr(int n, uint64_t low, uint64_t high) override {
    // The intrinsic takes the upper half first, hence `high` before `low`.
    ctx_.gpr[n] = _mm_set_epi64x(static_cast<int64_t>(high), static_cast<int64_t>(low));
  }
  uint32_t& cop0(int n) override { return contextCop0(ctx_, n, none_); }
  uint32_t& fpr(int n) override { return ctx_.fpr[n]; }
  uint32_t& vfLane(int n, int lane) override { return reinterpret_cast<uint32_t*>(&ctx_.vf[n])[lane]; }
  uint32_t eretScratch(int i) const override { return ctx_.eretScratch[i]; }

  uint32_t read32(uint32_t a) const override { return runtime_.memory().read32(a); }
  void write32(uint32_t a, uint32_t v) override { runtime_.memory().write32(a, v); }

  void onSyscall(std::function<void(uint32_t)> handler) override { syscall_ = std::move(handler); }

  bool call(uint32_t function, std::string& why) override {
    if (!loaded_) {
      why = "the guest program did not load";
      return false;
    }
    // With ra = 0 the function's final return goes to address 0.
    setGpr(31, 0, 0);
    ctx_.pc = function;
    ScriptedScheduler scheduler = ScriptedScheduler::alwaysFalse();
    kiln_test::GuestRunner runner(runtime_, scheduler);
    const kiln_test::GuestRunResult r = runner.run(ctx_, 1000);
    // Filled on success too, so the text means a failure just when the result is false.
    why = r.describe();
    return r.returned;
  }

  PS2Runtime* runtime() override { return &runtime_; }
  R5900Context* context() override { return &ctx_; }

 private:
  // Mutable so that the const read32 can go through the runtime's memory.
  mutable PS2Runtime runtime_;
  R5900Context ctx_;
  bool loaded_ = false;
  uint32_t none_ = 0;
  std::function<void(uint32_t)> syscall_;
};

class ReferenceMachineView final : public GuestMachine {
 public:
  explicit ReferenceMachineView(const std::string& elfPath) : elf_(eegen::ElfImage::load(elfPath)) {
    m_.load(elf_);
    m_.onSyscall([this](eeref::ReferenceMachine& m) {
      // The syscall number is the low 32 bits of register 3 (v1); without a handler the trap does
      // nothing here.
      if (syscall_) syscall_(static_cast<uint32_t>(m.state().gpr[3][0]));
    });
  }

  bool isGenerated() const override { return false; }
  uint64_t gpr(int n) const override { return m_.state().gpr[n][0]; }
  uint64_t gprHigh(int n) const override { return m_.state().gpr[n][1]; }
  void setGpr(int n, uint64_t low, uint64_t high) override {
    m_.state().gpr[n][0] = low;
    m_.state().gpr[n][1] = high;
  }
  uint32_t& cop0(int n) override {
    eeref::RefState& s = m_.state();
    switch (n) {
      case 0: return s.cop0Index;
      case 1: return s.cop0Random;
      case 2: return s.cop0EntryLo0;
      case 3: return s.cop0EntryLo1;
      case 4: return s.cop0Context;
      case 5: return s.cop0PageMask;
      case 6: return s.cop0Wired;
      case 8: return s.cop0BadVAddr;
      case 9: return s.cop0Count;
      case 10: return s.cop0EntryHi;
      case 11: return s.cop0Compare;
      case 12: return s.cop0Status;
      case 13: return s.cop0Cause;
      case 14: return s.cop0Epc;
      case 15: return s.cop0PrId;
      case 16: return s.cop0Config;
      case 23: return s.cop0BadPAddr;
      case 24: return s.cop0Debug;
      case 25: return s.cop0Perf;
      case 28: return s.cop0TagLo;
      case 29: return s.cop0TagHi;
      case 30: return s.cop0ErrorEpc;
      default: none_ = 0; return none_;
    }
  }
  uint32_t& fpr(int n) override { return m_.state().fpu.fpr[n]; }
  uint32_t& vfLane(int n, int lane) override { return m_.state().vu0.vf[n][lane]; }
  uint32_t eretScratch(int i) const override { return m_.state().eretScratch[i]; }

  uint32_t read32(uint32_t a) const override {
    // Starts at zero, so a byte that read8 leaves unset reads as 0. The bytes 90 A1 B2 C3 at
    // rising addresses give 0xC3B2A190 on a little-endian host.
    uint8_t b[4] = {};
    for (uint32_t i = 0; i < 4; ++i) m_.read8(a + i, b[i]);
    uint32_t v;
    std::memcpy(&v, b, 4);
    return v;
  }
  void write32(uint32_t a, uint32_t v) override {
    // Stores the low byte first, one byte at a time, so `a` needs no alignment: 0xC3B2A190 puts
    // 0x90 at a and 0xC3 at a + 3.
    for (uint32_t i = 0; i < 4; ++i) m_.write8(a + i, static_cast<uint8_t>(v >> (8 * i)));
  }

  void onSyscall(std::function<void(uint32_t)> handler) override { syscall_ = std::move(handler); }

  bool call(uint32_t function, std::string& why) override {
    m_.state().gpr[31][0] = 0;
    m_.state().pc = function;
    const eeref::StopReason r = m_.run(10000);
    why = m_.stopText();
    // Both conditions are needed: stopping for lack of code at a nonzero pc is a stray jump, while
    // pc 0 is where the zeroed ra leads.
    return r == eeref::StopReason::kNoCode && m_.state().pc == 0;
  }

 private:
  // Declared before m_, so it is loaded first and destroyed last.
  eegen::ElfImage elf_;
  mutable eeref::ReferenceMachine m_;
  uint32_t none_ = 0;
  std::function<void(uint32_t)> syscall_;
};

}  // namespace

// Any kind other than "generated" yields the reference machine, a misspelt one included.
std::unique_ptr<GuestMachine> makeMachine(const std::string& kind, const std::string& elfPath) {
  if (kind == "generated") return std::make_unique<GeneratedMachine>(elfPath);
  return std::make_unique<ReferenceMachineView>(elfPath);
}

}  // namespace mem_sys_test
