// The RPC client in native IOP mode (KILN_NO_IOP=1): initialisation, binds
// with synthetic server records, the argument layout of a call, what the
// reply puts into the receive buffer, semaphores, the server function pushed
// onto the calling thread, unaddressable clients, clamped copies, and the
// event ring, unhandled-call report and statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kiln/iop/iop_system.h"
#include "runtime_log.h"
#include "sif_fixture.h"
#include "sif_guest_records.h"
#include "sif_rpc_client.h"
#include "sif_rpc_diagnostics.h"
#include "sif_rpc_servers.h"

namespace {

using namespace ps2_syscalls;
using sif_test::SifFixture;
namespace client = sif_client;
namespace server = sif_server;

// The client tests also use kClient + 64 as a second record, which ends before kServerRecord at +
// 0x100. The data buffers lie 64 KiB apart, so a copy that runs a little too far cannot reach
// another one.
constexpr uint32_t kClient = 0x00200000;
constexpr uint32_t kServerRecord = 0x00200100;
constexpr uint32_t kServerBuffer = 0x00201000;
constexpr uint32_t kSend = 0x00210000;
constexpr uint32_t kRecv = 0x00220000;
constexpr uint32_t kOther = 0x00230000;

// Tests bind a client, set the probe's reply, make a call and then look at guest memory, the
// probe's requests and the last event.
class SifRpc : public SifFixture {
 protected:
  void SetUp() override {
    SifFixture::SetUp();
    // A fatal failure here leaves SetUp at once and keeps the test body from running, so no test
    // goes on in the wrong mode.
    ASSERT_TRUE(kiln::iop::IopSystem::nativeMode()) << "this binary runs with KILN_NO_IOP=1";
    call(SifInitRpc);
  }

  // Writes a rising byte pattern that wraps at 256: seed 0xC0 puts 0xD0 at index 16. The address
  // is used as a plain offset into RDRAM, so segment addresses must not be passed.
  void fill(uint32_t address, uint32_t length, uint8_t seed) {
    for (uint32_t i = 0; i < length; ++i) rdram[address + i] = static_cast<uint8_t>(seed + i);
  }
  // Recomputes the pattern of fill, so a shifted copy fails as well as a missing one.
  bool filledWith(uint32_t address, uint32_t length, uint8_t seed) const {
    for (uint32_t i = 0; i < length; ++i) {
      if (rdram[address + i] != static_cast<uint8_t>(seed + i)) return false;
    }
    return true;
  }
  bool zeroed(uint32_t address, uint32_t length) const {
    for (uint32_t i = 0; i < length; ++i) {
      if (rdram[address + i] != 0) return false;
    }
    return true;
  }

  // A call in the register layout: send size, receive range, end function
  // and parameter in t0 to t3 and at sp + 0.
  SyscallCall callRpc(uint32_t rpc, uint32_t mode, uint32_t send, uint32_t sendSize, uint32_t recv,
                      uint32_t recvSize, uint32_t end = 0, uint32_t endParam = 0) {
    // Registers 8 to 11 are t0 to t3. They have to be set before the call, and the stack words
    // from sp + 16 on, which hold the other possible reading, are not written here.
    setRegister(8, sendSize);
    setRegister(9, recv);
    setRegister(10, recvSize);
    setRegister(11, end);
    return callWithStack(SifCallRpc, {kClient, rpc, mode, send}, {{0, endParam}});
  }

