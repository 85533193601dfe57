#pragma once
// The game's graphics library, replaced by native handlers bound to its
// routines: the graphics reset, display and draw environments, the double
// buffer and its once-a-frame swap, the vertical-blank wait, the wait for the
// GIF paths and two packet-building helpers.
//
// Threads. Every handler runs on the game thread. Environments go to the GS
// front end through GsCore::writeRegisterLocked and clearFrame, which wait
// for the VIF1 worker and the GS stage first, so they land after every packet
// the game sent before the call; privileged words are stored at once (relaxed
// atomics: the display refresh reads them on the main thread). Only the reset
// sends its registers as a GIF packet by DMA.
//
// Guest input never makes a handler throw: a record that does not lie wholly
// in RDRAM or the scratchpad answers -1 where the call has an error result
// and leaves guest memory as it was.

#include <cstdint>
#include <functional>

#include "gs_library_records.h"
#include "ps2_recompiled.h"

class PS2Runtime;

// What the library keeps between calls. The process has one (process()),
// which tests put back with reset().
class GsLibraryState {
 public:
  // Set by the graphics reset (game thread); the builders and the
  // vertical-blank wait read it.
  GsLibraryDisplayMode displayMode;

  // Where the reset mirrors the display mode (the profile's
  // gs-display-mode-mirror, a scratchpad address; 0: the profile has none).
  uint32_t modeMirrorAddress() const { return modeMirrorAddress_; }

  void reset() { displayMode = {}; }
  static GsLibraryState& process();

 private:
  explicit GsLibraryState(uint32_t modeMirrorAddress) : modeMirrorAddress_(modeMirrorAddress) {}
  const uint32_t modeMirrorAddress_;
};

// Busy polls gsSyncPath's wait may spend before it gives up with -1.
inline constexpr uint32_t kGsSyncPathPollBudget = 0x1000000u;

// gsSyncPath's wait: the VIF1 channel, the GIF channel, VIF1_STAT's busy
// bits and GIF_STAT's path bits, each polled until clear, in that order,
// through readRegister; one budget of busy polls for all four. 0 when all
// cleared, -1 once more than `budget` polls found one busy.
int32_t waitGifPathsIdle(const std::function<uint32_t(uint32_t address)>& readRegister,
                         uint32_t budget = kGsSyncPathPollBudget);

// gsSyncPath's query: bit 0 VIF1 channel busy, bit 1 GIF channel busy, bit 2
// VIF1_STAT's busy bits, bit 4 GIF_STAT's path bits.
int32_t gifPathBusyBits(const std::function<uint32_t(uint32_t address)>& readRegister);

namespace ps2_stubs {

void gsResetGraphics(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void gsInitDisplayEnv(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void gsApplyDisplayEnv(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void gsBufferPages(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void gsInitDrawEnv(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void gsApplyDrawEnv(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void gsInitDoubleBuffer(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// Counts the frame (guestFrameSwapCount) and reports the frame statistics.
void gsSwapDoubleBuffer(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// Blocks the guest thread until the next vertical blank (through the EE
// kernel; nothing without one).
void gsWaitVblank(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void gsSyncPath(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void packetCloseGifTag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void packetAddGsRegister(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_stubs
