/*
 * Carries out the game's graphics library calls natively: handlers take arguments from the guest
 * registers, copy records in from guest memory, and write results back or pass them on to the GS.
 * The reset fills the display mode in GsLibraryState, which the double-buffer builder and the
 * vertical-blank wait use later, and mirrors it into guest memory, where the page count reads it.
 * The swap then applies one half of a built double buffer. The two packet helpers work on a small
 * guest record and both end in finishPacket, which stores the cursor and brings the DMA tag up to
 * date.
 */
#include "gs_library_calls.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>

#include "dma_tag.h"
#include "ee_kernel.h"
#include "game_profile.h"
#include "gs_core.h"
#include "gs_privileged_registers.h"
#include "guest_memory_access.h"
#include "guest_pointer.h"
#include "handler_registers.h"
#include "ps2_runtime.h"
#include "vif1_worker.h"

namespace {

using ps2_stubs::argU32;
using ps2_stubs::argU64;
using ps2_stubs::setV0Whole;

constexpr uint32_t kVif1Stat = 0x10003C00u;
constexpr uint32_t kChcrStr = 0x100u;

// The reset's packet: PACKED, one A+D register, seven loops, EOP.
constexpr uint64_t kResetTagLow = 0x1000000000008007ull;
constexpr uint64_t kResetTagHigh = 0xEull;
constexpr uint32_t kResetBlockBytes = 128;

// Arguments 5 to 4 + count: t0 onwards, or, when those are all 0 and the
// caller left some of them on its stack (from sp + 16), the stack's words.
template <int count>
std::array<uint32_t, count> laterArguments(uint8_t* rdram, const R5900Context* ctx) {
  std::array<uint32_t, count> words{};
  bool allZero = true;
  for (int i = 0; i < count; ++i) {
    words[i] = argU32(ctx, 4 + i);
    allZero = allZero && words[i] == 0;
  }
  // One nonzero register word is enough to take all the words from the registers; the two sources
  // are never mixed.
  if (!allZero) return words;
  // An unreadable or all-zero stack area ends in the registers' zeros, so a caller cannot tell an
  // omitted argument from a zero one.
  if (const uint8_t* stack = guestSpan(rdram, ps2_stubs::stackPointer(ctx) + 16, 4 * count)) {
    std::array<uint32_t, count> stacked{};
    std::memcpy(stacked.data(), stack, sizeof stacked);
    for (uint32_t w : stacked)
      if (w != 0) return stacked;
  }
  return words;
}

// Copies a whole record out of guest memory, or answers false and leaves the host copy as it was.
// memcpy spares the guest address any host alignment rule.
template <class Record>
bool readRecord(uint8_t* rdram, uint32_t address, Record& record) {
  const uint8_t* bytes = guestSpan(rdram, address, sizeof(Record));
  if (bytes == nullptr) return false;
  std::memcpy(&record, bytes, sizeof(Record));
  return true;
}

// The counterpart of readRecord: the span must cover the whole record before the first byte is
// stored, so a failed write leaves no partial record.
template <class Record>
bool writeRecord(uint8_t* rdram, uint32_t address, const Record& record) {
  uint8_t* bytes = guestSpan(rdram, address, sizeof(Record));
  if (bytes == nullptr) return false;
  std::memcpy(bytes, &record, sizeof(Record));
  return true;
}

// The display refresh reads these on the main thread.
void storePrivileged(PS2Runtime& runtime, int word, uint64_t value) {
  // Each word is atomic on its own, but relaxed stores do not tie several words together: a reader
  // may see one word of an environment new and another still old.
  std::atomic_ref<uint64_t>(runtime.memory().gsPrivileged.words[word]).store(value, std::memory_order_relaxed);
}

// An environment holds one DISPFB and one DISPLAY, and both display circuits receive the same
// pair.
void applyDisplayEnvironment(PS2Runtime& runtime, const GsDisplayEnvironment& env) {
  storePrivileged(runtime, GsPrivilegedRegisters::PMODE, env.PMODE);
  storePrivileged(runtime, GsPrivilegedRegisters::SMODE2, env.SMODE2);
  storePrivileged(runtime, GsPrivilegedRegisters::DISPFB1, env.DISPFB);
  storePrivileged(runtime, GsPrivilegedRegisters::DISPFB2, env.DISPFB);
  storePrivileged(runtime, GsPrivilegedRegisters::DISPLAY1, env.DISPLAY);
  storePrivileged(runtime, GsPrivilegedRegisters::DISPLAY2, env.DISPLAY);
  storePrivileged(runtime, GsPrivilegedRegisters::BGCOLOR, env.BGCOLOR);
}

template <size_t n>
void writePairs(PS2Runtime& runtime, const GsAdPair (&pairs)[n]) {
  // Array order is kept because it matters: in a clear record the TEST and PRIM writes have to
  // come before the vertices that draw the sprite.
  for (const GsAdPair& p : pairs) runtime.gsCore.writeRegisterLocked(uint8_t(p.reg), p.value);
}

// The scratchpad's mirror word, which decides how many buffers a frame
// takes; 0 when there is no mirror or no scratchpad.
uint64_t modeMirrorWord(uint8_t* rdram) {
  // Reads eight bytes although the reset mirrors four. The page count tests bytes 0, 1, 4 and 5,
  // so what lies just after the mirrored word counts too.
  const uint32_t address = GsLibraryState::process().modeMirrorAddress();
  const uint8_t* word = address != 0 ? guestSpan(rdram, address, 8) : nullptr;
  uint64_t value = 0;
  if (word != nullptr) std::memcpy(&value, word, 8);
  return value;
}


// The packet record's three words: +0 the cursor, +8 the DMA tag, +12 the
// open GIF tag.
struct PacketRecord {
  uint32_t cursor = 0, dmaTag = 0, gifTag = 0;
};

bool readPacketRecord(uint8_t* rdram, PS2Runtime* runtime, uint32_t address, PacketRecord& r) {
  // A failed read stops the chain and may leave r partly filled, so callers drop the record when
  // this answers false.
  return readGuestWord32(rdram, runtime, address, r.cursor) && readGuestWord32(rdram, runtime, address + 8, r.dmaTag) &&
         readGuestWord32(rdram, runtime, address + 12, r.gifTag);
}

// Stores the cursor and sets the DMA tag's QWC to the qwords after it.
void finishPacket(uint8_t* rdram, PS2Runtime* runtime, uint32_t address, const PacketRecord& r) {
  if (!writeGuestBytes(rdram, runtime, address, &r.cursor, 4)) return;
  // Without a DMA tag, or with one that does not lie before the cursor, the stored cursor is the
  // only change.
  if (r.dmaTag == 0 || r.dmaTag >= r.cursor) return;
  uint32_t tag = 0;
  if (!readGuestWord32(rdram, runtime, r.dmaTag, tag)) return;
  const uint32_t span = r.cursor - r.dmaTag;
  // The tag takes one qword of the span and is not counted in QWC: a tag at 0x1000 with the cursor
  // at 0x1040 gives 64 / 16 - 1 = 3.
  const uint32_t qwc = span < 16 ? 0 : span / 16 - 1;
  // The upper half of the tag's first word holds its other fields and must survive the update.
  tag = (tag & 0xFFFF0000u) | (qwc & 0xFFFFu);
  writeGuestBytes(rdram, runtime, r.dmaTag, &tag, 4);
}

}  // namespace