  // The maximum of 8 leaves room for the five signals the semaphore test adds up.
  int32_t makeSema(int32_t initial = 0, int32_t max = 8) { return s->createSema(initial, max, 0, 0); }
  // The id must name an existing semaphore, as the result of the lookup is used without a check.
  int32_t semaCount(int32_t id) { return s->findSema(id)->count; }
};

TEST_F(SifRpc, BindToASidTheIopServesMakesSyntheticServersInTurnAndTheSlotsWrap) {
  // Dirt in the first slot: a new record is zeroed but for its SID.
  fill(0x01F10000, 128, 0x40);
  // The dirt runs from 0x40 to 0xBF and has no zero byte, so the zeroed check below can only pass
  // if the bind cleared the record.
  ASSERT_EQ(v0(SifBindRpc, {kClient, 0x80000999u, 0x5}), 0);
  EXPECT_EQ(word(kClient + client::kServer), 0x01F10000u);
  EXPECT_EQ(word(0x01F10000), 0x80000999u);
  EXPECT_TRUE(zeroed(0x01F10004, 124));
  // One slot is used, so the index now names the second, the one the next new SID will take.
  EXPECT_EQ(SifRpcState::instance().scratch().serverIndex(), 1u);
  // The client record as a bind leaves it.
  EXPECT_EQ(word(kClient + client::kFirstWord), 0u);
  EXPECT_EQ(word(kClient + client::kId), 1u);
  // A bind stores -1, meaning no semaphore of the client's own; calls then fall back on the end
  // parameter.
  EXPECT_EQ(word(kClient + client::kSemaphore), 0xFFFFFFFFu);
  EXPECT_EQ(word(kClient + client::kMode), 5u);
  for (uint32_t offset = client::kRpcNumber; offset < client::kServer; offset += 4) {
    EXPECT_EQ(word(kClient + offset), 0u) << offset;
  }
  // A SID with a server already known reuses it and takes no slot.
  ASSERT_EQ(v0(SifBindRpc, {kClient + 64, 0x80000999u, 0}), 0);
  EXPECT_EQ(word(kClient + 64 + client::kServer), 0x01F10000u);
  EXPECT_EQ(word(kClient + 64 + client::kId), 2u);
  EXPECT_EQ(SifRpcState::instance().scratch().serverIndex(), 1u);
  // 511 further SIDs take the other slots; the next one is the first again.
  for (uint32_t i = 1; i < 512; ++i) ASSERT_EQ(v0(SifBindRpc, {kClient, 0x81000000u + i, 0}), 0);
  EXPECT_EQ(word(kClient + client::kServer), 0x01F10000u + 511 * 128);
  ASSERT_EQ(v0(SifBindRpc, {kClient, 0x82000000u, 0}), 0);
  EXPECT_EQ(word(kClient + client::kServer), 0x01F10000u);
  // The wrapped slot has been rewritten for the new SID; 0x80000999 no longer stands in it.
  EXPECT_EQ(word(0x01F10000), 0x82000000u);

  const SifRpcEvent bind = lastEvent();
  EXPECT_STREQ(bind.name, "BindRpc");
  EXPECT_EQ(bind.client, kClient);
  EXPECT_EQ(bind.server, 0x01F10000u);
  EXPECT_EQ(bind.sid, 0x82000000u);
  EXPECT_EQ(bind.result, 0);
}

TEST_F(SifRpc, OnlyTheFirstInitialisationResetsTheState) {
  ASSERT_EQ(v0(SifBindRpc, {kClient, kProbeSid, 0}), 0);
  const uint32_t server = word(kClient + client::kServer);
  // A second initialisation keeps the binding and the id counter.
  EXPECT_EQ(v0(SifInitRpc), 0);
  ASSERT_EQ(v0(SifBindRpc, {kClient + 64, kProbeSid, 0}), 0);
  // Id 2 shows that the counter went on; a reset would have handed out 1 again.
  EXPECT_EQ(word(kClient + 64 + client::kId), 2u);
  EXPECT_EQ(word(kClient + 64 + client::kServer), server);
  EXPECT_STREQ(lastEvent().name, "BindRpc");
  call(SifInitRpc);
  // A repeated initialisation changes no bindings but still leaves an event.
  EXPECT_STREQ(lastEvent().name, "InitRpc");
  {
    // The block releases the mutex before the restart and the next SifInitRpc, which work on the
    // same state from this thread.
    SifRpcState& state = SifRpcState::instance();
    std::lock_guard<std::mutex> lock(state.mutex());
    EXPECT_EQ(state.clients.size(), 2u);
    EXPECT_EQ(state.nextId, 3u);
  }
  // The first one of a run (after the test's restart) empties everything.
  SifRpcState::instance().restart();
  // The count is taken first so that the check proves a new log line, not one left from the
  // initialisation in SetUp.
  const size_t logged = RuntimeLog::instance().entries().size();
  call(SifInitRpc);
  EXPECT_GT(RuntimeLog::instance().entries().size(), logged);
  EXPECT_EQ(RuntimeLog::instance().entries().back().text, "[SifInitRpc] Initialized\n");
  SifRpcState& state = SifRpcState::instance();
  std::lock_guard<std::mutex> lock(state.mutex());
  EXPECT_TRUE(state.clients.empty());
  EXPECT_TRUE(state.servers.empty());
  EXPECT_EQ(state.nextId, 1u);
  EXPECT_EQ(state.scratch().serverIndex(), 0u);
}

TEST_F(SifRpc, CallArgumentsComeFromTheReadingThatIsPlausible) {
  ASSERT_EQ(v0(SifBindRpc, {kClient, kProbeSid, 0}), 0);
  // One way to read the five arguments that can come either from t0 to t3 and sp + 0 or from the
  // stack at sp + 16 to sp + 32.
  struct Reading {
    uint32_t sendSize, recv, recvSize, end, endParam;
  };
  struct Case {
    const char* what;
    Reading registers;
    Reading stack;
    // Zero leaves the choice to the plausibility checks. Other values decide it outright: the
    // stack value picks the stack, and the rest, even an unknown 7, pick the registers.
    int32_t answer;  // the IOP side's
    bool stackChosen;
  };
  const Reading goodRegisters{0x40, kRecv, 0x20, 0x00100400, 0x11};
  const Reading goodStack{0x80, kOther, 0x10, 0x00100500, 0x22};
  // A send size of 0x3000000 is 48 MiB, more than the 32 MiB of RDRAM, and so implausible. The
  // stack wins on plausibility only when the registers fail and it passes; even then an end
  // function in the registers alone keeps the registers, as the fourth case shows.
  const Case cases[] = {
      {"plausible registers", goodRegisters, goodStack, 0, false},
      {"t1 masks past RDRAM, the stack is plausible", {0x40, 0x90000000u, 0x20, 0, 0}, goodStack, 0, true},
      {"neither is plausible", {0x3000000, 0, 0, 0, 0}, {0x3000000, 0, 0, 0, 0}, 0, false},
      {"a register end function against none on the stack",
       {0x3000000, kRecv, 0x20, 0x00100400, 0x11},
       {0x80, kOther, 0x10, 0, 0x22},
       0,
       false},
      {"the IOP side says stack", goodRegisters, goodStack, kiln::iop::kRpcLayoutStack, true},
      {"the IOP side says registers", {0x40, 0x90000000u, 0x20, 0, 0}, goodStack, kiln::iop::kRpcLayoutRegisters,
       false},
      {"any other answer is registers", {0x40, 0x90000000u, 0x20, 0, 0}, goodStack, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the requests are cleared, so that each case finds its own at index 0. The queries pile
    // up, which is why the check after the loop can read the first case from the front.
    probe->requests.clear();
    probe->layoutAnswer = c.answer;
    const Reading& expected = c.stackChosen ? c.stack : c.registers;
    setRegister(8, c.registers.sendSize);
    setRegister(9, c.registers.recv);
    setRegister(10, c.registers.recvSize);
    setRegister(11, c.registers.end);
    // Both readings are laid out at once with different values, so a field taken from the wrong
    // one shows up in the request.
    const SyscallCall r = callWithStack(SifCallRpc, {kClient, 3, 0, kSend},
                                        {{0, c.registers.endParam},
                                         {16, c.stack.sendSize},
                                         {20, c.stack.recv},
                                         {24, c.stack.recvSize},
                                         {28, c.stack.end},
                                         {32, c.stack.endParam}});
    EXPECT_EQ(r.v0, 0);
    ASSERT_EQ(probe->requests.size(), 1u);
    const auto& q = probe->requests[0];
    // The send address is the fourth register argument in both readings and does not depend on the
    // choice.
    EXPECT_EQ(q.sendAddress, kSend);
    EXPECT_EQ(q.sendSize, expected.sendSize);
    EXPECT_EQ(q.recvAddress, expected.recv);
    EXPECT_EQ(q.recvSize, expected.recvSize);
    EXPECT_EQ(q.endFunction, expected.end);
    EXPECT_EQ(q.endParam, expected.endParam);
    // The chosen end function and parameter must also reach the client record, not just the
    // request.
    EXPECT_EQ(word(kClient + client::kEndFunction), expected.end);
    EXPECT_EQ(word(kClient + client::kEndParam), expected.endParam);
  }
  // The IOP side was shown both readings with their verdicts.
  const auto& query = probe->queries.front();
  EXPECT_EQ(query.sid, kProbeSid);
  EXPECT_EQ(query.rpcNumber, 3u);
  EXPECT_TRUE(query.registerPlausible);
  EXPECT_TRUE(query.stackPlausible);
  // The stack's end function is passed along even though this case settles on the registers.
  EXPECT_EQ(query.stackEndFunction, 0x00100500u);
}

TEST_F(SifRpc, TheReplyDecidesWhatTheReceiveBufferGets) {
  ASSERT_EQ(v0(SifBindRpc, {kClient, kProbeSid, 0}), 0);
  struct Case {
    const char* what;
    bool handled;
    uint32_t replyAddress;
    uint32_t send, sendSize, recvSize;
    // What the receive buffer should hold afterwards: its old bytes, the reply's, the send data or
    // zeros.
    enum { kUntouched, kFromReply, kFromSend, kZeroed } expect;
    uint32_t flags;
  };
  const Case cases[] = {
      {"answered in place", true, kRecv, kSend, 64, 16, Case::kUntouched, kRpcEventReplyHandled},
      {"answered elsewhere", true, kOther, kSend, 64, 16, Case::kFromReply, kRpcEventReplyHandled},
      {"unanswered: the send data", false, 0, kSend, 64, 16, Case::kFromSend,
       kRpcEventUnhandled | kRpcEventFilledFromSend},
      {"unanswered, send is receive", false, 0, kRecv, 64, 16, Case::kZeroed, kRpcEventUnhandled | kRpcEventZeroed},
      {"unanswered without send data", false, 0, 0, 0, 16, Case::kZeroed, kRpcEventUnhandled | kRpcEventZeroed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The three patterns cover separate value ranges, 0x10 to 0x4F, 0x80 to 0xBF and 0xC0 to 0xDF,
    // so the bytes found in the receive buffer tell which source they came from. They are laid
    // again for each case because the calls overwrite them.
    fill(kSend, 64, 0x10);
    fill(kOther, 64, 0x80);
    fill(kRecv, 32, 0xC0);
    probe->reply = {};
    probe->reply.handled = c.handled;
    probe->reply.replyAddress = c.replyAddress;
    EXPECT_EQ(callRpc(9, 0, c.send, c.sendSize, kRecv, c.recvSize).v0, 0);
    switch (c.expect) {
      case Case::kUntouched: EXPECT_TRUE(filledWith(kRecv, 32, 0xC0)); break;
      case Case::kFromReply: EXPECT_TRUE(filledWith(kRecv, 16, 0x80)); break;
      case Case::kFromSend: EXPECT_TRUE(filledWith(kRecv, 16, 0x10)); break;
      case Case::kZeroed: EXPECT_TRUE(zeroed(kRecv, 16)); break;
    }
    // Nothing past the receive size moves.
    EXPECT_EQ(rdram[kRecv + 16], static_cast<uint8_t>(0xC0 + 16));
    const SifRpcEvent e = lastEvent();
    EXPECT_STREQ(e.name, "CallRpc");
    EXPECT_EQ(e.flags, c.flags);
    EXPECT_EQ(e.resultAddress, c.replyAddress);
    EXPECT_EQ(e.recvCaptured, 16u);
    // The captured receive bytes equal the buffer after the call, so the capture comes after the
    // reply or the fallback fill.
    EXPECT_EQ(std::memcmp(e.recvBytes, rdram + kRecv, 16), 0);
    // The event keeps 16 of the 64 bytes sent; its send size, not this count, tells how long the
    // data was.
    EXPECT_EQ(e.sendCaptured, c.sendSize == 0 ? 0u : 16u);
    EXPECT_EQ(word(kClient + client::kRpcNumber), 9u);
  }
  // The unanswered send is copied only up to the smaller size.
  probe->reply = {};
  fill(kSend, 64, 0x10);
  fill(kRecv, 32, 0xC0);
  // The send size is 8 and the receive size 16: 8 bytes are copied, and byte 8 keeps its old 0xC8
  // and is not zeroed.
  callRpc(9, 0, kSend, 8, kRecv, 16);
  EXPECT_TRUE(filledWith(kRecv, 8, 0x10));
  EXPECT_EQ(rdram[kRecv + 8], static_cast<uint8_t>(0xC0 + 8));
}

TEST_F(SifRpc, ACallOfAnUnaddressableClientFailsAndBindsNothing) {
  EXPECT_EQ(v0(SifBindRpc, {0x40000000u, kProbeSid, 0}), -1);
  SifRpcEvent e = lastEvent();
  EXPECT_STREQ(e.name, "BindRpc");
  EXPECT_EQ(e.flags, kRpcEventNotAddressable);
  EXPECT_EQ(e.result, -1);
  EXPECT_EQ(e.server, 0u);

  // Set by hand because callRpc is tied to kClient, and this call needs a client outside memory.
  setRegister(8, 4);
  setRegister(9, kRecv);
  setRegister(10, 4);
  setRegister(11, 0);
  EXPECT_EQ(callWithStack(SifCallRpc, {0x40000000u, 2, 1, kSend}, {{0, 0}}).v0, -1);
  e = lastEvent();
  EXPECT_STREQ(e.name, "CallRpc");
  // Mode 1 adds the no-wait flag even to a failed call, and the arguments are recorded as well, so
  // the event still shows what was attempted.
  EXPECT_EQ(e.flags, kRpcEventNotAddressable | kRpcEventNoWait);
  EXPECT_EQ(e.result, -1);
  EXPECT_EQ(e.rpcNumber, 2u);
  EXPECT_EQ(e.recvAddress, kRecv);
  // The failure comes before the IOP side is asked.
  EXPECT_TRUE(probe->requests.empty());
  SifRpcState& state = SifRpcState::instance();
  std::lock_guard<std::mutex> lock(state.mutex());
  EXPECT_TRUE(state.clients.empty());
}

TEST_F(SifRpc, ReceiveModeIsZeroOnlyForANoWaitCallWithoutEndFunction) {
  ASSERT_EQ(v0(SifBindRpc, {kClient, 0x80000501u, 0}), 0);
  const uint32_t server = word(kClient + client::kServer);
  struct Case {
    uint32_t mode, end, receiveMode;
  };
  // 0x00200400 names no function: the call ends without running it.
  for (const Case c : {Case{1, 0, 0}, Case{1, 0x00200400, 1}, Case{0, 0, 1}}) {
    callRpc(5, c.mode, kSend, 8, kRecv, 8, c.end);
    EXPECT_EQ(word(server + server::kRecvMode), c.receiveMode) << c.mode << " " << c.end;
    // The call fills the server record too, with a link back to the calling client.
    EXPECT_EQ(word(server + server::kClient), kClient);
    EXPECT_EQ(word(server + server::kRpcNumber), 5u);
    EXPECT_EQ(word(server + server::kRecvAddress), kRecv);
  }
}

TEST_F(SifRpc, SemaphoresAreSignalledAsTheReplySaysAndOnlyWithIdsInRange) {
  ASSERT_EQ(v0(SifBindRpc, {kClient, kProbeSid, 0}), 0);
  const int32_t sema = makeSema();
  ASSERT_GT(sema, 0);
  probe->reply = {};
  probe->reply.handled = 1;
  probe->reply.signalSemaphoreNoWait = 1;
  probe->reply.signalSemaphore = 1;
  // Without a semaphore of its own (-1 from the bind) the call's is the end parameter.
  callRpc(1, 1, 0, 0, 0, 0, 0, static_cast<uint32_t>(sema));
  EXPECT_EQ(semaCount(sema), 2) << "no-wait: both signals";
  callRpc(1, 0, 0, 0, 0, 0, 0, static_cast<uint32_t>(sema));
  EXPECT_EQ(semaCount(sema), 3) << "a waiting call: only the second";
  // The client's own semaphore wins over the end parameter.
  writeWords(kClient + client::kSemaphore, {static_cast<uint32_t>(sema)});
  // The end parameter 0x9999 is a decoy: the count rises only if the id was read from the client
  // record.
  callRpc(1, 0, 0, 0, 0, 0, 0, 0x9999);
  EXPECT_EQ(semaCount(sema), 4);
  // Ids outside 1..0xFFFF are never signalled, even when their low half names one.
  writeWords(kClient + client::kSemaphore, {0xFFFFFFFFu});
  // Cut to 16 bits, 0x10000 + sema would be sema again, so the range must be tested on the full
  // value. Both calls are no-wait with both signal flags set, and the count must stay at 4.
  for (uint32_t id : {0x10000u + static_cast<uint32_t>(sema), 0u}) {
    callRpc(1, 1, 0, 0, 0, 0, 0, id);
    EXPECT_EQ(semaCount(sema), 4) << std::hex << id;
  }
  // An end function that names no function signals instead of running.
  probe->reply = {};
  // The reply now asks for no signal, so the step from 4 to 5 can only come from the end function
  // that could not be run.
  callRpc(1, 0, 0, 0, 0, 0, 0x00200400, static_cast<uint32_t>(sema));
  EXPECT_EQ(semaCount(sema), 5);
  const SifRpcEvent e = lastEvent();
  EXPECT_EQ(e.flags & kRpcEventEndTaken, 0u);
  EXPECT_EQ(e.semaphore, static_cast<uint32_t>(sema));
}

TEST_F(SifRpc, AnEeServerFunctionIsPushedOntoTheCallingThreadNotRunInline) {
  // SifRegisterRpc reads its second function, second buffer and queue from sp + 16, + 20 and + 24.
  // The v0 helper is given register arguments only, so these words must be zeroed and sp pointed
  // at them first.
  writeWords(kFrame + 16, {0, 0, 0});
  guest_shape::setGpr32(&caller, guest_shape::sp, kFrame);
  ASSERT_EQ(v0(SifRegisterRpc, {kServerRecord, 0x0E000009u, kernel_guest::kHandler, kServerBuffer}), 0);
  // The SID is already registered, so this bind finds the EE server and the call goes to its
  // function.
  ASSERT_EQ(v0(SifBindRpc, {kClient, 0x0E000009u, 0}), 0);
  fill(kSend, 16, 0x31);
  // Taken before the call: it is both the count to compare with and the depth whose stack the new
  // invocation gets.
  const size_t depth = s->findThread(1)->invocations.size();
  const SyscallCall r = callRpc(0x21, 0, kSend, 16, kRecv, 16);
  ASSERT_TRUE(r.transferred) << "the server function must run as a guest call";
  EeThread* thread = s->findThread(1);
  ASSERT_EQ(thread->invocations.size(), depth + 1);
  const EeInvocation& pushed = thread->invocations.back();
  EXPECT_EQ(pushed.kind(), EeInvocationKind::SifRpc);
  const R5900Context& ctx = pushed.context();
  EXPECT_EQ(ctx.pc, kernel_guest::kHandler);
  // The server function receives the rpc number, its registered buffer and the send size in a0 to
  // a2.
  EXPECT_EQ(gprLow32(ctx, ee_reg::kA0), 0x21u);
  EXPECT_EQ(gprLow32(ctx, ee_reg::kA1), kServerBuffer);
  EXPECT_EQ(gprLow32(ctx, ee_reg::kA2), 16u);
  EXPECT_EQ(gprLow32(ctx, ee_reg::kRa), 0u);
  EXPECT_EQ(gprLow32(ctx, ee_reg::kSp), s->cachedInvocationStack(1, static_cast<uint32_t>(depth)));
  // The send data reached the server's buffer before the call; the binding
  // is busy until the call has finished.
  EXPECT_TRUE(filledWith(kServerBuffer, 16, 0x31));
  // The pushed function has not run in this test, so the binding must still count as busy.
  EXPECT_EQ(v0(rpcBindingBusy, {kClient}), 1);
}

TEST_F(SifRpc, ClampedCopiesStopAtOneMebibyteAndWarnEightTimes) {
  fill(0x00400000, 0x20, 0x20);
  // Marks on both sides of the limit: offset 0xFFFFF is the last byte of 1 MiB and must arrive,
  // offset 0x100000 is the first beyond it and must not.
  rdram[0x00400000 + 0xFFFFF] = 0x5A;
  rdram[0x00400000 + 0x100000] = 0xA5;
  testing::internal::CaptureStderr();
  EXPECT_EQ(guestCopyClamped(rdram, 0x00800000, 0x00400000, 0x200000), 0x100000u);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out,
            "[SifCallRpc] clamping copy size from 2097152 to 1048576 bytes (dst=0x800000 src=0x400000)\n");
  EXPECT_EQ(rdram[0x00800000 + 0xFFFFF], 0x5A);
  EXPECT_EQ(rdram[0x00800000 + 0x100000], 0);
  testing::internal::CaptureStderr();
  // One byte over the limit is enough for a cut. The copy above used the first of eight warnings,
  // so these eight cuts write seven lines. The counts hold only if nothing was cut earlier in the
  // run.
  for (int i = 0; i < 8; ++i) guestCopyClamped(rdram, 0x00800000, 0x00400000, 0x100001);
  out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 7) << "the ninth cut is silent";
  // The fill has a counter of its own.
  testing::internal::CaptureStderr();
  // The copy warnings are used up by now, so a line here shows that the fill counts separately.
  EXPECT_EQ(guestZeroClamped(rdram, 0x00800000, 0x200000), 0x100000u);
  out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "[SifCallRpc] clamping zero size from 2097152 to 1048576 bytes (dst=0x800000)\n");
  // A copy ends at the first byte without memory, whichever side it is on
  // and whatever segment names it; each byte is resolved on its own.
  EXPECT_EQ(guestCopyClamped(rdram, 0x01FFFFF8, 0x00400000, 16), 8u);
  EXPECT_EQ(guestCopyClamped(rdram, 0x00500000, 0x81FFFFF8u, 16), 8u);
  EXPECT_EQ(guestCopyClamped(rdram, 0x70003FF8u, 0x00400000, 16), 8u);
  // 0xA0400000 is the uncached name of 0x00400000, which is why the comparison below reads the
  // plain address.
  EXPECT_EQ(guestCopyClamped(rdram, 0x00500000, 0xA0400000u, 16), 16u);
  EXPECT_EQ(std::memcmp(rdram + 0x00500000, rdram + 0x00400000, 16), 0);
  EXPECT_EQ(guestCopyClamped(nullptr, 0x00500000, 0x00400000, 16), 0u);
}

