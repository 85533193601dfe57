// The SIF guest (guest/sif_guest.c) as generated code on the real kernel,
// with the native IOP services answering (KILN_NO_IOP=1): an EE-side server
// function and an end function pushed onto the calling thread, the
// memory-card service writing a file of the card folder, end functions that
// are no function, and IOP-to-EE command packets crossing from the IOP
// thread. The sound RPC, which needs the audio device, is
// sif_guest_sound_test.cpp.
#include <gtest/gtest.h>

#include "host_files.h"
#include "sif_guest_fixture.h"
#include "sif_rpc_state.h"

namespace {

using sif_test::SifGuest;

TEST_F(SifGuest, EeServerFunctionAndEndFunctionRunOnTheCallingThread) {
  auto v = runScenario(1);
  EXPECT_EQ(v["queue-first-is-a"], "1");
  EXPECT_EQ(v["a-next-is-b"], "1") << "registering a queued server again cut the queue";
  EXPECT_EQ(v["b-next"], "0");
  EXPECT_EQ(v["bind"], "0");
  EXPECT_EQ(v["bound-to-a"], "1");
  EXPECT_EQ(v["client-buff-is-a"], "1");
  EXPECT_EQ(v["call"], "0");
  // The server function's reply: 100 + rpc 7, the send size, 21 * 2 and the
  // RPC number the call wrote into the server record.
  EXPECT_EQ(v["recv0"], "6b");
  EXPECT_EQ(v["recv1"], "8");
  EXPECT_EQ(v["recv2"], "2a");
  EXPECT_EQ(v["recv3"], "7");
  // The binding is busy inside both guest calls and free once the call has
  // finished.
  EXPECT_EQ(v["busy-in-server"], "1");
  EXPECT_EQ(v["busy-in-end"], "1");
  EXPECT_EQ(v["end-param"], "77");
  EXPECT_EQ(v["busy-after"], "0");
  EXPECT_EQ(v["server-buffer0"], "64") << "the send data is copied into the server's buffer";
  EXPECT_EQ(v["server-size"], "8");
  EXPECT_EQ(v["server-client-is-ours"], "1");
  EXPECT_EQ(v["removed-b"], "1");
  EXPECT_EQ(v["a-next-after-remove"], "0");

  // The ring holds the call, finished with its end function after a guest call.
  const auto& state = ps2_syscalls::SifRpcState::instance();
  const auto ring = state.ring();
  const auto& last = ring[state.eventSequence() % ps2_syscalls::SifRpcState::kRingSize];
  EXPECT_STREQ(last.name, "CallRpc");
  EXPECT_EQ(last.rpcNumber, 7u);
  EXPECT_EQ(last.sid, 0x0E000001u);
  EXPECT_EQ(last.flags, ps2_syscalls::kRpcEventEndTaken | ps2_syscalls::kRpcEventGuestCall);
  EXPECT_EQ(last.sendCaptured, 8u);
  EXPECT_EQ(last.recvCaptured, 16u);
  EXPECT_EQ(last.recvBytes[0], 0x6B);
  EXPECT_EQ(last.threadId, 1);
}

TEST_F(SifGuest, MemoryCardServiceAnswersThroughRpcAndWritesTheCardFolder) {
  auto v = runScenario(2);
  EXPECT_EQ(v["module-ok"], "1");
  EXPECT_EQ(v["bind"], "0");
  EXPECT_EQ(v["init0"], "0");
  EXPECT_EQ(v["init1"], "205");
  EXPECT_EQ(v["init2"], "206");
  EXPECT_EQ(v["open-write-ok"], "1");
  EXPECT_EQ(v["write"], "b");
  EXPECT_EQ(v["close"], "0");
  EXPECT_EQ(v["open-read-ok"], "1");
  EXPECT_EQ(v["read"], "b");
  EXPECT_EQ(v["close-again"], "0");
  EXPECT_EQ(v["same-text"], "1");
  EXPECT_EQ(v["missing"], "1") << "opening a missing file answers a negative result";
  const std::vector<uint8_t> file = kiln_test::readHostFile(folder / "mc0" / "sifsave.bin");
  EXPECT_EQ(std::string(file.begin(), file.end()), "hello card\n");
}

TEST_F(SifGuest, EndFunctionsThatAreNoFunctionSignalTheSemaphoreOrRunTheLowerAlias) {
  auto v = runScenario(4);
  EXPECT_EQ(v["bind"], "0");
  EXPECT_EQ(v["call"], "0");
  EXPECT_EQ(v["recv-from-send"], "1");
  EXPECT_EQ(v["signalled"], "1");
  EXPECT_EQ(v["not-twice"], "fffffe5d");  // -419: signalled once
  EXPECT_EQ(v["alias-ran"], "55");
}

TEST_F(SifGuest, CommandPacketsFromTheIopThreadWaitForTheSchedulerAndRunTheGuestHandler) {
  auto v = runScenario(5);
  EXPECT_EQ(v["queued"], "1");
  EXPECT_EQ(v["got4"], "104");
  EXPECT_EQ(v["got7"], "107");
  EXPECT_EQ(v["data"], "c0de");
  EXPECT_EQ(v["aligned"], "1");
  EXPECT_EQ(v["direct"], "1");
  EXPECT_EQ(v["got4-again"], "222");
  EXPECT_EQ(v["too-short"], "0");
  EXPECT_EQ(v["removed"], "0");
  EXPECT_EQ(v["count"], "2");
  // Every packet copy went back to the guest heap.
  for (const HeapBlock& block : runtime.guestHeapBlocks()) EXPECT_TRUE(block.free) << std::hex << block.address;
}

}  // namespace