GsLibraryState& GsLibraryState::process() {
  // The initialiser runs once, on the first call, so the profile is asked once and the message
  // below appears at most once. A missing entry gives address 0, which turns the mirror off.
  static GsLibraryState state = [] {
    const std::optional<uint32_t> mirror = gameProfile().dataValue("gs-display-mode-mirror");
    if (!mirror) {
      std::fprintf(stderr, "[gs-lib] the carried profile (%s) has no data 'gs-display-mode-mirror'\n",
                   gameProfile().sourceName());
    }
    return GsLibraryState(mirror.value_or(0));
  }();
  return state;
}

namespace {

struct BusyCondition {
  uint32_t address, mask;
};
// In the order the wait polls them.
constexpr BusyCondition kBusyConditions[] = {
    {dma_channel::kVif1, kChcrStr},
    {dma_channel::kGif, kChcrStr},
    {kVif1Stat, 0x1F000003u},
    {ps2_map::kGifStat, 0xC00u},
};
// Their bits in the query's answer.
constexpr int32_t kBusyBits[] = {1, 2, 4, 16};

}  // namespace

// Reads each register once and does not wait. The condition and bit tables go together by index,
// so an entry added to one needs its partner in the other: VIF1 channel and GIF_STAT busy together
// give 1 | 16 = 17.
int32_t gifPathBusyBits(const std::function<uint32_t(uint32_t address)>& readRegister) {
  int32_t busy = 0;
  for (size_t i = 0; i < std::size(kBusyConditions); ++i) {
    if ((readRegister(kBusyConditions[i].address) & kBusyConditions[i].mask) != 0) busy |= kBusyBits[i];
  }
  return busy;
}