TEST(SifRpcEventRing, EventsFillTheSlotsOfTheirSequenceNumbers) {
  // The ring gets a state of its own instead of the shared instance, so its sequence starts from
  // nothing.
  SifScratchSlots slots;
  SifRpcState state(slots);
  for (uint32_t i = 1; i <= 256; ++i) {
    SifRpcEvent e;
    e.name = "CallRpc";
    e.rpcNumber = i;
    state.appendEvent(e);
  }
  // A copy, not a view: it must be fetched again after more events are added.
  auto ring = state.ring();
  EXPECT_EQ(ring[1].sequence, 1u);
  EXPECT_EQ(ring[255].rpcNumber, 255u);
  // The slot is the sequence number modulo 256. Number 256 goes to slot 0, and 257 replaces number
  // 1 in slot 1.
  EXPECT_EQ(ring[0].sequence, 256u);
  SifRpcEvent e;
  e.rpcNumber = 257;
  state.appendEvent(e);
  ring = state.ring();
  EXPECT_EQ(ring[1].sequence, 257u);
  EXPECT_EQ(ring[1].rpcNumber, 257u);
  EXPECT_EQ(state.eventSequence(), 257u);
  {
    std::lock_guard<std::mutex> lock(state.mutex());
    // The caller has to hold the mutex for this reset. The block gives it back before the ring and
    // the sequence are read again.
    state.resetLocked();
  }
  ring = state.ring();
  for (const SifRpcEvent& slot : ring) {
    EXPECT_EQ(slot.sequence, 0u);
    EXPECT_STREQ(slot.name, "");
  }
  EXPECT_EQ(state.eventSequence(), 0u);
}

