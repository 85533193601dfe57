// Guest loads and stores that are not plain RDRAM. A guest access fault
// becomes an address error recorded in the context (reads give 0) and the
// guest goes on, with a diagnostic line when BMQAC_MEMFAULTLOG asks for it;
// host failures are not guest errors and pass on unchanged, as do the
// kernel's thread-switch transfers.
#include "ee_exceptions.h"
#include "guest_access_fault.h"
#include "memory_fault_log.h"
#include "ps2_runtime.h"

using namespace ee_exception;

namespace {

template <typename Access>
auto guardedRead(R5900Context* ctx, unsigned bits, uint32_t address, Access&& access) -> decltype(access()) {
  try {
    return access();
  } catch (const GuestAccessFault& e) {
    MemoryFaultLog::processLog().record(*ctx, false, bits, address, e.what());
    raiseEeException(ctx, kAddressLoad, false);
    return decltype(access()){};
  }
}

template <typename Access>
void guardedWrite(R5900Context* ctx, unsigned bits, uint32_t address, Access&& access) {
  try {
    access();
  } catch (const GuestAccessFault& e) {
    MemoryFaultLog::processLog().record(*ctx, true, bits, address, e.what());
    raiseEeException(ctx, kAddressStore, false);
  }
}

}  // namespace

uint8_t PS2Runtime::slowRead8(uint8_t*, R5900Context* ctx, uint32_t address) {
  return guardedRead(ctx, 8, address, [&] { return ps2Memory.read8(address); });
}
uint16_t PS2Runtime::slowRead16(uint8_t*, R5900Context* ctx, uint32_t address) {
  return guardedRead(ctx, 16, address, [&] { return ps2Memory.read16(address); });
}
uint32_t PS2Runtime::slowRead32(uint8_t*, R5900Context* ctx, uint32_t address) {
  return guardedRead(ctx, 32, address, [&] { return ps2Memory.read32(address); });
}
uint64_t PS2Runtime::slowRead64(uint8_t*, R5900Context* ctx, uint32_t address) {
  return guardedRead(ctx, 64, address, [&] { return ps2Memory.read64(address); });
}
__m128i PS2Runtime::slowRead128(uint8_t*, R5900Context* ctx, uint32_t address) {
  try {
    return ps2Memory.read128(address);
  } catch (const GuestAccessFault& e) {
    MemoryFaultLog::processLog().record(*ctx, false, 128, address, e.what());
    raiseEeException(ctx, kAddressLoad, false);
    return _mm_setzero_si128();
  }
}

void PS2Runtime::slowWrite8(uint8_t*, R5900Context* ctx, uint32_t address, uint8_t value) {
  guardedWrite(ctx, 8, address, [&] { ps2Memory.write8(address, value); });
}
void PS2Runtime::slowWrite16(uint8_t*, R5900Context* ctx, uint32_t address, uint16_t value) {
  guardedWrite(ctx, 16, address, [&] { ps2Memory.write16(address, value); });
}
void PS2Runtime::slowWrite32(uint8_t* rdram, R5900Context* ctx, uint32_t address, uint32_t value) {
  // A channel completed by this store raises its DMAC interrupt before the
  // guest goes on; a guest access fault during that delivery is this store's.
  guardedWrite(ctx, 32, address, [&] {
    ps2Memory.write32(address, value);
    deliverDmaInterrupts(rdram);
  });
}
void PS2Runtime::slowWrite64(uint8_t*, R5900Context* ctx, uint32_t address, uint64_t value) {
  guardedWrite(ctx, 64, address, [&] { ps2Memory.write64(address, value); });
}
void PS2Runtime::slowWrite128(uint8_t*, R5900Context* ctx, uint32_t address, const __m128i& value) {
  guardedWrite(ctx, 128, address, [&] { ps2Memory.write128(address, value); });
}

void PS2Runtime::deliverDmaInterrupts(uint8_t* rdram) {
  const std::vector<int> channels = ps2Memory.takeCompletedChannels();
  if (!kernelEntries.raiseDmacInterrupt) return;
  for (int channel : channels) kernelEntries.raiseDmacInterrupt(rdram, *this, channel);
}

void PS2Runtime::raiseDmacInterrupt(uint8_t* rdram, int channel) {
  if (kernelEntries.raiseDmacInterrupt) kernelEntries.raiseDmacInterrupt(rdram, *this, channel);
}
