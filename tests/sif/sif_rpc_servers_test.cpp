// EE-side servers and queues: registration fills the record and links it on
// its queue, re-points clients bound before it, and keeps the chain when a
// queued server registers again; the queue list; unlinking; chains that are
// damaged or circular end the walk.
#include <gtest/gtest.h>

#include "sif_fixture.h"
#include "sif_rpc_client.h"
#include "sif_rpc_servers.h"

namespace {

using namespace ps2_syscalls;
using sif_test::SifFixture;
namespace server = sif_server;
namespace queue = sif_queue;
namespace client = sif_client;

// The addresses keep the records apart: registration writes 68 bytes and the servers are 0x100
// apart, so filling one cannot touch the next.
constexpr uint32_t kServerA = 0x00200000;
constexpr uint32_t kServerB = 0x00200100;
constexpr uint32_t kServerC = 0x00200200;
constexpr uint32_t kQueue1 = 0x00201000;
constexpr uint32_t kQueue2 = 0x00201100;
constexpr uint32_t kQueue3 = 0x00201200;
constexpr uint32_t kClient = 0x00202000;

class SifServers : public SifFixture {
 protected:
  void SetUp() override {
    SifFixture::SetUp();
    call(SifInitRpc);
  }

  // SifRegisterRpc with its last three arguments on the stack.
  int32_t registerServer(uint32_t record, uint32_t sid, uint32_t function, uint32_t buffer, uint32_t queueRecord,
                         uint32_t secondFunction = 0, uint32_t secondBuffer = 0) {
    // The first four arguments go in registers, and the guest order on the stack is second
    // function, second buffer, queue. The helper takes the queue earlier so that the two optional
    // values can be left out.
    return callWithStack(SifRegisterRpc, {record, sid, function, buffer},
                         {{16, secondFunction}, {20, secondBuffer}, {24, queueRecord}})
        .v0;
  }
  // Reads the head of the queue list under the state's mutex and drops the lock on return. Don't
  // use it while holding that mutex, which one thread cannot lock twice.
  uint32_t activeQueue() {
    std::lock_guard<std::mutex> lock(SifRpcState::instance().mutex());
    return SifRpcState::instance().activeQueue;
  }
  // Looks in the SID map, not in guest memory, and gives 0 for a SID without an entry.
  uint32_t registeredServer(uint32_t sid) {
    std::lock_guard<std::mutex> lock(SifRpcState::instance().mutex());
    const auto& servers = SifRpcState::instance().servers;
    const auto it = servers.find(sid);
    return it == servers.end() ? 0 : it->second.server;
  }
};

TEST_F(SifServers, RegistrationFillsTheRecordAndLinksItOnItsQueueOnce) {
  // Old contents everywhere: registration writes the whole record.
  for (uint32_t i = 0; i < 68; i += 4) writeWords(kServerA + i, {0xEEEEEEEEu});
  ASSERT_EQ(v0(addRpcQueue, {kQueue1, 7}), 0);
  ASSERT_EQ(registerServer(kServerA, 0x0E000001u, 0x00100400, 0x00203000, kQueue1, 0x00100500, 0x00204000), 0);
  EXPECT_EQ(word(kServerA + server::kSid), 0x0E000001u);
  EXPECT_EQ(word(kServerA + server::kFunction), 0x00100400u);
  EXPECT_EQ(word(kServerA + server::kBuffer), 0x00203000u);
  EXPECT_EQ(word(kServerA + server::kSendSize), 0u);
  EXPECT_EQ(word(kServerA + server::kSecondFunction), 0x00100500u);
  EXPECT_EQ(word(kServerA + server::kSecondBuffer), 0x00204000u);
  // Ten words, 0x18 to 0x3C, must have lost their 0xEEEEEEEE and read zero. The queue word is
  // checked apart because it is not zero.
  for (uint32_t offset = 0x18; offset < 0x40; offset += 4) EXPECT_EQ(word(kServerA + offset), 0u) << offset;
  EXPECT_EQ(word(kServerA + server::kQueue), kQueue1);
  EXPECT_EQ(word(kQueue1 + queue::kFirstServer), kServerA);
  EXPECT_EQ(registeredServer(0x0E000001u), kServerA);
  const SifRpcEvent e = lastEvent();
  EXPECT_STREQ(e.name, "RegisterRpc");
  EXPECT_EQ(e.server, kServerA);
  // The event has no fields of its own for a registration: the send address carries the buffer,
  // the receive address the second buffer, the result address the queue and the end function the
  // second function.
  EXPECT_EQ(e.sendAddress, 0x00203000u);
  EXPECT_EQ(e.recvAddress, 0x00204000u);
  EXPECT_EQ(e.resultAddress, kQueue1);
  EXPECT_EQ(e.endFunction, 0x00100500u);

  ASSERT_EQ(registerServer(kServerB, 0x0E000002u, 0x00100400, 0, kQueue1), 0);
  ASSERT_EQ(registerServer(kServerC, 0x0E000003u, 0x00100400, 0, kQueue1), 0);
  EXPECT_EQ(word(kServerA + server::kNext), kServerB);
  EXPECT_EQ(word(kServerB + server::kNext), kServerC);
  // Registering queued servers again links nothing twice and keeps the
  // servers after them on the queue.
  ASSERT_EQ(registerServer(kServerC, 0x0E000003u, 0x00100400, 0, kQueue1), 0);
  // A heads the chain, so it is the harder case than C: a refill that cleared its next link would
  // drop both B and C from the queue.
  ASSERT_EQ(registerServer(kServerA, 0x0E000001u, 0x00100400, 0, kQueue1), 0);
  EXPECT_EQ(word(kQueue1 + queue::kFirstServer), kServerA);
  EXPECT_EQ(word(kServerA + server::kNext), kServerB);
  EXPECT_EQ(word(kServerB + server::kNext), kServerC);
  EXPECT_EQ(word(kServerC + server::kNext), 0u);

  // An unaddressable record fails and is recorded so.
  EXPECT_EQ(registerServer(0x40000000u, 0x0E000004u, 0, 0, kQueue1), -1);
  EXPECT_EQ(lastEvent().flags, kRpcEventNotAddressable);
  EXPECT_EQ(lastEvent().result, -1);
  // The failed call must leave the SID map alone too, or a later bind could find a server whose
  // record cannot be read.
  EXPECT_EQ(registeredServer(0x0E000004u), 0u);
}

TEST_F(SifServers, ARegistrationRepointsEveryClientBoundToItsSid) {
  // In native mode a bind gets a synthetic server; the registration replaces it.
  ASSERT_EQ(v0(SifBindRpc, {kClient, 0x0E000010u, 0}), 0);
  ASSERT_EQ(v0(SifBindRpc, {kClient + 64, 0x0E000010u, 0}), 0);
  // This client is bound to a neighbouring SID as a control: the registration below must not touch
  // it.
  ASSERT_EQ(v0(SifBindRpc, {kClient + 128, 0x0E000011u, 0}), 0);
  const uint32_t synthetic = word(kClient + client::kServer);
  ASSERT_NE(synthetic, 0u);
  // A queue of 0 is allowed: the server enters the SID map and its clients are updated without any
  // queue being involved.
  ASSERT_EQ(registerServer(kServerA, 0x0E000010u, 0x00100400, 0x00203000, 0, 0, 0x00204000), 0);
  for (uint32_t c : {kClient, kClient + 64}) {
    EXPECT_EQ(word(c + client::kServer), kServerA);
    EXPECT_EQ(word(c + client::kServerBuffer), 0x00203000u);
    EXPECT_EQ(word(c + client::kServerSecondBuffer), 0x00204000u);
  }
  EXPECT_NE(word(kClient + 128 + client::kServer), kServerA);
  // A later registration of the same SID replaces the map entry.
  ASSERT_EQ(registerServer(kServerB, 0x0E000010u, 0x00100400, 0x00205000, 0), 0);
  EXPECT_EQ(registeredServer(0x0E000010u), kServerB);
  EXPECT_EQ(word(kClient + client::kServer), kServerB);
}

TEST_F(SifServers, TheQueueListGrowsAtItsEndAndUnlinksAnyQueue) {
  // Six words of 9 stand in for old contents, so that the zeros and links checked below must come
  // from addRpcQueue.
  for (uint32_t q : {kQueue1, kQueue2, kQueue3}) writeWords(q, {9, 9, 9, 9, 9, 9});
  ASSERT_EQ(v0(addRpcQueue, {kQueue1, 3}), 0);
  ASSERT_EQ(v0(addRpcQueue, {kQueue2, 4}), 0);
  ASSERT_EQ(v0(addRpcQueue, {kQueue3, 5}), 0);
  // Set up again while listed: not linked twice, and the queues after it stay.
  ASSERT_EQ(v0(addRpcQueue, {kQueue2, 6}), 0);
  EXPECT_EQ(activeQueue(), kQueue1);
  EXPECT_EQ(word(kQueue1 + queue::kNext), kQueue2);
  EXPECT_EQ(word(kQueue2 + queue::kNext), kQueue3);
  EXPECT_EQ(word(kQueue3 + queue::kNext), 0u);
  // Setting up a listed queue again still takes the new thread id: 6 replaces 4, while its next
  // link to the third queue survives.
  EXPECT_EQ(word(kQueue2 + queue::kThreadId), 6u);
  for (uint32_t offset = 4; offset < 0x14; offset += 4) EXPECT_EQ(word(kQueue1 + offset), 0u);
  // Unlinking answers with the queue's address on success and 0 when nothing was removed, which
  // covers both an unlisted queue and a null one.
  EXPECT_EQ(v0(unlinkRpcQueue, {0x00209000}), 0) << "not listed";
  EXPECT_EQ(v0(unlinkRpcQueue, {0}), 0);
  EXPECT_EQ(static_cast<uint32_t>(v0(unlinkRpcQueue, {kQueue2})), kQueue2);
  EXPECT_EQ(word(kQueue1 + queue::kNext), kQueue3);
  // Removing the head has no predecessor to patch, so the active queue itself must move on, here
  // to the third queue because the second is already gone.
  EXPECT_EQ(static_cast<uint32_t>(v0(unlinkRpcQueue, {kQueue1})), kQueue1);
  EXPECT_EQ(activeQueue(), kQueue3);
  EXPECT_EQ(v0(addRpcQueue, {0x40000000u, 1}), -1);
}

TEST_F(SifServers, UnlinkingAServerFromItsQueueKeepsItsSidRegistered) {
  ASSERT_EQ(v0(addRpcQueue, {kQueue1, 3}), 0);
  for (uint32_t s : {kServerA, kServerB, kServerC}) {
    // Adding the record address makes the SIDs distinct: server A gets 0x0E200020 and server B
    // 0x0E200120.
    ASSERT_EQ(registerServer(s, 0x0E000020u + s, 0x00100400, 0, kQueue1), 0);
  }
  EXPECT_EQ(static_cast<uint32_t>(v0(unlinkRpcServer, {kServerB, kQueue1})), kServerB);
  EXPECT_EQ(word(kServerA + server::kNext), kServerC);
  // The removed record's own link is cleared as well, so B no longer leads into a chain it has
  // left.
  EXPECT_EQ(word(kServerB + server::kNext), 0u);
  EXPECT_EQ(registeredServer(0x0E000020u + kServerB), kServerB);
  EXPECT_EQ(v0(unlinkRpcServer, {kServerB, kQueue1}), 0) << "no longer on the queue";
  EXPECT_EQ(static_cast<uint32_t>(v0(unlinkRpcServer, {kServerA, kQueue1})), kServerA);
  EXPECT_EQ(word(kQueue1 + queue::kFirstServer), kServerC);
  EXPECT_EQ(v0(unlinkRpcServer, {0, kQueue1}), 0);
  // Unlinking reports an unaddressable queue as 0, the same as "not found", where registration and
  // addRpcQueue answer -1 for a bad record.
  EXPECT_EQ(v0(unlinkRpcServer, {kServerC, 0x40000000u}), 0);
}

TEST_F(SifServers, ACircularChainEndsTheWalkInsteadOfHanging) {
  ASSERT_EQ(v0(addRpcQueue, {kQueue1, 3}), 0);
  ASSERT_EQ(registerServer(kServerA, 0x0E000030u, 0x00100400, 0, kQueue1), 0);
  ASSERT_EQ(registerServer(kServerB, 0x0E000031u, 0x00100400, 0, kQueue1), 0);
  writeWords(kServerB + server::kNext, {kServerA});  // damaged: B points back at A
  // The chain A, B, A has no end to append to. The registration still succeeds, but C is not on
  // the queue, as the unlink that follows shows by returning 0.
  EXPECT_EQ(registerServer(kServerC, 0x0E000032u, 0x00100400, 0, kQueue1), 0);
  EXPECT_EQ(v0(unlinkRpcServer, {kServerC, kQueue1}), 0);
  // The queue is both the head and its own successor, the shortest possible loop. A walk that only
  // stopped at a zero link would never return, so a regression here shows as a hang, not a failed
  // check.
  writeWords(kQueue1 + queue::kNext, {kQueue1});  // a queue list that loops
  EXPECT_EQ(v0(addRpcQueue, {kQueue2, 4}), 0);
  EXPECT_EQ(v0(unlinkRpcQueue, {kQueue3}), 0);
}

}  // namespace