// Sets the call's name, SID, number and sizes. Addresses, pc and captured bytes keep their
// defaults, so these events have no send bytes to print.
SifRpcEvent unhandledCall(uint32_t sid, uint32_t rpc, uint32_t sendSize, uint32_t recvSize) {
  SifRpcEvent e;
  e.name = "CallRpc";
  e.sid = sid;
  e.rpcNumber = rpc;
  e.sendSize = sendSize;
  e.recvSize = recvSize;
  return e;
}

TEST(SifUnhandledRpcReportTest, OneLinePerKeyAndAtMost128InARun) {
  SifUnhandledRpcReport report;
  SifRpcEvent e = unhandledCall(0x80000701u, 0x12, 3, 16);
  e.pc = 0x100abc;
  e.ra = 0x100ab0;
  e.sendAddress = 0x2000;
  e.recvAddress = 0x3000;
  e.sendCaptured = 3;
  e.sendBytes[0] = 0x01;
  e.sendBytes[1] = 0xAB;
  e.sendBytes[2] = 0x00;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(report.report(e, {"rom0:libsd", "cdrom0:/modules/snd.irx"}));
  // The key is the same, so nothing is written a second time, although the module list differs.
  EXPECT_FALSE(report.report(e, {}));
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out,
            "[IOP/RPC trace:unhandled] sid=0x80000701 rpc=0x12 pc=0x100abc ra=0x100ab0 send=0x2000/3 recv=0x3000/16 "
            "sendBytes=[01 AB 00] loadedModules=[rom0:libsd; cdrom0:/modules/snd.irx]\n");
  // Another send size is another key; no send data writes nothing between the brackets.
  SifRpcEvent empty = unhandledCall(0x80000701u, 0x12, 0, 16);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(report.report(empty, {}));
  out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find(" sendBytes=[] loadedModules=[]\n"), std::string::npos) << out;
  // Only "CallRpc" events are reported.
  SifRpcEvent bind = unhandledCall(1, 1, 1, 1);
  bind.name = "BindRpc";
  // The refused event must not use up a place: two keys are counted so far, and the 126 below fill
  // the limit exactly.
  EXPECT_FALSE(report.report(bind, {}));
  // 126 more keys make 128; nothing after that, however new.
  testing::internal::CaptureStderr();
  for (uint32_t i = 0; i < 126; ++i) EXPECT_TRUE(report.report(unhandledCall(0x1000u + i, 0, 0, 0), {}));
  // The 129th key. It is refused, and the line count of 126 shows that nothing was written for it.
  EXPECT_FALSE(report.report(unhandledCall(0x9999u, 0, 0, 0), {}));
  out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 126);
}

