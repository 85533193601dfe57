/*
 * Answers the guest's pad calls from one record per port, which holds the port's modes, button
 * mask, request state and last read. A read takes its input from the override if one is active,
 * else from the host sampler, else from the fallback input hub, then builds the pad block, copies
 * it to guest memory and notes it in the record. portMutex_ guards the records and overrideMutex_
 * the override; they are taken one after the other, not nested. The handlers at the end unpack the
 * guest's arguments, call the shared library object and put its answer in the return register.
 */
#include "pad_library.h"

#include <cstring>

#include "guest_pointer.h"
#include "handler_registers.h"

namespace {

// The buttons with a pressure byte, in the order of bytes 8..19.
constexpr uint16_t kPressureOrder[12] = {
    pad_bits::kRight, pad_bits::kLeft,   pad_bits::kUp,    pad_bits::kDown,
    pad_bits::kTriangle, pad_bits::kCircle, pad_bits::kCross, pad_bits::kSquare,
    pad_bits::kL1,    pad_bits::kL2,     pad_bits::kR1,    pad_bits::kR2,
};

// Buttons are active low: a clear bit means pressed, so 0xFFFF is a pad with nothing held. The
// defaults are the neutral state that a read starts from.
struct PadState {
  uint16_t buttons = 0xFFFF;
  uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};  // RX, RY, LX, LY
};

// The block must have room for kPadBlockSize bytes. Buttons go low byte first: 0xBFFF puts 0xFF in
// byte 2 and 0xBF in byte 3. The stick bytes are filled in whether or not the port is analog.
void buildPadBlock(uint8_t* block, const PadState& s, bool analog, bool pressure, uint16_t mask) {
  std::memset(block, 0, kPadBlockSize);
  block[1] = analog ? 0x73 : 0x41;
  block[2] = uint8_t(s.buttons);
  block[3] = uint8_t(s.buttons >> 8);
  std::memcpy(block + 4, s.sticks, 4);
  for (int i = 0; i < 12; ++i) {
    const uint16_t bit = kPressureOrder[i];
    const bool pressed = (s.buttons & bit) == 0;
    // Pressure is all or nothing, as the state has only one bit per button. A button missing from
    // the mask gets 0 here but still shows as pressed in bytes 2 and 3.
    block[8 + i] = (pressure && (mask & bit) && pressed) ? 0xFF : 0x00;
  }
}

// The caller holds portMutex_ so that the fields belong together. The pending request state is not
// copied.
PadPortSnapshot snapshotOf(const PadPortRecord& r) {
  PadPortSnapshot s;
  s.open = r.open;
  s.analog = r.analog;
  s.pressure = r.pressure;
  s.lastFromOverride = r.lastFromOverride;
  s.lastFromHost = r.lastFromHost;
  s.hasRead = r.hasRead;
  s.mask = r.mask;
  s.lastButtons = r.lastButtons;
  s.dmaBuffer = r.dmaBuffer;
  s.req = r.req;
  s.readCount = r.readCount;
  s.lastReadAddress = r.lastReadAddress;
  s.lastRX = r.lastRX;
  s.lastRY = r.lastRY;
  s.lastLX = r.lastLX;
  s.lastLY = r.lastLY;
  s.lastBlock = r.lastBlock;
  return s;
}

}  // namespace

PadLibrary::PadLibrary(PadSampler& sampler, const kiln::platform::InputHub& fallbackInput)
    : sampler_(sampler), fallbackInput_(fallbackInput) {}

PadLibrary& PadLibrary::processDefault() {
  // Built on the first call, which the language makes thread-safe, and shared by the guest
  // handlers and padSnapshot.
  static PadLibrary library(PadSampler::processDefault(), kiln::platform::InputHub::processDefault());
  return library;
}

// The caller holds portMutex_ for as long as it uses the pointer. The pair is checked first
// because the port number is then used as an index; a closed port gives null just like a bad pair.
PadPortRecord* PadLibrary::openPort(uint32_t port, uint32_t slot) {
  if (!validPair(port, slot) || !ports_[port].open) return nullptr;
  return &ports_[port];
}

uint32_t PadLibrary::init() {
  std::lock_guard lock(portMutex_);
  // Drops the modes, masks, buffers and read history of the ports together; the override is left
  // as it is.
  ports_ = {};
  return 1;
}

uint32_t PadLibrary::portOpen(uint8_t* rdram, uint32_t port, uint32_t slot, uint32_t buffer) {
  uint8_t* block = nullptr;
  // Address 0 is accepted and opens the port without a block to clear. Any other address must lead
  // to a whole block, and is checked before the record changes, so a failed open leaves the port
  // as it was.
  if (buffer != 0 && !(block = guestSpan(rdram, buffer, kPadBlockSize))) return 0;
  {
    std::lock_guard lock(portMutex_);
    if (!validPair(port, slot)) return 0;
    PadPortRecord& r = ports_[port];
    r.open = true;
    r.analog = false;
    r.pressure = false;
    r.mask = 0xFFFF;
    r.dmaBuffer = buffer;
    r.req = 0;
    // With nothing pending, the next takeRequestState reports kPadRequestSettled. The read count
    // and last-read fields are kept across a reopen.
    r.pendingState = 0;
  }
  // Comes after the pair check, so a call with a bad port or slot does not touch the guest's
  // buffer.
  if (block) std::memset(block, 0, kPadBlockSize);
  return 1;
}

