// The SIF command layer: which packets reach a handler and how, the send
// call's extra data (into IOP memory), the receive call, IOP memory
// allocation, the reboot request and the small entries.
#include <gtest/gtest.h>

#include <vector>

#include "kiln/iop/iop_system.h"
#include "ps2_iop_host_adapter.h"
#include "sif_commands.h"
#include "sif_registers_dma.h"
#include "sif_command_state.h"
#include "sif_fixture.h"
#include "sif_rpc_client.h"

namespace {

using namespace ps2_stubs;
using sif_test::SifFixture;

constexpr uint32_t kCommandId = 0x80000012u;
constexpr uint32_t kEeData = 0x00210000;
constexpr uint32_t kRecord = 0x00220000;
// The same number is a valid address in IOP memory and in EE RAM, so the send test can look in
// both places and tell where a copy landed.
constexpr uint32_t kIopBuffer = 0x00012000;

class SifCommands : public SifFixture {
 protected:
  // Byte i holds i + 1, so a packet of up to 255 bytes has no zero byte and its last byte equals
  // its length: in 16 bytes, index 15 holds 16.
  std::vector<uint8_t> packet(uint32_t length) {
    std::vector<uint8_t> bytes(length);
    for (uint32_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i + 1);
    return bytes;
  }
  std::vector<uint8_t> iopBytes(uint32_t address, uint32_t length) {
    std::vector<uint8_t> bytes(length);
    EXPECT_TRUE(runtime.readIopMemory(address, bytes.data(), length));
    return bytes;
  }
  // The packet lives only until this returns, while an accepted handler runs later, so the handler
  // sees the right bytes only if the dispatcher has copied them.
  bool dispatch(uint32_t length) {
    const std::vector<uint8_t> bytes = packet(length);
    return dispatchSifCommand(rdram, &runtime, kCommandId, bytes.data(), length);
  }
};

TEST_F(SifCommands, PacketsOf16To112BytesReachTheirHandlerAsAQueuedGuestCall) {
  call(registerSifCommandHandler, {kCommandId, kernel_guest::kHandler, 0xFFFFFF00u});
  struct Case {
    uint32_t length;
    bool delivered;
  };
  // The lengths sit on both sides of each limit: 15 and 113 are refused and queue nothing, 16 and
  // 112 each add one pending invocation.
  for (const Case c : {Case{15, false}, Case{16, true}, Case{112, true}, Case{113, false}}) {
    const size_t pending = s->pendingInvocationCount();
    EXPECT_EQ(dispatch(c.length), c.delivered) << c.length;
    EXPECT_EQ(s->pendingInvocationCount(), pending + (c.delivered ? 1 : 0)) << c.length;
  }
  // The handler runs on a copy of the packet on the guest heap with the
  // data word (sign-extended) as its second argument; the copy goes back to
  // the heap once it has returned.
  kernel_guest::log().marks.clear();
  // Up to here the accepted packets are only queued; run() lets their two handlers execute, which
  // gives the two marks checked below.
  stopWhenIdle = true;
  run();
  ASSERT_EQ(kernel_guest::log().marks.size(), 2u);
  for (const kernel_guest::Mark& m : kernel_guest::log().marks) {
    EXPECT_EQ(m.a0 % 16, 0u);
    EXPECT_GE(m.a0, runtime.guestHeapStart());
    EXPECT_EQ(m.a1, 0xFFFFFF00u);
  }
  // The handler has returned by now and its block is free again, as the last loop checks. Byte 15
  // can still be read because nothing has written over it.
  const uint32_t first = kernel_guest::log().marks[0].a0;
  EXPECT_EQ(rdram[first + 15], 16) << "the first packet's last byte";
  for (const HeapBlock& block : runtime.guestHeapBlocks()) EXPECT_TRUE(block.free) << std::hex << block.address;
}

// Every step uses the same command id, and a later registration takes the place of an earlier one.
// A working handler is registered before the removal and before each reset, so the refusal that
// follows is due to that step and not to a bad handler left over.
TEST_F(SifCommands, PacketsWithoutAHandlerThatRunsAreDropped) {
  EXPECT_FALSE(dispatch(16)) << "no handler";
  call(registerSifCommandHandler, {kCommandId, 0, 1});
  EXPECT_FALSE(dispatch(16)) << "handler 0";
  call(registerSifCommandHandler, {kCommandId, 0x00200400, 1});
  EXPECT_FALSE(dispatch(16)) << "a handler the guest-PC table does not know";
  call(registerSifCommandHandler, {kCommandId, kernel_guest::kHandler, 1});
  EXPECT_TRUE(dispatch(16));
  call(removeSifCommandHandler, {kCommandId});
  EXPECT_FALSE(dispatch(16)) << "removed";
  call(registerSifCommandHandler, {kCommandId, kernel_guest::kHandler, 1});
  EXPECT_EQ(v0(sifInitCommands), 0);
  EXPECT_FALSE(dispatch(16)) << "the command reset empties the table";
  const std::vector<uint8_t> bytes = packet(16);
  // With a working handler in the table again, the three refusals below can come only from the
  // null RAM, runtime or packet pointer.
  call(registerSifCommandHandler, {kCommandId, kernel_guest::kHandler, 1});
  EXPECT_FALSE(dispatchSifCommand(nullptr, &runtime, kCommandId, bytes.data(), 16));
  EXPECT_FALSE(dispatchSifCommand(rdram, nullptr, kCommandId, bytes.data(), 16));
  EXPECT_FALSE(dispatchSifCommand(rdram, &runtime, kCommandId, nullptr, 16));
  // resetSif, which every run makes, empties the table too.
  resetSif();
  EXPECT_FALSE(dispatch(16));
  EXPECT_EQ(v0(ps2_syscalls::sceSifGetReg, {4}), 0x20000);
}

TEST_F(SifCommands, SendCmdWritesItsExtraDataIntoIopMemoryNotLowEeRam) {
  // Fills 64 source bytes with 0x90 to 0xCF, of which 48 are sent. A copy that ran too far would
  // put 0xC0 at offset 48 of the destination, where the test expects 0.
  for (uint32_t i = 0; i < 64; ++i) rdram[kEeData + i] = static_cast<uint8_t>(0x90 + i);
  const std::vector<uint8_t> lowEe(rdram + kIopBuffer, rdram + kIopBuffer + 64);
  // The registers carry the command id, the packet, its size and the extra data's EE source; the
  // IOP destination and the byte count come from the stack at sp + 16 and sp + 20.
  EXPECT_EQ(callWithStack(sceSifSendCmd, {kCommandId, 0x00200000, 16, kEeData}, {{16, kIopBuffer}, {20, 48}}).v0, 1);
  const std::vector<uint8_t> moved = iopBytes(kIopBuffer, 48);
  EXPECT_EQ(moved, std::vector<uint8_t>(rdram + kEeData, rdram + kEeData + 48));
  EXPECT_EQ(iopBytes(kIopBuffer + 48, 1)[0], 0);
  EXPECT_EQ(std::vector<uint8_t>(rdram + kIopBuffer, rdram + kIopBuffer + 64), lowEe)
      << "EE RAM at the IOP address was written";
  // A destination outside IOP memory copies nothing and answers 0.
  EXPECT_EQ(callWithStack(sceSifSendCmd, {kCommandId, 0, 0, kEeData}, {{16, 0x001FFFF0}, {20, 48}}).v0, 0);
  // The range 0x001FFFF0 + 48 ends at 0x00200020, past the 2 MiB of IOP memory. The 16 bytes that
  // would have fitted stay zero too, so a destination is taken whole or not at all.
  EXPECT_EQ(iopBytes(0x001FFFF0, 16), std::vector<uint8_t>(16, 0));
  // Without extra data nothing moves and the answer is 1.
  EXPECT_EQ(callWithStack(sceSifSendCmd, {kCommandId, 0, 0, 0}, {{16, 0}, {20, 0}}).v0, 1);
  // The copy stops at the first EE byte without memory.
  EXPECT_EQ(callWithStack(sceSifSendCmd, {kCommandId, 0, 0, 0x01FFFFF8}, {{16, 0x00013000}, {20, 16}}).v0, 1);
  // From 0x01FFFFF8 only 8 of the 16 bytes lie below the 32 MiB end of EE RAM, so the second half
  // of the destination stays zero. Unlike a bad destination, a short source still answers 1.
  EXPECT_EQ(iopBytes(0x00013008, 8), std::vector<uint8_t>(8, 0));
}

TEST_F(SifCommands, GetOtherDataCopiesFromIopMemoryAndFillsTheReceiveRecord) {
  std::vector<uint8_t> bytes(32);
  for (uint32_t i = 0; i < 32; ++i) bytes[i] = static_cast<uint8_t>(0x40 + i);
  ASSERT_TRUE(runtime.writeIopMemory(kIopBuffer, bytes.data(), 32));
  // The arguments are the record, the IOP source, the EE destination and the size; the last three
  // are stored in the record at 0x10, 0x14 and 0x18.
  EXPECT_EQ(v0(sceSifGetOtherData, {kRecord, kIopBuffer, kEeData, 32}), 0);
  EXPECT_EQ(std::vector<uint8_t>(rdram + kEeData, rdram + kEeData + 32), bytes);
  EXPECT_EQ(word(kRecord + 0x10), kIopBuffer);
  EXPECT_EQ(word(kRecord + 0x14), kEeData);
  EXPECT_EQ(word(kRecord + 0x18), 32u);
  EXPECT_EQ(word(kRecord), 0u) << "other words are not touched";

  testing::internal::CaptureStderr();
  // One byte more than the 32 MiB of EE RAM (0x2000000) is refused with a logged line.
  EXPECT_EQ(v0(sceSifGetOtherData, {kRecord, kIopBuffer, kEeData, 0x2000001}), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "sceSifGetOtherData rejected oversized transfer size=0x2000001\n");
  // As an unsigned number, -4 is 0xFFFFFFFC and would exceed the size limit. The answer 0 shows
  // that a negative size counts as nothing to copy and not as an oversized transfer.
  EXPECT_EQ(v0(sceSifGetOtherData, {kRecord, kIopBuffer, kEeData, static_cast<uint32_t>(-4)}), 0);
  EXPECT_EQ(v0(sceSifGetOtherData, {kRecord, 0x001FFFF0, kEeData, 32}), -1) << "IOP range";
  EXPECT_EQ(v0(sceSifGetOtherData, {kRecord, kIopBuffer, 0x40000000u, 32}), -1) << "EE range";
}

TEST_F(SifCommands, IopMemoryRequestsAndTheSmallEntries) {
  const uint32_t heap = static_cast<uint32_t>(v0(allocIopHeap, {100}));
  EXPECT_NE(heap, 0u);
  EXPECT_EQ(heap % 64, 0u);
  const uint32_t system = static_cast<uint32_t>(v0(allocIopSystemMemory, {0, 200}));
  EXPECT_NE(system, 0u);
  EXPECT_EQ(system % 64, 0u);
  // The two blocks may lie in either order but must not overlap.
  EXPECT_TRUE(system >= heap + 100 || heap >= system + 200);
  EXPECT_EQ(v0(allocIopHeap, {0x400000}), 0) << "more than IOP memory";

  EXPECT_EQ(v0(returnFirstArgument, {0x80000001u}), static_cast<int32_t>(0x80000001u));
  EXPECT_EQ(v0(returnSecondArgument, {1, 0xFFFFFFFEu}), -2);
  EXPECT_EQ(v0(markSifCommandsReady), 0);
  // Puts a known value in v0 beforehand, so finding it unchanged shows that the stub writes no
  // result.
  guest_shape::setGpr32(&caller, ee_reg::kV0, 0x1234);
  call(guestPrintfStub, {0x00200000});
  EXPECT_EQ(gprLow32(caller, ee_reg::kV0), 0x1234u);

  // The reboot request resets the IOP library but not the SIF tables.
  call(registerSifCommandHandler, {kCommandId, kernel_guest::kHandler, 1});
  call(ps2_syscalls::SifInitRpc);
  // The handler and this binding are made before the reboot request, so the checks after it can
  // show that both survive.
  ASSERT_EQ(v0(ps2_syscalls::SifBindRpc, {0x00230000, kProbeSid, 0}), 0);
  EXPECT_EQ(v0(resetIopFromEe), 1);
  // The first two blocks were never given back, so getting the first address again means the
  // allocator itself was reset.
  EXPECT_EQ(static_cast<uint32_t>(v0(allocIopHeap, {100})), heap) << "IOP memory starts afresh";
  EXPECT_TRUE(dispatch(16));
  EXPECT_EQ(v0(ps2_syscalls::rpcBindingBusy, {0x00230000}), 0);
  // The client table is read directly and needs the state's mutex. It is locked after the last
  // handler call, so no handler runs while the test holds it.
  std::lock_guard<std::mutex> lock(ps2_syscalls::SifRpcState::instance().mutex());
  EXPECT_EQ(ps2_syscalls::SifRpcState::instance().clients.count(0x00230000), 1u);
}

}  // namespace
