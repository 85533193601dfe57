/*
 * Serves the guest's RPC init, bind and call requests. A bind ties a client record to a server
 * record; a call picks the argument layout, updates both records, asks the IOP library and may run
 * a server function in the guest. SifRpcCompletion then settles the receive buffer and the end
 * function, and SifRpcOutcome clears the busy flag and writes the trace. Guest functions are
 * pushed as invocations that never return to the pusher, so the remaining work travels by value in
 * these two objects.
 */
#include "sif_rpc_client.h"

#include <algorithm>
#include <mutex>

#include "context_words.h"
#include "ee_kernel.h"
#include "ee_syscall_abi.h"
#include "ps2_runtime.h"
#include "runtime_log.h"
#include "sif_guest_records.h"
#include "sif_rpc_diagnostics.h"
#include "sif_rpc_state.h"

namespace ps2_syscalls {
namespace {

using ee_syscall_abi::setResult;
namespace client = sif_client;
namespace server = sif_server;

constexpr int kT0 = 8;
constexpr uint32_t kMaxPlausibleSize = 0x2000000;
constexpr uint32_t kEndFunctionAlias = 0x10000;

EeScheduler* kernelOf(PS2Runtime* runtime) { return runtime != nullptr ? eeKernelScheduler(*runtime) : nullptr; }

uint32_t reg(const R5900Context* ctx, int r) { return gprLow32(*ctx, r); }

void setArgument(R5900Context& ctx, int r, uint32_t value) {
  // Sign extension gives the 64-bit register the form a 32-bit load would leave: 0x80100000
  // becomes 0xFFFFFFFF80100000.
  setGprResult64(ctx, r, static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(value))));
}

bool plausibleAddress(uint32_t address) {
  // The mask drops the segment bits, so 0x80100000 is judged as 0x00100000 and passes, while
  // 0x8000 is too low and 0x02000000 too high. Zero passes because a call may leave the address
  // out.
  const uint32_t masked = address & 0x1FFFFFFFu;
  return address == 0 || (masked >= 0x10000 && masked <= 0x1FFFFFF);
}

// Callers may hand in an end parameter that is really a pointer or 0; the range keeps such values
// from being signalled as semaphores.
bool semaphoreInRange(uint32_t id) { return id >= 1 && id <= 0xFFFF; }

void signalCallSemaphore(PS2Runtime* runtime, uint32_t id) {
  if (!semaphoreInRange(id)) return;
  if (EeScheduler* s = kernelOf(runtime)) s->signalSema(static_cast<int32_t>(id), true);
}

uint32_t captureBytes(uint8_t* rdram, uint32_t address, uint32_t size, uint8_t* out) {
  if (rdram == nullptr || address == 0 || size == 0) return 0;
  return readGuestBytesUntilUnmapped(rdram, address, out, std::min(size, SifRpcEvent::kCaptureBytes));
}

// A guest function run on the calling thread now; its completion runs
// `then` with the finished and the resumed context. Does not return.
template <typename Then>
[[noreturn]] void pushGuestCall(EeScheduler& s, const R5900Context& base, uint32_t function,
                                const uint32_t (&arguments)[4], Then then) {
  // The function starts from a copy of the caller's registers, so those not set below, such as gp,
  // keep their values. It gets a stack pointer of its own, and the caller's context is not changed
  // by this setup.
  R5900Context call = base;
  call.pc = function;
  for (int i = 0; i < 4; ++i) setArgument(call, ee_reg::kA0 + i, arguments[i]);
  setArgument(call, ee_reg::kSp, s.invocationStackFor());
  setGprResult64(call, ee_reg::kRa, 0);
  // Control leaves the pushing frame here, so the callback must own all it uses; a reference to
  // one of the pusher's locals would dangle.
  s.pushInvocationAndTransfer(EeInvocation(EeInvocationKind::SifRpc, call, std::move(then), 0));
}

SifRpcArgumentReading registerReading(const R5900Context* ctx, uint32_t stackEndParam) {
  // Four values come from registers 8 to 11 and the fifth from the stack, because the register
  // layout has no register left for it here.
  return {reg(ctx, kT0), reg(ctx, kT0 + 1), reg(ctx, kT0 + 2), reg(ctx, kT0 + 3), stackEndParam};
}

}  // namespace