uint32_t PadLibrary::getDmaBuffer(uint32_t port, uint32_t slot, uint32_t fallback) {
  std::lock_guard lock(portMutex_);
  // Only the pair is checked, not whether the port is open; the fallback is returned just for a
  // bad pair.
  return validPair(port, slot) ? ports_[port].dmaBuffer : fallback;
}

uint32_t PadLibrary::read(uint8_t* rdram, R5900Context*, PS2Runtime* runtime, uint32_t port, uint32_t slot,
                          uint32_t buffer) {
  uint8_t* out = guestSpan(rdram, buffer, kPadBlockSize);
  if (!out) return 0;
  bool analog = false, pressure = false;
  uint16_t mask = 0xFFFF;
  {
    // The modes are copied out and the lock released before sampling, so input sources run without
    // it. A mode change made meanwhile shows up in the next read.
    std::lock_guard lock(portMutex_);
    const PadPortRecord* r = openPort(port, slot);
    if (!r) return 0;
    analog = r->analog;
    pressure = r->pressure;
    mask = r->mask;
  }

  PadState state;
  bool fromOverride = false, fromHost = false;
  {
    // Buttons and sticks are copied under one lock so that they come from the same override.
    std::lock_guard lock(overrideMutex_);
    if (override_.active) {
      state.buttons = override_.buttons;
      state.sticks[0] = override_.rx;
      state.sticks[1] = override_.ry;
      state.sticks[2] = override_.lx;
      state.sticks[3] = override_.ly;
      fromOverride = true;
    }
  }
  if (!fromOverride) {
    uint8_t sampled[kPadBlockSize] = {};
    // Without a runtime the sampler is not asked and the fallback input is used directly.
    if (runtime && sampler_.sample(sampled, kPadBlockSize)) {
      // Joins the low and high byte again: 0xFE and 0xFF give 0xFFFE, one button pressed. Only
      // buttons and sticks are taken from the sample; the mode byte and pressures are rebuilt from
      // the port's own settings.
      state.buttons = uint16_t(sampled[2] | sampled[3] << 8);
      std::memcpy(state.sticks, sampled + 4, 4);
      fromHost = true;
    } else {
      // Works on the neutral state set up above, and is told whether the port is analog.
      applyFallbackPadInput(fallbackInput_.snapshot(), analog, state.buttons, state.sticks);
    }
  }

  // Built locally so that the guest's buffer and lastBlock get the same bytes without reading
  // guest memory back.
  uint8_t block[kPadBlockSize];
  buildPadBlock(block, state, analog, pressure, mask);
  std::memcpy(out, block, kPadBlockSize);

  std::lock_guard lock(portMutex_);
  // Indexing directly is fine because openPort has already checked the pair. Reads that failed
  // earlier returned before this point, so they neither count nor alter the record.
  PadPortRecord& r = ports_[port];
  r.lastButtons = state.buttons;
  r.lastRX = state.sticks[0];
  r.lastRY = state.sticks[1];
  r.lastLX = state.sticks[2];
  r.lastLY = state.sticks[3];
  std::memcpy(r.lastBlock.data(), block, kPadBlockSize);
  ++r.readCount;
  r.lastFromOverride = fromOverride;
  r.lastFromHost = fromHost;
  r.lastReadAddress = buffer;
  r.hasRead = true;
  return 1;
}

// A change is reported once: after setAnalogMode the first call gives kPadRequestChanged and the
// next kPadRequestSettled. A result of 0 means the port is not open, so a pending value of 0 can
// stand for "nothing pending".
uint32_t PadLibrary::takeRequestState(uint32_t port, uint32_t slot) {
  std::lock_guard lock(portMutex_);
  PadPortRecord* r = openPort(port, slot);
  if (!r) return 0;
  const uint32_t state = r->pendingState;
  r->pendingState = 0;
  return state != 0 ? state : kPadRequestSettled;
}

uint32_t PadLibrary::setReq(uint32_t port, uint32_t slot, uint32_t flag) {
  std::lock_guard lock(portMutex_);
  if (PadPortRecord* r = openPort(port, slot)) {
    // Any nonzero flag is stored as 1. The call answers 1 even when the port is not open, but then
    // changes nothing.
    r->req = flag != 0 ? 1 : 0;
    r->pendingState = kPadRequestChanged;
  }
  return 1;
}

uint32_t PadLibrary::getReq(uint32_t port, uint32_t slot) {
  std::lock_guard lock(portMutex_);
  return validPair(port, slot) ? ports_[port].req : 0;
}

