/*
 * Stands in for a guest caller: arguments go into the registers from 4 up, the handler runs on the
 * harness's memory and context, and its result is read from register 2.
 */
#include "handler_harness.h"

#include <cstring>
#include <stdexcept>

namespace kiln_test {

HandlerHarness::HandlerHarness() {
  if (!runtime.memory().initialize(0x2000000)) throw std::runtime_error("no guest memory");
  ctx.pc = 0x00123450;
  ctx.gpr[31] = _mm_set_epi64x(0, 0x00123448);
}

void HandlerHarness::setArgs(std::initializer_list<uint32_t> args) {
  int n = 0;
  // Sign-extended to 64 bits, with the upper half zero: 0x80000000 is stored as
  // 0xFFFFFFFF80000000.
  for (uint32_t a : args) ctx.gpr[4 + n++] = _mm_set_epi64x(0, int64_t(int32_t(a)));
}

int64_t HandlerHarness::run(RecompiledFunction handler, std::initializer_list<uint32_t> args) {
  setArgs(args);
  call(handler);
  return v0();
}

int64_t HandlerHarness::v0() const { return _mm_cvtsi128_si64(ctx.gpr[2]); }

uint64_t HandlerHarness::v0High() const { return static_cast<uint64_t>(_mm_extract_epi64(ctx.gpr[2], 1)); }

void HandlerHarness::putString(uint32_t address, const std::string& text) {
  std::memcpy(rdram() + address, text.c_str(), text.size() + 1);
}

}  // namespace kiln_test
