/*
 * Edits linked lists that live in guest memory: queues chained from activeQueue, and servers
 * chained from each queue's first-server word. The handlers take their arguments from guest
 * registers, registration also from the stack, and change the links under the state mutex. The
 * chain helpers serve both lists, given the link's offset and the record's size, and check that a
 * record is addressable before touching it. Re-adding a listed record must keep its link, or
 * everything after it would drop out of the chain.
 */
#include "sif_rpc_servers.h"

#include <mutex>

#include "context_words.h"
#include "ee_syscall_abi.h"
#include "runtime_log.h"
#include "sif_guest_records.h"
#include "sif_rpc_client.h"
#include "sif_rpc_state.h"

namespace ps2_syscalls {
namespace {

using ee_syscall_abi::setResult;
using ee_syscall_abi::setResultWord;
namespace server = sif_server;
namespace queue = sif_queue;

uint32_t reg(const R5900Context* ctx, int r) { return gprLow32(*ctx, r); }

// The word at `offset` of the record at `address`, when that record is
// addressable.
bool linkOf(uint8_t* rdram, uint32_t address, uint32_t offset, uint32_t bytes, uint32_t& link) {
  GuestRecord record(rdram, address, bytes);
  if (!record) return false;
  link = record.word(offset);
  return true;
}

bool setLink(uint8_t* rdram, uint32_t address, uint32_t offset, uint32_t bytes, uint32_t value) {
  GuestRecord record(rdram, address, bytes);
  if (!record) return false;
  record.setWord(offset, value);
  return true;
}

// Whether `target` is in the chain that starts at `first`, following the
// word at `offset` of each record.
bool chainHolds(uint8_t* rdram, uint32_t first, uint32_t offset, uint32_t bytes, uint32_t target) {
  uint32_t at = first;
  for (uint32_t step = 0; at != 0 && step < kRpcChainWalkLimit; ++step) {
    if (at == target) return true;
    // The address goes in by value and the link comes back by reference, so the cursor can serve
    // as both.
    if (!linkOf(rdram, at, offset, bytes, at)) return false;
  }
  return false;
}

// Appends `record` at the first link of 0 after `first`; nothing when it is
// already there, a record on the way is not addressable, or the walk is too
// long.
void appendToChain(uint8_t* rdram, uint32_t first, uint32_t offset, uint32_t bytes, uint32_t record) {
  // The first address must not be 0, and the new record's own link must already be 0 so that it
  // ends the chain. With A, B linked, appending C finds B's link 0 and writes C there.
  uint32_t at = first;
  for (uint32_t step = 0; step < kRpcChainWalkLimit; ++step) {
    if (at == record) return;
    uint32_t next = 0;
    if (!linkOf(rdram, at, offset, bytes, next)) return;
    if (next == 0) {
      setLink(rdram, at, offset, bytes, record);
      return;
    }
    at = next;
  }
}

// Unlinks `target` from the chain that the word at `headOffset` of `head`
// starts; true when found. The target's own link is the caller's.
bool unlinkFromChain(uint8_t* rdram, uint32_t first, uint32_t offset, uint32_t bytes, uint32_t target,
                     uint32_t targetNext) {
  // Looks only at links, never at the first record itself, so callers handle a target at the head.
  // The target must not be 0, since the last record's link would match it. For A, B, C, removing B
  // writes C into A's link.
  uint32_t at = first;
  for (uint32_t step = 0; at != 0 && step < kRpcChainWalkLimit; ++step) {
    uint32_t next = 0;
    if (!linkOf(rdram, at, offset, bytes, next)) return false;
    if (next == target) return setLink(rdram, at, offset, bytes, targetNext);
    at = next;
  }
  return false;
}

}  // namespace

void SifRegisterRpc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  SifRpcState& state = SifRpcState::instance();
  const uint32_t serverAddress = reg(ctx, ee_reg::kA0);
  const uint32_t sid = reg(ctx, ee_reg::kA1);
  const uint32_t function = reg(ctx, ee_reg::kA2);
  const uint32_t buffer = reg(ctx, ee_reg::kA3);
  const uint32_t sp = reg(ctx, ee_reg::kSp);
  const uint32_t secondFunction = guestWordOrZero(rdram, sp + 16);
  const uint32_t secondBuffer = guestWordOrZero(rdram, sp + 20);
  const uint32_t queueAddress = guestWordOrZero(rdram, sp + 24);

  SifRpcEvent event;
  event.name = "RegisterRpc";
  stampRpcEvent(event, *ctx, runtime);
  event.server = serverAddress;
  event.sid = sid;
  event.sendAddress = buffer;
  event.recvAddress = secondBuffer;
  event.resultAddress = queueAddress;
  event.endFunction = secondFunction;