uint32_t PadLibrary::setAnalogMode(uint32_t port, uint32_t slot, uint32_t analog) {
  std::lock_guard lock(portMutex_);
  PadPortRecord* r = openPort(port, slot);
  if (!r) return 0;
  r->analog = analog != 0;
  // Clears what setReq stored, so getReq gives 0 after a mode change; setButtonMask and
  // enterPressureMode do likewise.
  r->req = 0;
  r->pendingState = kPadRequestChanged;
  return 1;
}

uint32_t PadLibrary::getButtonMask(uint32_t port, uint32_t slot) {
  std::lock_guard lock(portMutex_);
  return validPair(port, slot) ? ports_[port].mask : 0xFFFF;
}

uint32_t PadLibrary::setButtonMask(uint32_t port, uint32_t slot, uint32_t mask) {
  std::lock_guard lock(portMutex_);
  if (PadPortRecord* r = openPort(port, slot)) {
    // Only the low 16 bits count: 0x12345 is stored as 0x2345. The mask affects the pressure bytes
    // alone.
    r->mask = uint16_t(mask);
    r->req = 0;
    r->pendingState = kPadRequestChanged;
  }
  return 1;
}

uint32_t PadLibrary::isPortOpen(uint32_t port, uint32_t slot) {
  std::lock_guard lock(portMutex_);
  return openPort(port, slot) ? 1 : 0;
}

uint32_t PadLibrary::enterPressureMode(uint32_t port, uint32_t slot) {
  std::lock_guard lock(portMutex_);
  PadPortRecord* r = openPort(port, slot);
  if (!r) return 0;
  // Calling this again leaves pressure on; portOpen turns it off.
  r->pressure = true;
  r->req = 0;
  r->pendingState = kPadRequestChanged;
  return 1;
}

// The locks are taken in turn, so the override part and the ports part may come from slightly
// different moments, while each is consistent in itself.
PadSnapshot PadLibrary::snapshot() const {
  PadSnapshot s;
  {
    std::lock_guard lock(overrideMutex_);
    s.overrideActive = override_.active;
    s.overrideButtons = override_.buttons;
    s.overrideRX = override_.rx;
    s.overrideRY = override_.ry;
    s.overrideLX = override_.lx;
    s.overrideLY = override_.ly;
    s.readLogCount = readLogCount_;
  }
  std::lock_guard lock(portMutex_);
  for (size_t i = 0; i < ports_.size(); ++i) s.ports[i] = snapshotOf(ports_[i]);
  return s;
}

PadSnapshot padSnapshot() { return PadLibrary::processDefault().snapshot(); }

namespace ps2_stubs {
namespace {
PadLibrary& pads() { return PadLibrary::processDefault(); }
// The unsigned value is widened with zeros: 0x80001000 becomes 0x0000000080001000, not a negative
// number.
void answer(R5900Context* ctx, uint32_t v) { setV0Whole(ctx, int64_t(v)); }
}  // namespace

void padInit(uint8_t*, R5900Context* ctx, PS2Runtime*) { answer(ctx, pads().init()); }
void padPortOpen(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  answer(ctx, pads().portOpen(rdram, argU32(ctx, 0), argU32(ctx, 1), argU32(ctx, 2)));
}
void padGetDmaBuffer(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  answer(ctx, pads().getDmaBuffer(argU32(ctx, 0), argU32(ctx, 1), argU32(ctx, 2)));
}
// The runtime is passed on because read asks the host sampler only when it has one.
void scePadRead(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  answer(ctx, pads().read(rdram, ctx, runtime, argU32(ctx, 0), argU32(ctx, 1), argU32(ctx, 2)));
}
void padTakeRequestState(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  answer(ctx, pads().takeRequestState(argU32(ctx, 0), argU32(ctx, 1)));
}
void padSetReq(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  answer(ctx, pads().setReq(argU32(ctx, 0), argU32(ctx, 1), argU32(ctx, 2)));
}
void padGetReq(uint8_t*, R5900Context* ctx, PS2Runtime*) { answer(ctx, pads().getReq(argU32(ctx, 0), argU32(ctx, 1))); }
void padSetAnalogMode(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  answer(ctx, pads().setAnalogMode(argU32(ctx, 0), argU32(ctx, 1), argU32(ctx, 2)));
}
void padGetButtonMask(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  answer(ctx, pads().getButtonMask(argU32(ctx, 0), argU32(ctx, 1)));
}
void padSetButtonMask(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  answer(ctx, pads().setButtonMask(argU32(ctx, 0), argU32(ctx, 1), argU32(ctx, 2)));
}
void padIsPortOpen(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  answer(ctx, pads().isPortOpen(argU32(ctx, 0), argU32(ctx, 1)));
}
void padEnterPressureMode(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  answer(ctx, pads().enterPressureMode(argU32(ctx, 0), argU32(ctx, 1)));
}

}  // namespace ps2_stubs
