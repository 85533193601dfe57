// The EE side of the SIF as kernel calls: the SIF register table and the
// EE-to-IOP DMA call with its descriptor array. The game reaches these
// through syscall numbers 0x76, 0x77, 0x79 and 0x7A (and their interrupt
// forms) as well as through its library stubs bound straight to them.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "ps2_recompiled.h"

class PS2Runtime;

namespace ps2_syscalls {

// The SIF's EE-side record, guarded by the SIF mutex. The process keeps one,
// already reset before the program's entry runs; tests can make fresh ones.
// It holds the register table only; the command layer adds its handler table
// here and empties it in reset().
class SifCommandState {
 public:
  static constexpr uint32_t kMainStatusRegister = 4;
  static constexpr uint32_t kMainStatusResetValue = 0x20000;

  static SifCommandState& instance();

  SifCommandState();

  // Back to the reset values: register 4 = 0x20000, 0x80000000 to
  // 0x80000002 = 0, every other register absent.
  void reset();
  // Stores the value and answers the previous one (0 when absent).
  uint32_t setRegister(uint32_t reg, uint32_t value);
  // The stored value, 0 when absent.
  uint32_t readRegister(uint32_t reg);

 private:
  void resetLocked();

  std::mutex mutex_;
  std::unordered_map<uint32_t, uint32_t> registers_;
};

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
