// Runs the one-instruction guest functions of fpu_vu0_ops.S both ways: as
// generated code, entered through the guest-PC table with ra = 0, and in
// the reference interpreter, entered with ra at harness_stop. Both start
// from the same CopState and give back the state they leave.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "eegen/elf_reader.h"
#include "eeref/reference_machine.h"
#include "ps2_runtime.h"

namespace fpu_vu0_test {

// Everything an FPU or VU0 instruction reads or writes, as raw words.
struct CopState {
  uint64_t gpr[32][2] = {};
  uint32_t fpr[32] = {};
  uint32_t fpuAcc = 0;
  uint32_t fcr31 = 0;
  uint32_t vf[32][4] = {{0, 0, 0, 0x3F800000u}};
  uint32_t vuAcc[4] = {};
  uint32_t q = 0x3F800000u;
  uint32_t vpuStat = 0;
  uint32_t fbrst = 0;

  bool operator==(const CopState&) const = default;
};

// Every field that differs, one per line ("fpr3 00000000 / 3f800000").
std::string differences(const CopState& a, const CopState& b);

// MXCSR's rounding field for the scope: toward zero (the game thread's
// mode) or to nearest; the previous control word comes back afterwards.
class RoundingScope {
 public:
  explicit RoundingScope(bool towardZero);
  ~RoundingScope();
  RoundingScope(const RoundingScope&) = delete;
  RoundingScope& operator=(const RoundingScope&) = delete;

 private:
  unsigned saved_;
};

struct GuestFunction {
  std::string name;
  uint32_t address = 0;
  eegen::Instruction first;  // its first instruction, decoded
};

class CopHarness {
 public:
  CopHarness();

  uint32_t symbol(const std::string& name) const;
  // The functions whose names start with `prefix`, in address order.
  std::vector<GuestFunction> functions(const std::string& prefix) const;

  // Runs the function at `address` from `in`, in the calling thread's
  // rounding mode. A run that does not come back is a test failure.
  CopState runGenerated(uint32_t address, const CopState& in);
  CopState runReference(uint32_t address, const CopState& in);

  PS2Runtime& runtime() { return runtime_; }
  eeref::ReferenceMachine& reference() { return reference_; }
  uint32_t stopAddress() const { return stop_; }
  // The context the last generated run left.
  const R5900Context& lastContext() const { return ctx_; }

 private:
  PS2Runtime runtime_;
  std::unique_ptr<eegen::ElfImage> elf_;
  eeref::ReferenceMachine reference_;
  uint32_t stop_ = 0;
  R5900Context ctx_;
};

// Float words by value, for tables.
uint32_t bitsOf(float f);

}  // namespace fpu_vu0_test
