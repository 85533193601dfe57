// The EE side of SIF remote procedure calls: the game's RPC library
// functions as native handlers. Client and server records stay in guest
// memory where the game put them; bindings live in SifRpcState. Every call
// goes to the IOP library through the runtime's IOP facade and is then
// completed here: the reply copied, semaphores signalled, and an EE-side
// server function (or the reply's eeFunction) and the end function run as
// guest calls pushed onto the calling thread.
//
// A call has three shapes: answered at once (no guest call, no end
// function, finished inside the handler); with an EE-side guest call,
// completed when that returns; with an end function, finished when the end
// function returns. Both guest calls may follow each other on one call.
// Without the kernel's scheduler no guest call is made.
//
// All handlers run on the game thread; results go to v0 sign-extended, its
// upper 64 bits cleared.
#pragma once

#include <cstdint>

#include "kiln/iop/iop_records.h"
#include "ps2_recompiled.h"
#include "sif_rpc_state.h"

class PS2Runtime;

namespace ps2_syscalls {

// Client record offsets (40 bytes).
namespace sif_client {
inline constexpr uint32_t kBytes = 40;
inline constexpr uint32_t kFirstWord = 0x00, kId = 0x04, kSemaphore = 0x08, kMode = 0x0C, kRpcNumber = 0x10,
                          kServerBuffer = 0x14, kServerSecondBuffer = 0x18, kEndFunction = 0x1C,
                          kEndParam = 0x20, kServer = 0x24;
}  // namespace sif_client

// Server record offsets (68 bytes).
namespace sif_server {
inline constexpr uint32_t kBytes = 68;
inline constexpr uint32_t kSid = 0x00, kFunction = 0x04, kBuffer = 0x08, kSendSize = 0x0C, kSecondFunction = 0x10,
                          kSecondBuffer = 0x14, kClient = 0x1C, kClientFirstWord = 0x20, kRpcNumber = 0x24,
                          kRecvAddress = 0x28, kRecvSize = 0x2C, kRecvMode = 0x30, kUnused34 = 0x34,
                          kNext = 0x38, kQueue = 0x40;
}  // namespace sif_server

// What the finishing step of a call is handed.
struct SifRpcOutcome {
  uint32_t client = 0;
  PS2Runtime* runtime = nullptr;
  uint32_t server = 0;
  uint32_t sid = 0;
  uint32_t rpcNumber = 0;
  uint32_t mode = 0;
  uint32_t sendAddress = 0;
  uint32_t sendSize = 0;
  uint32_t recvAddress = 0;
  uint32_t recvSize = 0;
  uint32_t resultAddress = 0;  // where the reply was copied from, 0 when none
  uint32_t endFunction = 0;
  uint32_t endParam = 0;
  uint32_t semaphore = 0;
  kiln::iop::IopRpcReply reply;
  bool guestCallMade = false;
  bool handled = false;
  bool filledFromSend = false;
  bool zeroed = false;
  uint8_t* rdram = nullptr;

  // finishRpcCall: the binding is no longer busy; the "CallRpc" event is
  // reported when nothing answered the call and appended to the ring.
  void finish(const R5900Context& context, bool endTaken) const;
};

// What carries one call from the IOP's answer to its end; the pushed guest
// calls' completions hold copies of it.
struct SifRpcCompletion {
  kiln::iop::IopRpcReply reply;
  uint32_t fallbackReply = 0;
  uint32_t recvAddress = 0;
  uint32_t recvSize = 0;
  uint8_t* rdram = nullptr;
  uint32_t sendAddress = 0;
  uint32_t sendSize = 0;
  uint32_t client = 0;
  PS2Runtime* runtime = nullptr;
  uint32_t server = 0;
  uint32_t sid = 0;
  uint32_t rpcNumber = 0;
  uint32_t mode = 0;
  uint32_t endFunction = 0;
  uint32_t endParam = 0;
  uint32_t semaphore = 0;
  bool guestCallMade = false;

  // completeRpcCall: the reply (or the guest call's answer) into the receive
  // buffer, v0 of the resumed context 0, then the end function pushed or the
  // call finished. finished is the returned guest call's context, or null.
  void complete(const R5900Context* finished, R5900Context& resumed) const;
};

// Which reading of a call's arguments to use (the IOP side may say).
enum class SifRpcLayout { kRegisters, kStack };
struct SifRpcArgumentReading {
  uint32_t sendSize = 0;
  uint32_t recvAddress = 0;
  uint32_t recvSize = 0;
  uint32_t endFunction = 0;
  uint32_t endParam = 0;
};
// Sizes at most 32 MiB, the receive address and end function 0 or in
// (address & 0x1FFFFFFF) 0x10000..0x1FFFFFF; the end parameter is not tested.
bool isPlausibleRpcReading(const SifRpcArgumentReading& reading);
// The choice when the IOP side has no opinion (answer 0) or there is no runtime.
SifRpcLayout chooseRpcLayout(int32_t answer, const SifRpcArgumentReading& registers,
                             const SifRpcArgumentReading& stack);

void SifInitRpc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SifBindRpc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SifCallRpc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void rpcBindingBusy(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// The running guest thread, 0 without the kernel.
int32_t rpcThreadId(PS2Runtime* runtime);
// An event with the context's pc, ra and thread filled in.
void stampRpcEvent(SifRpcEvent& event, const R5900Context& ctx, PS2Runtime* runtime);

}  // namespace ps2_syscalls