int32_t rpcThreadId(PS2Runtime* runtime) {
  EeScheduler* s = kernelOf(runtime);
  return s != nullptr ? s->currentThreadId() : 0;
}

void stampRpcEvent(SifRpcEvent& event, const R5900Context& ctx, PS2Runtime* runtime) {
  event.pc = ctx.pc;
  event.ra = gprLow32(ctx, ee_reg::kRa);
  event.threadId = rpcThreadId(runtime);
}

bool isPlausibleRpcReading(const SifRpcArgumentReading& r) {
  return r.sendSize <= kMaxPlausibleSize && r.recvSize <= kMaxPlausibleSize && plausibleAddress(r.recvAddress) &&
         plausibleAddress(r.endFunction);
}

SifRpcLayout chooseRpcLayout(int32_t answer, const SifRpcArgumentReading& registers,
                             const SifRpcArgumentReading& stack) {
  // A definite answer from the library wins. Any value other than the stack or the no-opinion one
  // selects the registers, even if that reading looks implausible.
  if (answer == kiln::iop::kRpcLayoutStack) return SifRpcLayout::kStack;
  if (answer != kiln::iop::kRpcLayoutNoOpinion) return SifRpcLayout::kRegisters;
  // Without an opinion the readings are judged by their values. If the registers look wrong and
  // the stack does too, the registers are still used.
  if (isPlausibleRpcReading(registers)) return SifRpcLayout::kRegisters;
  if (!isPlausibleRpcReading(stack)) return SifRpcLayout::kRegisters;
  const bool registerEnd = registers.endFunction != 0 && plausibleAddress(registers.endFunction);
  const bool stackEnd = stack.endFunction != 0 && plausibleAddress(stack.endFunction);
  // Both readings are plausible here. The registers win only when they alone name an end function:
  // 0x00101000 against 0 picks the registers, but 0 against 0 picks the stack.
  return registerEnd && !stackEnd ? SifRpcLayout::kRegisters : SifRpcLayout::kStack;
}

// --- initialisation, binding, busy --------------------------------------------------

void SifInitRpc(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
  SifRpcState& state = SifRpcState::instance();
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(state.mutex());
    // Only the first call resets the state; a repeated init keeps the bindings and servers made
    // since.
    if (!state.initialized) {
      state.resetLocked();
      state.initialized = true;
      first = true;
    }
  }
  if (first) RUNTIME_LOG("[SifInitRpc] Initialized\n");
  SifRpcEvent event;
  event.name = "InitRpc";
  stampRpcEvent(event, *ctx, runtime);
  appendRpcTrace(event);
  setResult(ctx, 0);
}

void SifBindRpc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  SifRpcState& state = SifRpcState::instance();
  const uint32_t clientAddress = reg(ctx, ee_reg::kA0);
  const uint32_t sid = reg(ctx, ee_reg::kA1);
  const uint32_t mode = reg(ctx, ee_reg::kA2);
  SifRpcEvent event;
  event.name = "BindRpc";
  stampRpcEvent(event, *ctx, runtime);
  event.client = clientAddress;
  event.sid = sid;
  event.mode = mode;

  GuestRecord record(rdram, clientAddress, client::kBytes);
  if (!record) {
    return setResult(ctx, traceUnaddressableRecord(event));
  }
  // The clearing comes before the single words are set, since it would wipe those that lie within
  // its span.
  record.zero(client::kRpcNumber, client::kBytes - client::kRpcNumber);
  record.setWord(client::kFirstWord, 0);
  // All ones means that the client has no semaphore; SifCallRpc then falls back to the end
  // parameter.
  record.setWord(client::kSemaphore, 0xFFFFFFFFu);
  record.setWord(client::kMode, mode);

  uint32_t serverAddress = 0;
  {
    std::lock_guard<std::mutex> lock(state.mutex());
    record.setWord(client::kId, state.nextId++);
    if (auto it = state.servers.find(sid); it != state.servers.end()) serverAddress = it->second.server;
    // Binding again replaces the whole entry, so a busy mark from an earlier call through this
    // client is dropped.
    state.clients[clientAddress] = SifRpcBinding{false, 0, sid};
  }
  // The IOP library is asked without the state mutex held.
  if (serverAddress == 0 && (runtime == nullptr || runtime->hasIopRpcServer(sid))) {
    // No guest server is registered, but the library serves the id or there is no runtime to ask,
    // so a scratch slot stands in for the server record. If no slot is given, the client stays
    // without a server.
    serverAddress = state.scratch().take(rdram, 2);
    if (serverAddress != 0) {
      GuestRecord synthetic(rdram, serverAddress, SifScratchSlots::kServerBytes);
      synthetic.setWord(server::kSid, sid);
      std::lock_guard<std::mutex> lock(state.mutex());
      // Remembering the slot lets the next bind to the same id find it above instead of taking
      // another.
      state.servers[sid] = SifRpcServerEntry{sid, serverAddress};
    }
  }
  GuestRecord bound(rdram, serverAddress, server::kBytes);
  // The bind answers 0 even when no server was found; the guest can tell by the 0 in this word.
  record.setWord(client::kServer, serverAddress);
  record.setWord(client::kServerBuffer, serverAddress != 0 && bound ? bound.word(server::kBuffer) : 0);
  record.setWord(client::kServerSecondBuffer, serverAddress != 0 && bound ? bound.word(server::kSecondBuffer) : 0);

  event.server = serverAddress;
  appendRpcTrace(event);
  setResult(ctx, 0);
}

