// Native replacements of the game's EE DMA library: channel lookup, the
// controller's environment and reset, sends and syncs. They move no data
// themselves: they write the channel and controller registers as guest
// stores would, so a send starts its channel; the send then runs the queued
// transfers and raises the DMAC interrupts of what completed before it
// returns.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "ps2_recompiled.h"

namespace ee_dma_library {

bool isDmaChannelBase(uint32_t value);
// A channel base, a channel number 0-9, an address in the first 256 bytes of
// a channel block, or the guest address of a record whose first or second
// word is a channel base; 0 when it names no channel.
uint32_t dmaChannelBase(uint8_t* rdram, uint32_t designator);

// What the sends leave for the sync handler: each send marks its channel
// once; a poll reports busy once after a send.
class DmaSendRecord {
 public:
  static constexpr uint32_t kLoggedSends = 64;
  void noteSend(uint32_t base);
  // 1 when a send on the channel was still unconsumed (a wait consumes it
  // whole, a poll one count), else 0.
  int32_t consume(uint32_t base, bool wait);
  // True for the first kLoggedSends calls.
  bool takeLogSlot();
  // Forgets every send and the lines logged (for tests that call the
  // handlers, which share the process's record); under the mutex.
  void reset();

  std::mutex mutex;

 private:
  std::unordered_map<uint32_t, uint32_t> pending_;
  uint32_t logged_ = 0;
};
DmaSendRecord& dmaSendRecord();

// The common body of the two send handlers; the result is v0's.
int32_t sceDmaSend(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool normal);

void getDmaChannel(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void applyDmaEnvironment(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void resetDmaController(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sendDmaChain(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sendDmaNormal(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void syncDmaChannel(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void zeroStatusWordStub(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ee_dma_library
