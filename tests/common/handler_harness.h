// A runtime with guest memory and a context whose argument registers a test
// sets before calling a library handler.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "ps2_runtime.h"

namespace kiln_test {

class HandlerHarness {
 public:
  HandlerHarness();
  uint8_t* rdram() { return runtime.memory().rdram(); }
  // a0.. in order; the registers after the last one given keep their value.
  void setArgs(std::initializer_list<uint32_t> args);
  void call(RecompiledFunction handler) { handler(rdram(), &ctx, &runtime); }
  // Sets the arguments, calls, and returns v0's low 64 bits.
  int64_t run(RecompiledFunction handler, std::initializer_list<uint32_t> args);
  int64_t v0() const;
  uint64_t v0High() const;
  // Writes a NUL-terminated string into RDRAM.
  void putString(uint32_t address, const std::string& text);

  PS2Runtime runtime;
  R5900Context ctx;
};

}  // namespace kiln_test