TEST(SifRpcStatisticsTest, NewKeysAndEvery2000thCallAreWrittenWhenOn) {
  SifRpcStatistics off(false);
  testing::internal::CaptureStderr();
  // Both occasions for output occur here, a new key and the 2000th call, and the switched-off
  // counter stays silent for both.
  for (int i = 0; i < 2000; ++i) off.count(0x80000400u, 5, 0, 48, 4, 0x100200);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  SifRpcStatistics on(true);
  testing::internal::CaptureStderr();
  on.count(0x80000400u, 5, 1, 48, 4, 0x100200);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "[rpc] new sid=0x80000400 fn=0x5 mode=1 send=48 recv=4 ra=0x100200\n");
  testing::internal::CaptureStderr();
  // These 1998 calls bring the total to 1999. Their key is known, so they add no line to the
  // capture.
  for (int i = 1; i < 1999; ++i) on.count(0x80000400u, 5, 1, 48, 4, 0x100200);
  // A send size above 0xFFFF mixes into the function bits of the key.
  on.count(0x80000701u, 0x8010, 0, 0x10002, 0, 0x100300);
  out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out,
            "[rpc] new sid=0x80000701 fn=0x8010 mode=0 send=65538 recv=0 ra=0x100300\n"
            "[rpc] 2000 calls: 80000400/5/48=1999 80000701/8011/2=1\n");
  EXPECT_EQ(on.total(), 2000u);
}

}  // namespace