int32_t waitGifPathsIdle(const std::function<uint32_t(uint32_t address)>& readRegister, uint32_t budget) {
  uint64_t busyPolls = 0;
  for (const BusyCondition& c : kBusyConditions) {
    while ((readRegister(c.address) & c.mask) != 0) {
      // Only busy polls are counted, and the count carries over from one condition to the next.
      // With budget 0 the first busy poll already gives up. A condition once seen clear is not
      // polled again, so 0 does not mean that all four were clear at the same instant.
      if (++busyPolls > budget) return -1;
    }
  }
  return 0;
}

namespace ps2_stubs {

void gsResetGraphics(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  // Only a first argument of 0 resets; any other value answers 0 and leaves the display mode as it
  // was.
  if (argU32(ctx, 0) != 0) return setV0Whole(ctx, 0);
  GsLibraryState& state = GsLibraryState::process();
  state.displayMode.interlace = uint8_t(argU32(ctx, 1) & 1u);
  state.displayMode.videoMode = uint8_t(argU32(ctx, 2));
  state.displayMode.fieldMode = uint8_t(argU32(ctx, 3) & 1u);
  if (state.modeMirrorAddress() != 0) {
    if (uint8_t* mirror = guestSpan(rdram, state.modeMirrorAddress(), 4)) {
      const uint32_t word = state.displayMode.mirrorWord();
      std::memcpy(mirror, &word, 4);
    }
  }
  // The mode and its mirror are already updated here, so later builders use them even when this or
  // a later step answers -1.
  if (runtime == nullptr || !runtime->syncCoreSubsystems()) return setV0Whole(ctx, -1);

  // The packet's first two pairs name SCISSOR_2 and ALPHA_1 but carry the
  // display mode's PMODE and SMODE2: those go into the privileged block here,
  // and the packet is sent as the library builds it.
  const uint64_t smode2 = state.displayMode.smode2();
  storePrivileged(*runtime, GsPrivilegedRegisters::PMODE, 0x8005);
  storePrivileged(*runtime, GsPrivilegedRegisters::SMODE2, smode2);

  // The DMA channel takes a guest address, so the packet needs a block in guest memory, aligned to
  // a qword.
  const uint32_t block = runtime->guestMalloc(kResetBlockBytes, 16);
  uint8_t* bytes = block != 0 ? guestSpan(rdram, block, kResetBlockBytes) : nullptr;
  // Covers two failures: no block at all, and a block whose bytes cannot be reached, which still
  // has to be given back.
  if (bytes == nullptr) {
    if (block != 0) runtime->guestFree(block);
    return setV0Whole(ctx, -1);
  }
  const uint64_t packet[16] = {
      kResetTagLow, kResetTagHigh,
      0x8005, kGsSCISSOR_2,
      smode2, kGsALPHA_1,
      GsPrivilegedRegisters::kDispfbReset, kGsDISPFB1,
      GsPrivilegedRegisters::kDisplayReset, kGsDISPLAY1,
      GsPrivilegedRegisters::kDispfbReset, kGsDISPFB2,
      GsPrivilegedRegisters::kDisplayReset, kGsDISPLAY2,
      0, kGsBGCOLOR,
  };
  static_assert(sizeof packet == kResetBlockBytes);
  std::memcpy(bytes, packet, sizeof packet);

  PS2Memory& memory = runtime->memory();
  // Address and count go in before CHCR, whose STR bit (0x100) starts the channel. The count is
  // 128 / 16 = 8 qwords: the GIF tag and seven register pairs.
  memory.writeIORegister(dma_channel::kGif + dma_channel::kMadr, block);
  memory.writeIORegister(dma_channel::kGif + dma_channel::kQwc, kResetBlockBytes / 16);
  memory.writeIORegister(dma_channel::kGif + dma_channel::kChcr, 0x101);
  memory.processPendingTransfers();
  // The packet reaches the GS through the VIF1 worker and the GS stage; it
  // lands before the call returns, so the display environment of a swap
  // that follows is not overwritten by it.
  waitVif1AndGsIdle();
  // The block is released only after the wait, because the transfer takes the packet from it.
  runtime->guestFree(block);
  setV0Whole(ctx, 0);
}

void gsInitDisplayEnv(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  const uint32_t address = argU32(ctx, 0);
  const std::array<uint32_t, 2> position = laterArguments<2>(rdram, ctx);
  GsDisplayEnvironment env;
  // The record is read first because the builder sets only DISPFB and DISPLAY; the other three
  // words go back as the game left them. An unreachable record is skipped, and the answer is still
  // 0.
  if (readRecord(rdram, address, env)) {
    initDisplayEnvironment(env, argU32(ctx, 1), int32_t(argU32(ctx, 2)), int32_t(argU32(ctx, 3)), position[0],
                           position[1]);
    writeRecord(rdram, address, env);
  }
  setV0Whole(ctx, 0);
}

void gsApplyDisplayEnv(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  GsDisplayEnvironment env;
  // The record is copied before the core is synchronised, and the null test must stay ahead of the
  // call through runtime.
  if (!readRecord(rdram, argU32(ctx, 0), env) || runtime == nullptr || !runtime->syncCoreSubsystems())
    return setV0Whole(ctx, -1);
  applyDisplayEnvironment(*runtime, env);
  setV0Whole(ctx, 0);
}

void gsBufferPages(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  // Argument 1 is not used. The leading :: picks the page-count function instead of this handler,
  // which has the same name.
  setV0Whole(ctx, ::gsBufferPages(argU32(ctx, 0), argU32(ctx, 2), argU32(ctx, 3), modeMirrorWord(rdram)));
}

void gsInitDrawEnv(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  const std::array<uint32_t, 2> z = laterArguments<2>(rdram, ctx);
  const uint32_t psmArgument = argU32(ctx, 1);
  GsDrawEnvironmentSetup s;
  // The size is tested as signed, so zero and negative values both take the default, unlike the
  // double-buffer builder, which replaces only zero.
  s.width = int32_t(argU32(ctx, 2)) < 1 ? 640 : int32_t(argU32(ctx, 2));
  s.height = int32_t(argU32(ctx, 3)) < 1 ? 448 : int32_t(argU32(ctx, 3));
  s.fbw = uint32_t((s.width + 63) / 64);
  s.psm = psmArgument & 0xFu;
  // The Z buffer starts right after the frame buffers. At 640 x 448 with PSM 0, one buffer is 10 *
  // 14 = 140 pages, so two buffers put it at page 280. The page count gets the whole PSM argument,
  // not the four bits kept in s.psm.
  s.zbp = uint32_t(::gsBufferPages(psmArgument, uint32_t(s.width), uint32_t(s.height), modeMirrorWord(rdram)));
  s.ztest = z[0] & 3u;
  s.zpsm = z[1] & 0xFu;
  // Bit 1 of the PSM, which marks the 16-bit formats in the page count, also turns dithering on.
  s.dither = (psmArgument >> 1) & 1u;
  writeRecord(rdram, argU32(ctx, 0), buildDrawEnvironment(s));
  // The answer is 8 whether or not the record could be written.
  setV0Whole(ctx, 8);
}

void gsApplyDrawEnv(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  GsDrawEnvironment env;
  if (!readRecord(rdram, argU32(ctx, 0), env) || runtime == nullptr || !runtime->syncCoreSubsystems())
    return setV0Whole(ctx, -1);
  writePairs(*runtime, env.pairs);
  setV0Whole(ctx, 0);
}

void gsInitDoubleBuffer(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  const std::array<uint32_t, 3> later = laterArguments<3>(rdram, ctx);
  GsDoubleBufferSetup s;
  s.psm = argU32(ctx, 1);
  s.width = int32_t(argU32(ctx, 2));
  s.height = int32_t(argU32(ctx, 3));
  s.ztest = later[0];
  s.zpsm = later[1];
  s.clear = later[2] != 0;
  // Takes the mode of the last graphics reset, or the defaults when none has run, so a reset after
  // this call does not change a buffer already built.
  s.mode = GsLibraryState::process().displayMode;
  s.modeWord = modeMirrorWord(rdram);
  if (!writeRecord(rdram, argU32(ctx, 0), buildDoubleBuffer(s))) return setV0Whole(ctx, -1);
  setV0Whole(ctx, 0);
}

void gsSwapDoubleBuffer(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  // Counted before the record is checked, so a swap that then answers -1 still counts as a frame.
  guestFrameSwapCount().fetch_add(1, std::memory_order_relaxed);
  reportFrameStats();
  GsDoubleBuffer buffer;
  if (!readRecord(rdram, argU32(ctx, 0), buffer) || runtime == nullptr || !runtime->syncCoreSubsystems())
    return setV0Whole(ctx, -1);
  const int half = int(argU32(ctx, 1) & 1u);
  // The draw environment has to precede the clear, since the clear sprite is drawn into the frame,
  // Z buffer and scissor set by these pairs.
  applyDisplayEnvironment(*runtime, buffer.display[half]);
  writePairs(*runtime, buffer.draw(half).pairs);
  const GsClearRecord& clear = buffer.clear(half);
  if (clear.holdsClear()) {
    // The third pair is RGBAQ, so its low 32 bits are the clear colour.
    runtime->gsCore.clearFrame(false, uint32_t(clear.pairs[2].value));
    // The sprite clears the Z buffer as well.
    writePairs(*runtime, clear.pairs);
  }
  // Answers the other half, which the game can pass to its next swap: half 0 answers 1, and half 1
  // answers 0.
  setV0Whole(ctx, 1 - half);
}

void gsWaitVblank(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  if (runtime == nullptr) return;
  waitNextVblank(rdram, ctx, runtime, GsLibraryState::process().displayMode.interlace != 0 ? -1 : 1);
}

void gsSyncPath(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
  if (runtime == nullptr) return setV0Whole(ctx, -1);
  PS2Memory& memory = runtime->memory();
  const auto read = [&memory](uint32_t address) { return memory.readIORegister(address); };
  // The query form reports the registers as they stand and does not process pending transfers; the
  // waiting form below does so before its first poll.
  if (argU32(ctx, 0) != 0) return setV0Whole(ctx, gifPathBusyBits(read));
  memory.processPendingTransfers();
  setV0Whole(ctx, waitGifPathsIdle(read));
}

void packetCloseGifTag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const uint32_t address = argU32(ctx, 0);
  PacketRecord r;
  // A zero tag word means that no GIF tag is open, so closing twice changes nothing the second
  // time.
  if (!readPacketRecord(rdram, runtime, address, r) || r.gifTag == 0) return;
  uint32_t tag[2] = {};
  if (!readGuestWord32(rdram, runtime, r.gifTag, tag[0]) || !readGuestWord32(rdram, runtime, r.gifTag + 4, tag[1]))
    return;
  // A cursor at or before the tag's end has nothing after the tag.
  const int64_t words = (int64_t(r.cursor) - int64_t(r.gifTag)) / 8 - 2;
  // With the tag at 0x1000 and the cursor at 0x1040, words is 64 / 8 - 2 = 6; the 2 is the tag
  // itself. PACKED with one register then makes 3 loops.
  const uint64_t tagLow = uint64_t(tag[1]) << 32 | tag[0];
  // NLOOP is the lowest field of the tag, so adding to the low word leaves the flags above it
  // alone as long as the sum fits in 15 bits.
  tag[0] += gifTagLoopCount(tagLow, words);
  const uint32_t noOpenTag = 0;
  if (!writeGuestBytes(rdram, runtime, address + 12, &noOpenTag, 4) ||
      !writeGuestBytes(rdram, runtime, r.gifTag, tag, 8))
    return;
  // DMA moves whole qwords, so a cursor ending in 8 gets 8 zero bytes. The loop count was taken
  // before this, so the padding is not counted as data.
  const uint32_t padding = (16 - (r.cursor & 15u)) & 15u;
  static constexpr uint8_t kZeros[16] = {};
  if (padding != 0 && !writeGuestBytes(rdram, runtime, r.cursor, kZeros, padding)) return;
  r.cursor += padding;
  finishPacket(rdram, runtime, address, r);
}

void packetAddGsRegister(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const uint32_t address = argU32(ctx, 0);
  PacketRecord r;
  if (!readPacketRecord(rdram, runtime, address, r)) return;
  // The guest passes the register first and the value second, while an A+D qword holds the value
  // first.
  const GsAdPair pair{argU64(ctx, 2), argU64(ctx, 1)};
  if (!writeGuestBytes(rdram, runtime, r.cursor, &pair, sizeof pair)) return;
  // NLOOP is not touched here; packetCloseGifTag works it out later from the distance the cursor
  // has moved.
  r.cursor += 16;
  finishPacket(rdram, runtime, address, r);
}

}  // namespace ps2_stubs