  GuestRecord record(rdram, serverAddress, server::kBytes);
  if (!record) {
    // Leaves before the state mutex is taken, because tracing the failure locks that mutex itself.
    return setResult(ctx, traceUnaddressableRecord(event));
  }
  {
    std::lock_guard<std::mutex> lock(state.mutex());
    uint32_t firstServer = 0;
    // Without a usable queue the server is still filled in and mapped to its SID; it is only left
    // out of the chain.
    const bool queueUsable =
        queueAddress != 0 && linkOf(rdram, queueAddress, queue::kFirstServer, queue::kBytes, firstServer);
    // Registering a server again keeps its place in its queue and the
    // servers linked after it.
    const bool alreadyQueued =
        queueUsable && chainHolds(rdram, firstServer, server::kNext, server::kBytes, serverAddress);
    // Has to be read before the record is rewritten below, which clears this word.
    const uint32_t keptNext = alreadyQueued ? record.word(server::kNext) : 0;

    record.setWord(server::kSid, sid);
    record.setWord(server::kFunction, function);
    record.setWord(server::kBuffer, buffer);
    record.setWord(server::kSendSize, 0);
    record.setWord(server::kSecondFunction, secondFunction);
    record.setWord(server::kSecondBuffer, secondBuffer);
    // Clears 0x18 up to 0x3F, the client and receive fields and the next link at 0x38, so the link
    // is written afterwards. The queue word at 0x40 lies just outside.
    record.zero(0x18, 0x40 - 0x18);
    record.setWord(server::kNext, keptNext);
    record.setWord(server::kQueue, queueAddress);

    if (queueUsable && !alreadyQueued) {
      if (firstServer == 0) {
        // An empty queue has no server record to append to, so the head word in the queue itself
        // takes the address.
        setLink(rdram, queueAddress, queue::kFirstServer, queue::kBytes, serverAddress);
      } else {
        appendToChain(rdram, firstServer, server::kNext, server::kBytes, serverAddress);
      }
    }
    // A SID maps to one server: registering another record for it replaces the entry, while the
    // earlier record stays in its queue.
    state.servers[sid] = SifRpcServerEntry{sid, serverAddress};
    for (const auto& [clientAddress, binding] : state.clients) {
      if (binding.sid != sid) continue;
      GuestRecord client(rdram, clientAddress, sif_client::kBytes);
      if (!client) continue;
      client.setWord(sif_client::kServer, serverAddress);
      client.setWord(sif_client::kServerBuffer, buffer);
      client.setWord(sif_client::kServerSecondBuffer, secondBuffer);
    }
  }
  RUNTIME_LOG("[SifRegisterRpc] sid=0x" << std::hex << sid << " sd=0x" << serverAddress << std::dec << '\n');
  // Runs after the block above has released the state mutex, which appending an event takes again.
  appendRpcTrace(event);
  setResult(ctx, 0);
}

void addRpcQueue(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  SifRpcState& state = SifRpcState::instance();
  const uint32_t queueAddress = reg(ctx, ee_reg::kA0);
  GuestRecord record(rdram, queueAddress, queue::kBytes);
  if (!record) return setResult(ctx, -1);
  std::lock_guard<std::mutex> lock(state.mutex());
  // Setting up a listed queue again keeps its place and the queues after it.
  const bool listed = state.activeQueue != 0 &&
                      chainHolds(rdram, state.activeQueue, queue::kNext, queue::kBytes, queueAddress);
  const uint32_t keptNext = listed ? record.word(queue::kNext) : 0;
  record.setWord(queue::kThreadId, reg(ctx, ee_reg::kA1));
  // Clears 0x04 to 0x13, including the first-server word at 0x08, so a queue set up again starts
  // with no servers although it keeps its place in the list.
  record.zero(0x04, queue::kNext - 0x04);
  record.setWord(queue::kNext, keptNext);
  if (state.activeQueue == 0) {
    state.activeQueue = queueAddress;
  } else if (!listed) {
    appendToChain(rdram, state.activeQueue, queue::kNext, queue::kBytes, queueAddress);
  }
  setResult(ctx, 0);
}

void unlinkRpcQueue(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  SifRpcState& state = SifRpcState::instance();
  const uint32_t queueAddress = reg(ctx, ee_reg::kA0);
  if (queueAddress == 0) return setResult(ctx, 0);
  std::lock_guard<std::mutex> lock(state.mutex());
  if (state.activeQueue == 0) return setResult(ctx, 0);
  uint32_t next = 0;
  const bool hasNext = linkOf(rdram, queueAddress, queue::kNext, queue::kBytes, next);
  if (state.activeQueue == queueAddress) {
    // The next queue becomes the head; if the record cannot be read the list becomes empty.
    state.activeQueue = hasNext ? next : 0;
    return setResultWord(ctx, queueAddress);
  }
  // The removed queue's own link stays as it was; addRpcQueue writes 0 there when it lists the
  // queue again.
  const bool found = hasNext && unlinkFromChain(rdram, state.activeQueue, queue::kNext, queue::kBytes, queueAddress, next);
  setResultWord(ctx, found ? queueAddress : 0);
}

void unlinkRpcServer(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  SifRpcState& state = SifRpcState::instance();
  const uint32_t serverAddress = reg(ctx, ee_reg::kA0);
  const uint32_t queueAddress = reg(ctx, ee_reg::kA1);
  uint32_t first = 0;
  uint32_t next = 0;
  if (rdram == nullptr || serverAddress == 0 || !linkOf(rdram, queueAddress, queue::kFirstServer, queue::kBytes, first) ||
      !linkOf(rdram, serverAddress, server::kNext, server::kBytes, next)) {
    return setResult(ctx, 0);
  }
  std::lock_guard<std::mutex> lock(state.mutex());
  bool found = false;
  if (first == serverAddress) {
    // With S1, S2 queued, removing S1 makes S2 the queue's first server; removing the only server
    // stores 0.
    found = setLink(rdram, queueAddress, queue::kFirstServer, queue::kBytes, next);
  } else {
    found = unlinkFromChain(rdram, first, server::kNext, server::kBytes, serverAddress, next);
  }
  if (!found) return setResult(ctx, 0);
  // Cut only after the neighbour has taken over the link, so the removed server no longer leads
  // into the chain.
  setLink(rdram, serverAddress, server::kNext, server::kBytes, 0);
  setResultWord(ctx, serverAddress);
}

}  // namespace ps2_syscalls
