// The console's pad library, answered on the host: two ports with one slot
// each, opened with a DMA buffer, switched to analog or pressure mode and read
// as 32-byte pad blocks filled from the host pad sampler. Every request
// completes at once; no controller is emulated below the library.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "pad_sampler.h"
#include "platform/input.h"
#include "ps2_recompiled.h"

class PS2Runtime;

struct PadPortRecord {
  bool open = false;
  bool analog = false;
  bool pressure = false;
  bool lastFromOverride = false;
  bool lastFromHost = false;
  bool hasRead = false;
  uint16_t mask = 0xFFFF;
  uint32_t dmaBuffer = 0;
  uint32_t req = 0;
  uint32_t pendingState = 0;
  uint16_t lastButtons = 0xFFFF;
  uint8_t lastRX = 0x80, lastRY = 0x80, lastLX = 0x80, lastLY = 0x80;
  std::array<uint8_t, kPadBlockSize> lastBlock{};
  uint32_t readCount = 0;
  uint32_t lastReadAddress = 0;
};

struct PadOverride {
  bool active = false;
  uint16_t buttons = 0;
  uint8_t rx = 0, ry = 0, lx = 0, ly = 0;
};

struct PadPortSnapshot {
  bool open = false, analog = false, pressure = false, lastFromOverride = false, lastFromHost = false,
       hasRead = false;
  uint16_t mask = 0;
  uint16_t lastButtons = 0;
  uint32_t dmaBuffer = 0;
  uint32_t req = 0;
  uint32_t readCount = 0;
  uint32_t lastReadAddress = 0;
  uint8_t lastRX = 0, lastRY = 0, lastLX = 0, lastLY = 0;
  std::array<uint8_t, kPadBlockSize> lastBlock{};
};

struct PadSnapshot {
  bool overrideActive = false;
  uint16_t overrideButtons = 0;
  uint8_t overrideRX = 0, overrideRY = 0, overrideLX = 0, overrideLY = 0;
  int32_t readLogCount = 0;
  std::array<PadPortSnapshot, 2> ports{};
};

// Values of the request-state query.
inline constexpr uint32_t kPadRequestChanged = 5;
inline constexpr uint32_t kPadRequestSettled = 6;

class PadLibrary {
 public:
  // fallbackInput feeds the simple mapping used when there is no runtime.
  PadLibrary(PadSampler& sampler, const kiln::platform::InputHub& fallbackInput);
  static PadLibrary& processDefault();

  uint32_t init();
  uint32_t portOpen(uint8_t* rdram, uint32_t port, uint32_t slot, uint32_t buffer);
  uint32_t getDmaBuffer(uint32_t port, uint32_t slot, uint32_t fallback);
  uint32_t read(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t port, uint32_t slot,
                uint32_t buffer);
  uint32_t takeRequestState(uint32_t port, uint32_t slot);
  uint32_t setReq(uint32_t port, uint32_t slot, uint32_t flag);
  uint32_t getReq(uint32_t port, uint32_t slot);
  uint32_t setAnalogMode(uint32_t port, uint32_t slot, uint32_t analog);
  uint32_t getButtonMask(uint32_t port, uint32_t slot);
  uint32_t setButtonMask(uint32_t port, uint32_t slot, uint32_t mask);
  uint32_t isPortOpen(uint32_t port, uint32_t slot);
  uint32_t enterPressureMode(uint32_t port, uint32_t slot);

  PadSnapshot snapshot() const;

 private:
  static bool validPair(uint32_t port, uint32_t slot) { return port <= 1 && slot == 0; }
  PadPortRecord* openPort(uint32_t port, uint32_t slot);  // caller holds portMutex_

  PadSampler& sampler_;
  const kiln::platform::InputHub& fallbackInput_;
  mutable std::mutex portMutex_;
  std::array<PadPortRecord, 2> ports_{};
  // Never held together with portMutex_.
  mutable std::mutex overrideMutex_;
  PadOverride override_{};
  int32_t readLogCount_ = 0;
};

// The pad's state for the debugger, from the default library.
PadSnapshot padSnapshot();

namespace ps2_stubs {

// Arguments: port a0, slot a1, a third value a2. v0 written whole.
void padInit(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void padPortOpen(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void padGetDmaBuffer(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePadRead(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void padTakeRequestState(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void padSetReq(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void padGetReq(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void padSetAnalogMode(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void padGetButtonMask(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void padSetButtonMask(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void padIsPortOpen(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void padEnterPressureMode(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_stubs
