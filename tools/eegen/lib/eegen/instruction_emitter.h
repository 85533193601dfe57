// What an instruction translation sees of the function being emitted.
//
// A translator writes host C++ for one guest instruction through this
// interface and never names the context's register fields itself: the
// emitter decides whether a general register lives in a host local of the
// function (ordinary functions, where the host compiler keeps it in a host
// register across RDRAM accesses) or is read and written in the context
// each time (huge functions compiled without optimisation). Around every
// call into the runtime a translator brackets the call with
// beginRuntimeCall / endRuntimeCall, which store the pending state, the pc
// and the delay-slot state before the call and read the registers back
// after it.
//
//   bool translateAddu(InstructionEmitter& e) {
//     const Instruction& in = e.instruction();
//     e.setGprS32(in.rd, e.gpr32(in.rs) + " + " + e.gpr32(in.rt));
//     return true;
//   }
//
// Expressions are C++ text. gpr() has type uint64_t, gpr32() uint32_t;
// setGprS32 takes a uint32_t expression and sign-extends it. Writes to r0
// are dropped; reads of r0 give 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "eegen/r5900_decoder.h"

namespace eegen {

class InstructionEmitter {
 public:
  virtual ~InstructionEmitter() = default;

  virtual const Instruction& instruction() const = 0;
  // True while the instruction is the delay slot of the branch at branchAddress().
  virtual bool inDelaySlot() const = 0;
  virtual uint32_t branchAddress() const = 0;

  // One line of host code (indentation is added).
  virtual void line(std::string_view text) = 0;

  // General registers, doubleword 0.
  virtual std::string gpr(unsigned n) = 0;
  virtual std::string gpr32(unsigned n) = 0;
  virtual void setGpr(unsigned n, std::string_view expr64) = 0;
  virtual void setGprS32(unsigned n, std::string_view expr32) = 0;
  // The whole 128-bit register as an __m128i expression, and a write of all
  // 128 bits.
  virtual std::string gpr128(unsigned n) = 0;
  virtual void setGpr128(unsigned n, std::string_view expr128) = 0;
  // HI and LO of the first pipeline (uint64_t).
  virtual std::string hi() = 0;
  virtual std::string lo() = 0;
  virtual void setHi(std::string_view expr64) = 0;
  virtual void setLo(std::string_view expr64) = 0;
  // HI1 and LO1 of the second pipeline (uint64_t) and SA (uint32_t). The
  // defaults name the context's fields; an emitter that keeps them in locals
  // overrides them (the function emitter does for HI1 and LO1; SA stays in
  // the context).
  virtual std::string hi1() { return "ctx->hi1"; }
  virtual std::string lo1() { return "ctx->lo1"; }
  virtual void setHi1(std::string_view expr64) { line("ctx->hi1 = " + std::string(expr64) + ";"); }
  virtual void setLo1(std::string_view expr64) { line("ctx->lo1 = " + std::string(expr64) + ";"); }
  virtual std::string sa() { return "ctx->sa"; }
  virtual void setSa(std::string_view expr32) { line("ctx->sa = " + std::string(expr32) + ";"); }

  // The low 32 bits of a register when the emitter knows them at
  // translation time (values built by LUI, ADDIU, ORI within the block).
  virtual std::optional<uint32_t> knownGpr32(unsigned n) const = 0;
  // Tells the emitter that the register now holds `value` sign-extended from
  // 32 bits (after setGpr or setGprS32 of the same value).
  virtual void noteGprConstant(unsigned n, uint32_t value) = 0;

  // Brackets a call into the runtime (or any code that may observe the guest
  // pc): stores pending counts and cached registers, pc := `pc` (the
  // instruction's own address unless the rule of the instruction says
  // otherwise), and in a delay slot sets the delay-slot byte and the branch
  // pc; endRuntimeCall clears the delay-slot byte and reloads the registers.
  // Nothing of the guest state may be used from host temporaries across the
  // call except values the call returns.
  virtual void beginRuntimeCall(uint32_t pc) = 0;
  virtual void endRuntimeCall() = 0;
  void beginRuntimeCall() { beginRuntimeCall(instruction().address); }

  // A fresh name for a host temporary of this function ("t12"). A
  // translation may declare temporaries freely: the emitter gives each
  // translated instruction a scope of its own.
  virtual std::string temporary() = 0;

  // True in the compact form of huge functions (compiled without
  // optimisation): a translation there calls out-of-line helpers where the
  // optimised form spells the work out inline.
  virtual bool compact() const { return false; }

  // Tells the emitter that the translation has left the function (it
  // returned, as ERET does), so that nothing follows it in this block.
  virtual void markFunctionLeft() = 0;

  // A line about the instruction in hand for the manifest, printed as
  // "<kind> <address> <text>" under its function (a decision made at
  // translation time, such as the route of a constant address). The same
  // note for the same instruction is listed once.
  virtual void note(std::string_view kind, std::string_view text) {
    (void)kind;
    (void)text;
  }
};

// A C++ string literal of arbitrary bytes.
std::string cStringLiteral(std::string_view bytes);
// "0x0012ABCDu"
std::string hexLiteral(uint32_t v);
// "0x0012ABCD"
std::string hex8(uint32_t v);

}  // namespace eegen