void rpcBindingBusy(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  SifRpcState& state = SifRpcState::instance();
  std::lock_guard<std::mutex> lock(state.mutex());
  const auto it = state.clients.find(reg(ctx, ee_reg::kA0));
  // A client that was never bound or called counts as not busy.
  setResult(ctx, it != state.clients.end() && it->second.busy ? 1 : 0);
}

// --- the call -------------------------------------------------------------------------

void SifCallRpc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  SifRpcState& state = SifRpcState::instance();
  // Held across the library call and a completion made directly, so calls on different host
  // threads do not interleave. It is recursive, so a nested call on the same thread does not block
  // itself. The state mutex is only taken inside it for short spans.
  std::unique_lock<std::recursive_mutex> callLock(state.callMutex());
  EeScheduler* kernel = kernelOf(runtime);
  if (kernel != nullptr) kernel->syscallEntrySync(rdram, ctx);

  const uint32_t clientAddress = reg(ctx, ee_reg::kA0);
  const uint32_t rpcNumber = reg(ctx, ee_reg::kA1);
  const uint32_t mode = reg(ctx, ee_reg::kA2);
  const uint32_t sendAddress = reg(ctx, ee_reg::kA3);
  const uint32_t sp = reg(ctx, ee_reg::kSp);
  const SifRpcArgumentReading registers = registerReading(ctx, guestWordOrZero(rdram, sp));
  // The stack layout is five consecutive words from sp + 16 to sp + 32. Both readings are taken
  // now, before it is known which one the caller meant.
  const SifRpcArgumentReading stack{guestWordOrZero(rdram, sp + 16), guestWordOrZero(rdram, sp + 20),
                                    guestWordOrZero(rdram, sp + 24), guestWordOrZero(rdram, sp + 28),
                                    guestWordOrZero(rdram, sp + 32)};

  // Stays 0 for a client that was never bound; the library then sees a request without a server
  // id.
  uint32_t bindingSid = 0;
  {
    std::lock_guard<std::mutex> lock(state.mutex());
    if (auto it = state.clients.find(clientAddress); it != state.clients.end()) bindingSid = it->second.sid;
  }

  int32_t answer = kiln::iop::kRpcLayoutNoOpinion;
  if (runtime != nullptr) {
    kiln::iop::IopRpcLayoutQuery query;
    query.sid = bindingSid;
    query.rpcNumber = rpcNumber;
    query.registerSendSize = registers.sendSize;
    query.registerRecvAddress = registers.recvAddress;
    query.registerRecvSize = registers.recvSize;
    query.registerEndFunction = registers.endFunction;
    query.registerEndParam = registers.endParam;
    query.registerPlausible = isPlausibleRpcReading(registers);
    query.stackSendSize = stack.sendSize;
    query.stackRecvAddress = stack.recvAddress;
    query.stackRecvSize = stack.recvSize;
    query.stackEndFunction = stack.endFunction;
    query.stackEndParam = stack.endParam;
    query.stackPlausible = isPlausibleRpcReading(stack);
    answer = runtime->queryRpcArgumentLayout(query);
  }
  const SifRpcArgumentReading& args = chooseRpcLayout(answer, registers, stack) == SifRpcLayout::kStack ? stack : registers;
  // Counted before the client record is checked, so a call with an unusable client address still
  // appears in the statistics.
  SifRpcStatistics::instance().count(bindingSid, rpcNumber, mode, args.sendSize, args.recvSize,
                                     gprLow32(*ctx, ee_reg::kRa));

  GuestRecord record(rdram, clientAddress, client::kBytes);
  if (!record) {
    SifRpcEvent event;
    event.name = "CallRpc";
    stampRpcEvent(event, *ctx, runtime);
    event.sid = bindingSid;
    event.rpcNumber = rpcNumber;
    event.client = clientAddress;
    event.sendAddress = sendAddress;
    event.sendSize = args.sendSize;
    event.recvAddress = args.recvAddress;
    event.recvSize = args.recvSize;
    event.mode = mode;
    event.endFunction = args.endFunction;
    event.endParam = args.endParam;
    event.flags = mode & 1;
    return setResult(ctx, traceUnaddressableRecord(event));
  }
  record.setWord(client::kRpcNumber, rpcNumber);
  record.setWord(client::kEndFunction, args.endFunction);
  record.setWord(client::kEndParam, args.endParam);
  record.setWord(client::kMode, mode);

  {
    std::lock_guard<std::mutex> lock(state.mutex());
    // Indexing creates an entry for a client that was never bound, so its busy state can be
    // followed as well.
    SifRpcBinding& binding = state.clients[clientAddress];
    binding.busy = true;
    binding.lastRpc = rpcNumber;
    // A server registered after the bind is used.
    if (binding.sid != 0) {
      // A client that was bound too early, and so holds server 0, gets its server here without
      // binding again.
      if (auto it = state.servers.find(binding.sid); it != state.servers.end() && it->second.server != 0) {
        record.setWord(client::kServer, it->second.server);
      }
    }
  }

  // Read back from guest memory, so a server address the guest put there itself is honoured when
  // no registered one replaced it.
  const uint32_t serverAddress = record.word(client::kServer);
  GuestRecord serverRecord(rdram, serverAddress, server::kBytes);
  const bool serverAddressable = serverAddress != 0 && static_cast<bool>(serverRecord);
  if (serverAddressable) {
    serverRecord.setWord(server::kClient, clientAddress);
    serverRecord.setWord(server::kClientFirstWord, record.word(client::kFirstWord));
    serverRecord.setWord(server::kRpcNumber, rpcNumber);
    serverRecord.setWord(server::kSendSize, args.sendSize);
    serverRecord.setWord(server::kRecvAddress, args.recvAddress);
    serverRecord.setWord(server::kRecvSize, args.recvSize);
    // 0 only for a no-wait call without an end function. Mode 1 with end function 0 gives 0; mode
    // 1 with 0x00101000, or mode 0 with either, gives 1.
    serverRecord.setWord(server::kRecvMode, (mode & 1) != 0 && args.endFunction == 0 ? 0 : 1);
    serverRecord.setWord(server::kUnused34, 0);
    const uint32_t buffer = serverRecord.word(server::kBuffer);
    // The data must be in the server's buffer before the library or the guest server function
    // runs, as both are told to look there.
    if (buffer != 0 && sendAddress != 0 && args.sendSize != 0) {
      guestCopyClamped(rdram, buffer, sendAddress, args.sendSize);
    }
  }

  const uint32_t clientSemaphore = record.word(client::kSemaphore);
  // With a client semaphore of 0xFFFFFFFF and an end parameter of 5, semaphore 5 is used. An end
  // parameter such as 0x00123450 is also taken, but signalCallSemaphore ignores it as out of
  // range.
  const uint32_t semaphore = clientSemaphore != 0 && clientSemaphore != 0xFFFFFFFFu ? clientSemaphore : args.endParam;

  kiln::iop::IopRpcRequest request;
  request.client = clientAddress;
  request.server = serverAddress;
  request.serverFunction = serverAddressable ? serverRecord.word(server::kFunction) : 0;
  request.serverBuffer = serverAddressable ? serverRecord.word(server::kBuffer) : 0;
  request.sid = bindingSid;
  request.rpcNumber = rpcNumber;
  request.mode = mode;
  request.sendAddress = sendAddress;
  request.sendSize = args.sendSize;
  request.recvAddress = args.recvAddress;
  request.recvSize = args.recvSize;
  request.endFunction = args.endFunction;
  request.endParam = args.endParam;
  const kiln::iop::IopRpcReply reply = runtime != nullptr ? runtime->callIopRpc(rdram, ctx, request)
                                                          : kiln::iop::IopRpcReply{};

  if (runtime != nullptr) {
    // The first flag counts only when mode bit 0 is set; the second applies in either mode.
    if (reply.signalSemaphoreNoWait != 0 && (mode & 1) != 0) signalCallSemaphore(runtime, semaphore);
    if (reply.signalSemaphore != 0) signalCallSemaphore(runtime, semaphore);
  }

  uint32_t function = 0;
  uint32_t arguments[4] = {0, 0, 0, 0};
  uint32_t fallbackReply = 0;
  // A function named by the library comes first. The registered server function is the second
  // choice, and only when the library does not report the call as served by the IOP.
  if (reply.eeFunction != 0) {
    function = reply.eeFunction;
    std::copy(std::begin(reply.eeArguments), std::end(reply.eeArguments), arguments);
    fallbackReply = reply.eeReplyBuffer;
  } else if (serverAddressable && serverRecord.word(server::kFunction) != 0 && reply.servedByIop != 1) {
    function = serverRecord.word(server::kFunction);
    // Read again after the library call, because the record is used in place and the library may
    // have changed it.
    const uint32_t buffer = serverRecord.word(server::kBuffer);
    arguments[0] = rpcNumber;
    arguments[1] = buffer;
    arguments[2] = args.sendSize;
    arguments[3] = reply.eeArguments[3];
    // Used when the function returns 0. Without a server buffer this is the receive address, which
    // complete treats as data already in place.
    fallbackReply = buffer != 0 ? buffer : args.recvAddress;
  }
  // A kernel implies a runtime, since kernelOf finds none without one. A function unknown to the
  // runtime leaves the call to the library's reply.
  const bool guestCall = function != 0 && kernel != nullptr && runtime->hasFunction(function);

  SifRpcCompletion completion;
  completion.reply = reply;
  completion.fallbackReply = fallbackReply;
  completion.recvAddress = args.recvAddress;
  completion.recvSize = args.recvSize;
  completion.rdram = rdram;
  completion.sendAddress = sendAddress;
  completion.sendSize = args.sendSize;
  completion.client = clientAddress;
  completion.runtime = runtime;
  completion.server = serverAddress;
  completion.sid = bindingSid;
  completion.rpcNumber = rpcNumber;
  completion.mode = mode;
  completion.endFunction = args.endFunction;
  completion.endParam = args.endParam;
  completion.semaphore = semaphore;
  completion.guestCallMade = guestCall;

  if (!guestCall) {
    // The null context says that no guest function ran, so the library's reply decides whether the
    // call was handled.
    completion.complete(nullptr, *ctx);
    return;
  }
  // The transfer unwinds this handler and releases the call mutex; the
  // function runs on the calling thread and the caller goes on after its
  // call once the completion has run.
  pushGuestCall(*kernel, *ctx, function, arguments, [completion](R5900Context& finished, R5900Context& next) {
    completion.complete(&finished, next);
  });
}

