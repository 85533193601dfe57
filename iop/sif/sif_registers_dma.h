// The EE side of the SIF as kernel calls: the SIF register table and the
// EE-to-IOP DMA call with its descriptor array. The game reaches these
// through syscall numbers 0x76, 0x77, 0x79 and 0x7A (and their interrupt
// forms; installSif puts them into the kernel's table) as well as through
// its library stubs bound straight to them.
#pragma once

#include <cstdint>
#include <mutex>

#include "ps2_recompiled.h"
#include "sif_command_state.h"

class PS2Runtime;

namespace ps2_syscalls {

// The ids SIF DMA transfers answer, under a mutex of their own. Id 0 means
// failure to the game, so the counter skips it when it wraps.
class SifDmaTransferIds {
 public:
  static SifDmaTransferIds& instance();

  explicit SifDmaTransferIds(uint32_t first = 1) : next_(first) {}
  uint32_t take();

 private:
  std::mutex mutex_;
  uint32_t next_;
};

// True when every byte of the EE range has a host location by the guest
// address rule, leaving out the addresses that rule only sends to RDRAM
// offset 0 (0x40000000 to 0x7FFFFFFF outside the scratchpad window, 0xC0000000
// and up, the scratchpad with bit 31 set). Length 0 always passes; a range
// that wraps past 0xFFFFFFFF never does.
bool isSifEeRangeValid(const uint8_t* rdram, uint32_t address, uint32_t length);

// Copies between a host buffer and an EE range that passed
// isSifEeRangeValid; false at the first byte without a host location.
bool readSifEeBytes(uint8_t* rdram, uint32_t address, uint8_t* out, uint32_t length);
bool writeSifEeBytes(uint8_t* rdram, uint32_t address, const uint8_t* bytes, uint32_t length);

// Copies the descriptor array (a0, 16-byte records of source, destination,
// signed size, attribute; a1 records, 1 to 32) into IOP memory after
// checking all of it; answers the transfer id, or 0 when the call is refused.
uint32_t setSifDma(uint8_t* rdram, PS2Runtime* runtime, uint32_t descriptors, uint32_t count,
                   SifDmaTransferIds& ids);

// Every transfer is complete when sceSifSetDma returns: always -1.
void sceSifDmaStat(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifSetDma(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifSetReg(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifGetReg(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_syscalls
