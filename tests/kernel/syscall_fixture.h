// The kernel fixture with its syscall handlers called the way a binding
// wrapper calls them: arguments in a0 to a3, the caller's context, and an
// EeDispatcherTransfer (a block, a switch, a pushed guest call) caught and
// noted instead of unwinding into the loop.
#pragma once

#include <initializer_list>

#include "ee_syscall_abi.h"
#include "ee_syscall_table.h"
#include "kernel_fixture.h"

struct SyscallCall {
  int32_t v0 = 0;
  bool transferred = false;
};

class SyscallFixture : public KernelFixture {
 protected:
  static constexpr uint32_t kScratch = 0x00200000;  // free RDRAM for parameter blocks

  void SetUp() override {
    KernelFixture::SetUp();
    boot(kernel_guest::kSpinner, {}, 1);
    guest_shape::setGpr32(&caller, guest_shape::sp, kMainStackTop);
    guest_shape::setGpr32(&caller, 28, 0x00123450);
  }

  SyscallCall call(SyscallHandler handler, std::initializer_list<uint32_t> args = {}) {
    int n = 0;
    for (uint32_t a : args) guest_shape::setGpr32(&caller, ee_reg::kA0 + n++, a);
    for (; n < 4; ++n) guest_shape::setGpr32(&caller, ee_reg::kA0 + n, 0);
    SyscallCall result;
    try {
      handler(rdram, &caller, &runtime);
    } catch (const EeDispatcherTransfer&) {
      result.transferred = true;
    }
    result.v0 = static_cast<int32_t>(gprLow32(caller, ee_reg::kV0));
    return result;
  }
  int32_t v0(SyscallHandler handler, std::initializer_list<uint32_t> args = {}) { return call(handler, args).v0; }

  // Acts as thread `id` from now on: the running thread (if any) goes back
  // to its ready queue and `id`, which must be READY, runs.
  void actAs(int32_t id) {
    s->releaseCurrentThread(false);
    ASSERT_TRUE(s->makeThreadCurrent(id)) << "thread " << id;
  }
  // The running thread calls a handler that blocks it; then thread 1 runs again.
  void blockAs(int32_t id, SyscallHandler handler, std::initializer_list<uint32_t> args) {
    actAs(id);
    ASSERT_TRUE(call(handler, args).transferred) << "thread " << id << " did not block";
    ASSERT_EQ(s->currentThreadId(), 0);
    ASSERT_TRUE(s->findThread(id)->isWaiting());
    ASSERT_TRUE(s->makeThreadCurrent(1));
  }

  // A created, started thread READY at the back of its queue.
  int32_t readyThread(int32_t priority) { return spawn(kernel_guest::kSpinner, priority, 1); }

  static int32_t resultOf(const EeThread& t) { return static_cast<int32_t>(gprLow32(t.context, ee_reg::kV0)); }

  void writeWords(uint32_t address, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
      std::memcpy(rdram + address, &w, 4);
      address += 4;
    }
  }
  uint32_t word(uint32_t address) const {
    uint32_t w;
    std::memcpy(&w, rdram + address, 4);
    return w;
  }

  R5900Context caller;
};