// --- completion and finishing ------------------------------------------------------------

void SifRpcCompletion::complete(const R5900Context* finished, R5900Context& resumed) const {
  bool handled = false;
  uint32_t source = 0;
  if (finished != nullptr) {
    handled = true;
    // A guest function answers with the address of its result in v0. Having run at all counts as
    // handled, whatever it returns.
    source = gprLow32(*finished, ee_reg::kV0);
    if (source == 0) source = fallbackReply;
  } else {
    handled = reply.handled != 0;
    source = reply.replyAddress;
  }

  SifRpcOutcome outcome;
  if (recvAddress != 0 && recvSize != 0) {
    if (handled) {
      // A result that already lies in the receive buffer needs no copy. A handled call without a
      // result address leaves the buffer as it was.
      if (source != 0 && source != recvAddress) guestCopyClamped(rdram, recvAddress, source, recvSize);
    } else if (sendAddress != 0 && sendSize != 0 && sendAddress != recvAddress) {
      // An unhandled call gets its own send data back. With 0x20 bytes sent and 0x40 expected,
      // 0x20 are copied and the rest of the buffer keeps its contents.
      guestCopyClamped(rdram, recvAddress, sendAddress, std::min(recvSize, sendSize));
      outcome.filledFromSend = true;
    } else {
      // Reached when nothing was sent or both buffers start at the same address; the guest then
      // reads zeros instead of old data.
      guestZeroClamped(rdram, recvAddress, recvSize);
      outcome.zeroed = true;
    }
  }
  outcome.client = client;
  outcome.runtime = runtime;
  outcome.server = server;
  outcome.sid = sid;
  outcome.rpcNumber = rpcNumber;
  outcome.mode = mode;
  outcome.sendAddress = sendAddress;
  outcome.sendSize = sendSize;
  outcome.recvAddress = recvAddress;
  outcome.recvSize = recvSize;
  outcome.resultAddress = source;
  outcome.endFunction = endFunction;
  outcome.endParam = endParam;
  outcome.semaphore = semaphore;
  outcome.reply = reply;
  outcome.guestCallMade = guestCallMade;
  outcome.handled = handled;
  outcome.rdram = rdram;
  // This is the result the guest sees from its call. It must be set before an end function is
  // pushed, because the push does not return.
  setResult(&resumed, 0);

  if (endFunction == 0) return outcome.finish(resumed, false);
  // The event is marked as if the end function had been taken, though none is run here.
  if (reply.skipEndFunction == 1) return outcome.finish(resumed, true);
  uint32_t function = endFunction;
  EeScheduler* kernel = kernelOf(runtime);
  // An address the runtime does not know is tried 0x10000 lower: 0x00211000 is looked up as
  // 0x00201000. The size test keeps the subtraction from wrapping.
  if (runtime != nullptr && !runtime->hasFunction(function) && function >= kEndFunctionAlias &&
      runtime->hasFunction(function - kEndFunctionAlias)) {
    function -= kEndFunctionAlias;
  }
  if (kernel != nullptr && runtime->hasFunction(function)) {
    const uint32_t arguments[4] = {endParam, 0, 0, 0};
    // The client stays busy while its end function runs, since finish is only called once that
    // function is done.
    pushGuestCall(*kernel, resumed, function, arguments, [outcome](R5900Context&, R5900Context& next) {
      outcome.finish(next, true);
    });
  }
  // Nothing to call: the semaphore releases whoever waits for the call.
  signalCallSemaphore(runtime, semaphore);
  outcome.finish(resumed, false);
}

