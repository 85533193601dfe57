// The runtime's IOP facade: the EE side reaches the IOP library only through
// these, and those that may call back into the EE bind the host adapter to
// the caller for the length of the call.
#include "kiln/iop/iop_system.h"
#include "ps2_iop_host_adapter.h"
#include "ps2_runtime.h"

using kiln::iop::IopModuleLoadResult;
using kiln::iop::IopRpcReply;
using kiln::iop::IopRpcRequest;

// The front end exists for the runtime's whole life but its teardown; the
// operations below answer their failure result rather than touch a front
// end that is gone.

void PS2Runtime::advanceIop(uint64_t eeCycles) {
  if (iopSystem) iopSystem->advance(eeCycles);
}

uint64_t PS2Runtime::iopQuietCycles() { return iopSystem ? iopSystem->quietCycles() : ~uint64_t(0); }

uint32_t PS2Runtime::allocIopMemory(uint32_t size, uint32_t alignment) {
  return iopSystem ? iopSystem->allocate(size, alignment) : 0;
}

bool PS2Runtime::hasIopRpcServer(uint32_t sid) { return iopSystem && iopSystem->hasRpcServer(sid); }

IopRpcReply PS2Runtime::callIopRpc(uint8_t* rdram, R5900Context* ctx, IopRpcRequest& request) {
  if (!iopSystem) return {};
  IopCallScope scope = iopHostAdapter->beginEeCall(ctx, rdram);
  request.callToken = scope.token();
  return iopSystem->callRpc(request);
}

int32_t PS2Runtime::queryRpcArgumentLayout(const kiln::iop::IopRpcLayoutQuery& query) {
  return iopSystem ? iopSystem->rpcArgumentLayout(query) : kiln::iop::kRpcLayoutNoOpinion;
}

IopModuleLoadResult PS2Runtime::loadIopModule(std::string_view path, const void* arguments,
                                              int32_t argumentLength) {
  if (!iopSystem) return kiln::iop::failedModuleLoad();
  IopCallScope scope = iopHostAdapter->beginEeCall(nullptr, ps2Memory.rdram());
  return iopSystem->loadModule(path, arguments, argumentLength);
}

IopModuleLoadResult PS2Runtime::loadIopModuleBuffer(uint32_t eeAddress, const void* arguments,
                                                    int32_t argumentLength) {
  if (!iopSystem) return kiln::iop::failedModuleLoad();
  IopCallScope scope = iopHostAdapter->beginEeCall(nullptr, ps2Memory.rdram());
  return iopSystem->loadModuleFromBuffer(eeAddress, arguments, argumentLength);
}

void PS2Runtime::tickIop(uint8_t* rdram, const IopTransferEvent& event) {
  if (!iopSystem) return;
  IopCallScope scope = iopHostAdapter->beginEeCall(nullptr, rdram);
  iopSystem->tick(event);
}

void PS2Runtime::resetIop() {
  if (iopSystem) iopSystem->reset();
}

kiln::iop::IopSnapshot PS2Runtime::snapshotIop() { return iopSystem ? iopSystem->snapshot() : kiln::iop::IopSnapshot{}; }

bool PS2Runtime::isIopRangeValid(uint32_t address, uint32_t length) {
  return iopSystem && iopSystem->isValidRange(address, length);
}

bool PS2Runtime::readIopMemory(uint32_t address, void* destination, uint32_t length) {
  return iopSystem && iopSystem->readMemory(address, destination, length);
}

bool PS2Runtime::writeIopMemory(uint32_t address, const void* source, uint32_t length) {
  return iopSystem && iopSystem->writeMemory(address, source, length);
}

bool PS2Runtime::clearIopMemory(uint32_t address, uint32_t length) {
  return iopSystem && iopSystem->zeroMemory(address, length);
}

void PS2Runtime::deliverQueuedSifCommands() { iopHostAdapter->deliverQueuedSifCommands(ps2Memory.rdram()); }

void PS2Runtime::replaceIopFrontEnd(std::unique_ptr<kiln::iop::IopSystem> frontEnd) {
  // The old front end goes first (its IOP thread is joined) while the
  // adapter it was built on still stands.
  iopSystem.reset();
  iopSystem = std::move(frontEnd);
}
