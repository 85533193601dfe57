// A runtime with initialised memory and a context to call handlers with.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string_view>

#include "guest_pointer.h"
#include "ps2_runtime.h"

// Boots a runtime with 32 MiB of guest RDRAM for each test and lets the test call a handler the
// way guest code would. Arguments go into the registers from 4 up, the result is read back from
// register 2, and memory is prepared and checked through host pointers. Those pointers are null
// until SetUp has run. A scope object can also null the global scratchpad pointer, so that
// handlers meet an address with no host memory behind it.
class HandlerTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kRdramEnd = 0x2000000;
  static constexpr uint32_t kScratchpad = 0x70000000;

  void SetUp() override {
    ASSERT_TRUE(runtime.memory().initialize(kRdramEnd));
    rdram = runtime.memory().rdram();
    scratchpad = runtime.memory().scratchpad();
    // Tests write through the member and other code goes through the global, so both must name the
    // same block.
    ASSERT_EQ(scratchpadBase, scratchpad);
  }

  void setArg(int n, uint64_t value) { ctx.gpr[4 + n] = _mm_set_epi64x(0, int64_t(value)); }
  void setGpr(int r, uint64_t low, uint64_t high = 0) { ctx.gpr[r] = _mm_set_epi64x(int64_t(high), int64_t(low)); }
  uint64_t gprLow(int r) const { return uint64_t(_mm_extract_epi64(ctx.gpr[r], 0)); }
  uint64_t gprHigh(int r) const { return uint64_t(_mm_extract_epi64(ctx.gpr[r], 1)); }
  uint64_t v0() const { return gprLow(2); }
  int64_t v0Signed() const { return int64_t(gprLow(2)); }

  template <class... Args>
  void call(RecompiledFunction handler, Args... args) {
    // The comma fold runs left to right, so the first argument lands in register 4, the second in
    // 5 and so on.
    int n = 0;
    (setArg(n++, uint64_t(args)), ...);
    // A stale upper half must not survive a handler's result.
    setGpr(2, 0xDEADBEEFDEADBEEFull, 0xDEADBEEFDEADBEEFull);
    handler(rdram, &ctx, &runtime);
  }

  void putRdram(uint32_t offset, std::string_view bytes) { std::memcpy(rdram + offset, bytes.data(), bytes.size()); }
  void putScratchpad(uint32_t offset, std::string_view bytes) {
    std::memcpy(scratchpad + offset, bytes.data(), bytes.size());
  }
  std::string rdramText(uint32_t offset, size_t n) const { return std::string(reinterpret_cast<char*>(rdram + offset), n); }

  PS2Runtime runtime;
  R5900Context ctx;
  uint8_t* rdram = nullptr;
  uint8_t* scratchpad = nullptr;
};

// Takes the scratchpad block away from the handler rule for one scope.
class WithoutScratchpadBlock {
 public:
  WithoutScratchpadBlock() : saved_(scratchpadBase) { scratchpadBase = nullptr; }
  ~WithoutScratchpadBlock() { scratchpadBase = saved_; }

 private:
  uint8_t* saved_;
};