void SifRpcOutcome::finish(const R5900Context& context, bool endTaken) const {
  SifRpcState& state = SifRpcState::instance();
  {
    std::lock_guard<std::mutex> lock(state.mutex());
    // Cleared for every path through complete. Indexing also copes with an entry that has gone
    // from the table by now.
    state.clients[client].busy = false;
  }
  SifRpcEvent event;
  event.name = "CallRpc";
  stampRpcEvent(event, context, runtime);
  event.sid = sid;
  event.rpcNumber = rpcNumber;
  event.client = client;
  event.server = server;
  event.sendAddress = sendAddress;
  event.sendSize = sendSize;
  event.recvAddress = recvAddress;
  event.recvSize = recvSize;
  event.resultAddress = resultAddress;
  event.mode = mode;
  event.endFunction = endFunction;
  event.endParam = endParam;
  event.semaphore = semaphore;
  event.flags = mode & kRpcEventNoWait;
  if (reply.handled != 0) event.flags |= kRpcEventReplyHandled;
  if (endTaken) event.flags |= kRpcEventEndTaken;
  if (guestCallMade) event.flags |= kRpcEventGuestCall;
  // This flag follows the whole outcome and the reply flag only the library's answer, so a call
  // served by a guest function alone can carry neither.
  if (!handled) event.flags |= kRpcEventUnhandled;
  if (filledFromSend) event.flags |= kRpcEventFilledFromSend;
  if (zeroed) event.flags |= kRpcEventZeroed;
  // Both buffers are captured after the reply was stored. The receive bytes therefore show what
  // the guest finds, and the send bytes may already be overwritten where the buffers overlap.
  event.sendCaptured = captureBytes(rdram, sendAddress, sendSize, event.sendBytes);
  event.recvCaptured = captureBytes(rdram, recvAddress, recvSize, event.recvBytes);
  // The state mutex is not held here: the ring takes it itself.
  if (!handled) reportUnhandledRpc(event);
  appendRpcTrace(event);
}

}  // namespace ps2_syscalls
